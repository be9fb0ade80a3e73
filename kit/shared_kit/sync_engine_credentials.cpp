// The password stores: in memory for end-to-end runs, else the system keychain.

#include <fmt/format.h>

#include "kit/shared_kit/sync_engine.hpp"
#include "kit/shared_kit/sync_engine_internal.hpp"

namespace sync_engine {
namespace {

constexpr std::string_view kNoKeychain = "no keychain service is available in this process";

}  // namespace

std::shared_ptr<MemoryCredentialStore> MemoryCredentialStore::from_env() {
  auto store = std::make_shared<MemoryCredentialStore>();
  if (auto password = detail::env_text("SYNC_MEMORY_PASSWORD")) {
    auto username = detail::env_text("SYNC_USERNAME");
    if (!username || username->empty()) username = "e2e";
    store->passwords_.insert_or_assign(std::move(*username), std::move(*password));
  }
  return store;
}

std::expected<void, std::string> MemoryCredentialStore::set_password(std::string_view username,
                                                                     std::string_view password) {
  std::lock_guard lock(mutex_);
  passwords_.insert_or_assign(std::string(username), std::string(password));
  return {};
}

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::get_password(
    std::string_view username) {
  std::lock_guard lock(mutex_);
  if (auto it = passwords_.find(username); it != passwords_.end()) return it->second;
  return std::nullopt;
}

std::expected<void, std::string> MemoryCredentialStore::delete_password(std::string_view username) {
  std::lock_guard lock(mutex_);
  if (auto it = passwords_.find(username); it != passwords_.end()) passwords_.erase(it);
  return {};
}

KeyringStore::KeyringStore(std::shared_ptr<platform::SecretStore> keychain, std::string service)
    : keychain_(std::move(keychain)), service_(std::move(service)) {}

std::shared_ptr<KeyringStore> KeyringStore::from_env(
    std::shared_ptr<platform::SecretStore> keychain) {
  auto service = detail::env_text("SYNC_KEYRING_SERVICE");
  if (!service || service->empty()) service = std::string(kDefaultService);
  return std::make_shared<KeyringStore>(std::move(keychain), std::move(*service));
}

std::expected<void, std::string> KeyringStore::set_password(std::string_view username,
                                                            std::string_view password) {
  if (!keychain_) return std::unexpected(std::string(kNoKeychain));
  return keychain_->set_secret(service_, username, password);
}

std::expected<std::optional<std::string>, std::string> KeyringStore::get_password(
    std::string_view username) {
  if (!keychain_) return std::unexpected(std::string(kNoKeychain));
  return keychain_->get_secret(service_, username);
}

std::expected<void, std::string> KeyringStore::delete_password(std::string_view username) {
  if (!keychain_) return std::unexpected(std::string(kNoKeychain));
  return keychain_->delete_secret(service_, username);
}

std::shared_ptr<CredentialStore> credential_store_from_env(
    std::shared_ptr<platform::SecretStore> keychain) {
  if (detail::env_text("E2E") == "1") return MemoryCredentialStore::from_env();
  return KeyringStore::from_env(std::move(keychain));
}

}  // namespace sync_engine
