#pragma once
// An in-memory keychain for tests: secrets by (service, account), and a
// failure text that every call answers while it is set (a locked keychain).

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace platform::fake {

class FakeSecretStore final : public SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> get_secret(
      std::string_view service, std::string_view account) override;
  std::expected<void, std::string> set_secret(std::string_view service, std::string_view account,
                                              std::string_view secret) override;
  std::expected<void, std::string> delete_secret(std::string_view service,
                                                 std::string_view account) override;

  // While set, every call fails with this text and changes nothing.
  void fail_with(std::optional<std::string> text);
  // Everything stored, for checks: (service, account) -> secret.
  std::map<std::pair<std::string, std::string>, std::string> items() const;
  // How many calls reached the store.
  int calls() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<std::string> failure_;
  int calls_ = 0;
};

// Installs `store` (null for none) as the process's keychain, the other
// services kept as installed.
void install_secret_store(std::shared_ptr<SecretStore> store);

}  // namespace platform::fake
