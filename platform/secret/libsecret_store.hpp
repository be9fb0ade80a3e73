#pragma once
// The system keychain on the Secret Service (gnome-keyring, KWallet, ...)
// through libsecret. Items use a schema of their own with the string
// attributes "service" and "account" and are stored in the default
// collection.

#include <chrono>
#include <memory>

#include "platform/secret_store.hpp"

namespace platform::secret {

// Every call gives up after `call_timeout`, so a keychain that never answers
// (or a D-Bus activation that never finishes) cannot hang the caller.
std::shared_ptr<SecretStore> make_libsecret_store(
    std::chrono::milliseconds call_timeout = std::chrono::seconds(10));

}  // namespace platform::secret
