#pragma once
// The sync passwords in the system keychain: the platform's secret store seen
// as the sync engine's password store, and the store the environment selects.

#include <memory>
#include <string>
#include <string_view>

#include "kit/shared_kit/sync_engine.hpp"
#include "platform/secret_store.hpp"
#include "platform/services.hpp"

namespace sync_credentials {

// Passwords in the system keychain: one item per user, under the service name
// with the user name as the account.
class KeyringStore final : public sync_engine::CredentialStore {
 public:
  static constexpr std::string_view kDefaultService = "kelsaro.webdav";

  // `keychain` may be null: every call then fails with a text.
  KeyringStore(std::shared_ptr<platform::SecretStore> keychain, std::string service);
  // The service is "SYNC_KEYRING_SERVICE" when set, valid UTF-8 and not empty,
  // else the default.
  static std::shared_ptr<KeyringStore> from_env(
      std::shared_ptr<platform::SecretStore> keychain = platform::services().secret_store);

  const std::string& service() const { return service_; }

  std::expected<void, std::string> set_password(std::string_view username,
                                                std::string_view password) override;
  std::expected<std::optional<std::string>, std::string> get_password(
      std::string_view username) override;
  std::expected<void, std::string> delete_password(std::string_view username) override;

 private:
  std::shared_ptr<platform::SecretStore> keychain_;
  std::string service_;
};

// The in-memory store when "E2E" is exactly "1", else the keychain store on
// `keychain` (by default the installed one of platform/services.hpp).
std::shared_ptr<sync_engine::CredentialStore> credential_store_from_env(
    std::shared_ptr<platform::SecretStore> keychain = platform::services().secret_store);

}  // namespace sync_credentials
