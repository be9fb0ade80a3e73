#pragma once
// The one map between the error types: how a failure of one kind is passed up
// to a caller that fails with another. Text is what commands answer, so every
// error type reaches text; UserError is what the pages translate, so text
// reaches it as "internal". A pair missing here does not compile when passed.

#include <concepts>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "kit/shared_kit/sqlite.hpp"
#include "kit/shared_kit/user_error.hpp"

namespace sync_engine {
class SyncError;
}

namespace errors {

// Storage -> text: SQLite's message, the display text commands pass on.
inline std::string to_text(sqlite::Error error) {
  return std::move(error.message);
}

// Sync -> text: the coded form the sync commands answer, such as "sync_auth_failed".
// A template so that only its users need the sync engine.
template <std::same_as<sync_engine::SyncError> Sync>
std::string to_text(const Sync& error) {
  return error.coded();
}

// Text -> user: "internal" with the text as detail.
inline UserError to_user_error(std::string failure) {
  return UserError::from(std::move(failure));
}

// Storage -> user: through its text.
inline UserError to_user_error(sqlite::Error error) {
  return to_user_error(to_text(std::move(error)));
}

template <typename From, typename To>
concept passes_as = std::same_as<From, To> ||(std::same_as<To, std::string>&& requires(From from) {
                      to_text(std::move(from));
                    }) ||
                    (std::same_as<To, UserError> &&
                     requires(From from) { to_user_error(std::move(from)); });

// `error` as a failure of type To.
template <typename To, typename From>
requires passes_as<std::remove_cvref_t<From>, To> To convert(From&& error) {
  if constexpr (std::same_as<std::remove_cvref_t<From>, To>)
    return std::forward<From>(error);
  else if constexpr (std::same_as<To, std::string>)
    return to_text(std::forward<From>(error));
  else
    return to_user_error(std::forward<From>(error));
}

// `result` with its error converted; the value passes unchanged.
template <typename To, typename T, typename E>
requires passes_as<E, To> std::expected<T, To> with_error(std::expected<T, E> result) {
  if (!result) return std::unexpected(convert<To>(std::move(result).error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

// A failure on its way up, converted to whatever result the function returns.
template <typename E>
struct Passed {
  E error;

  template <typename T, typename To>
  requires passes_as<E, To>
  operator std::expected<T, To>() && { return std::unexpected(convert<To>(std::move(error))); }
};

template <typename E>
Passed(E) -> Passed<E>;

}  // namespace errors
