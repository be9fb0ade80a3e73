#pragma once
// Turns what a command body returns into the one JSON answer of its call:
// a success value in its answer form, or the failure as a display text, a
// coded text or a UserError object.

#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "kit/shared_kit/user_error.hpp"

namespace commands::answer {

using Json = nlohmann::ordered_json;

struct Answer {
  bool ok = true;
  Json value;
};

template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// A success value as JSON: null for an absent optional, records through their to_json.
template <typename T>
Json value_json(const T& value) {
  if constexpr (is_optional<T>::value) {
    return value ? value_json(*value) : Json(nullptr);
  } else {
    return Json(value);
  }
}

// A failure as JSON: a UserError (or any error with its own command form) as
// that object, an error with a display text as that text, a text as itself.
template <typename E>
Json error_json(const E& error) {
  if constexpr (requires { error.to_command_error(); }) {
    return Json(error.to_command_error());
  } else if constexpr (requires { error.display(); }) {
    return Json(std::string(error.display()));
  } else {
    static_assert(std::convertible_to<const E&, std::string>, "an error needs a text form");
    return Json(std::string(error));
  }
}

// The answer of a body's result: void or a value (the body never fails), or
// an expected of either.
template <typename R>
Answer of(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>::value) {
    if (!result) return {false, error_json(result.error())};
    if constexpr (std::is_void_v<typename T::value_type>) {
      return {true, Json(nullptr)};
    } else {
      return {true, value_json(*result)};
    }
  } else {
    return {true, value_json(result)};
  }
}

}  // namespace commands::answer
