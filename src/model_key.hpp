#pragma once
// The model-service key: one item of the system keychain under a fixed
// (service, account) pair, never a row of the settings table. Older data may
// still hold it in the settings row "ai_api_key"; reading moves it into the
// keychain and deletes the row.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "src/db.hpp"

namespace model_key {

inline constexpr std::string_view kService = "tavrin.model-service";
inline constexpr std::string_view kAccount = "api-key";

// The stored key, or nullopt when there is none, it is blank, or the keychain
// cannot be read. A legacy "ai_api_key" row is moved into the keychain first;
// while that write fails the row stays and its value serves as the key.
std::optional<std::string> read(db::Connection& conn);

// Stores `key` unchanged in the keychain after deleting any legacy row; the
// error is the display text of the failing step.
std::expected<void, std::string> store(db::Connection& conn, std::string_view key);

}  // namespace model_key
