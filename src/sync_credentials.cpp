/*
 * Presents a platform secret store as the sync engine's credential store, keeping every password
 * under one service name with the user name as the account. from_env takes that service name from
 * the environment, and credential_store_from_env picks between an in-memory store and the keychain
 * store. Each password operation first checks for a missing keychain and answers the fixed
 * kNoKeychain text instead of calling through.
 */
#include "src/sync_credentials.hpp"

#include "kit/shared_kit/text.hpp"

namespace sync_credentials {
namespace {

constexpr std::string_view kNoKeychain = "no keychain service is available in this process";

}  // namespace

KeyringStore::KeyringStore(std::shared_ptr<platform::SecretStore> keychain, std::string service)
    : keychain_(std::move(keychain)), service_(std::move(service)) {}

std::shared_ptr<KeyringStore> KeyringStore::from_env(
    std::shared_ptr<platform::SecretStore> keychain) {
  auto service = text::env_text("SYNC_KEYRING_SERVICE");
  // When env_text gives no value, or gives an empty one, kDefaultService is used, so an empty
  // service name never reaches the keychain.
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

std::shared_ptr<sync_engine::CredentialStore> credential_store_from_env(
    std::shared_ptr<platform::SecretStore> keychain) {
  // Only the exact text "1" selects the memory store; any other value, or an unset variable, leads
  // to the keychain store.
  if (text::env_text("E2E") == "1") return sync_engine::MemoryCredentialStore::from_env();
  return KeyringStore::from_env(std::move(keychain));
}

}  // namespace sync_credentials
