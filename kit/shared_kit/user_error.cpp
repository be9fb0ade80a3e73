/*
 * Builds user errors by value: make and from create them, with appends parameters, and the JSON
 * forms render them for the page. to_command_error falls back step by step so it can be noexcept.
 */
#include "kit/shared_kit/user_error.hpp"

namespace user_error {

UserError UserError::make(std::string code, std::string detail) {
  return UserError{std::move(code), {}, std::move(detail)};
}

UserError UserError::from(std::string failure) {
  return make("internal", std::move(failure));
}

UserError UserError::with(std::string name, std::string value) const& {
  // The lvalue overload copies and reuses the rvalue one, leaving the original unchanged.
  UserError copy = *this;
  return std::move(copy).with(std::move(name), std::move(value));
}

UserError UserError::with(std::string name, std::string value) && {
  params.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

nlohmann::json UserError::to_json() const {
  // nlohmann::json keeps object keys in a sorted map, which gives code, detail, params.
  nlohmann::json object = nlohmann::json::object();
  object["code"] = code;
  object["detail"] = detail;
  if (!params.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, value] : params) list.push_back(nlohmann::json::array({name, value}));
    object["params"] = std::move(list);
  }
  return object;
}

nlohmann::json UserError::to_command_error() const noexcept {
  try {
    return to_json();
  } catch (...) {
  }
  // When the object cannot be built, the detail alone is tried as a JSON string, and a null value
  // is returned if even that throws.
  try {
    return nlohmann::json(detail);
  } catch (...) {
    return nlohmann::json();
  }
}

}  // namespace user_error
