/*
 * Keeps the in-memory keychain as a map from (service, account) to secret, guarded by one mutex
 * that every method locks. Each of the three secret calls counts itself first. It then answers the
 * set failure text without touching the map, so calls() includes refused calls.
 * install_secret_store copies the installed services, replaces only the keychain and installs the
 * copy.
 */
#include "platform/fake/fake_secret_store.hpp"

#include "platform/services.hpp"

namespace platform::fake {

std::expected<std::optional<std::string>, std::string> FakeSecretStore::get_secret(
    std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failure_) return std::unexpected(*failure_);
  auto it = items_.find({std::string(service), std::string(account)});
  // An absent pair is a successful answer of nullopt, not an error.
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> FakeSecretStore::set_secret(std::string_view service,
                                                             std::string_view account,
                                                             std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failure_) return std::unexpected(*failure_);
  // Overwrites any secret already stored for the same pair.
  items_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

std::expected<void, std::string> FakeSecretStore::delete_secret(std::string_view service,
                                                                std::string_view account) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (failure_) return std::unexpected(*failure_);
  // Erasing a pair that was never stored still succeeds.
  items_.erase({std::string(service), std::string(account)});
  return {};
}

void FakeSecretStore::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::map<std::pair<std::string, std::string>, std::string> FakeSecretStore::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

int FakeSecretStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void install_secret_store(std::shared_ptr<SecretStore> store) {
  auto services = platform::services();
  services.secret_store = std::move(store);
  platform::install(std::move(services));
}

}  // namespace platform::fake
