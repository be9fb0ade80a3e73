#pragma once
// UserError: a failure meant for the user, with a dotted code the pages translate, named
// parameters for that translation and a default (Chinese) message.

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace user_error {

struct UserError {
  std::string code;
  std::vector<std::pair<std::string, std::string>> params;
  std::string detail;

  // An error with `code` and `detail` and no params. (`new` cannot be a C++ name.)
  static UserError make(std::string code, std::string detail);

  // "internal" with the failure's text as detail.
  static UserError from(std::string failure);

  // The same error with (name, value) appended to params.
  UserError with(std::string name, std::string value) const&;
  UserError with(std::string name, std::string value) &&;

  // The display form: the detail alone.
  const std::string& display() const { return detail; }

  // {"code", "detail", "params"} with sorted keys; "params" only when there are some.
  nlohmann::json to_json() const;

  // The error value a command answers: to_json(), or the detail as a JSON string should the
  // object not be buildable. Never fails.
  nlohmann::json to_command_error() const noexcept;

  friend bool operator==(const UserError&, const UserError&) = default;
};

}  // namespace user_error

using user_error::UserError;

namespace fmt {
template <>
struct formatter<user_error::UserError> : formatter<std::string_view> {
  template <typename Context>
  auto format(const user_error::UserError& error, Context& context) const {
    return formatter<std::string_view>::format(error.display(), context);
  }
};
}  // namespace fmt
