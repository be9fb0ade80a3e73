#pragma once
// The system keychain as the core sees it: generic secrets kept under a
// (service, account) pair. On Linux this is the Secret Service (platform/secret,
// libsecret); unit tests use the in-memory form (platform/fake). A program
// installs it with the other services (platform/services.hpp).
//
// A keychain that cannot be reached, has no default collection or is locked
// answers a failure text; only a truly missing item is "absent".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret stored for (service, account); nullopt when there is none.
  virtual std::expected<std::optional<std::string>, std::string> get_secret(
      std::string_view service, std::string_view account) = 0;
  // Stores the secret, replacing one already stored for the pair.
  virtual std::expected<void, std::string> set_secret(std::string_view service,
                                                      std::string_view account,
                                                      std::string_view secret) = 0;
  // Removes the pair's secret; success also when none was stored.
  virtual std::expected<void, std::string> delete_secret(std::string_view service,
                                                         std::string_view account) = 0;
};

}  // namespace platform
