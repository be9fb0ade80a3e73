#pragma once
// Command bodies for the settings, the global hotkeys, launch at login, the
// data directory and the log folder. Each opens a store connection of its own
// when it needs one. The model-service key never reaches the settings table
// or an answer: "ai_api_key" goes to the keychain item of src/model_key.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "kit/shared_kit/user_error.hpp"
#include "platform/app.hpp"

namespace commands {

// Every setting as key -> text, without "ai_api_key"; "ai_api_key_set" = "1"
// when a key that is not blank is stored.
std::expected<nlohmann::json, std::string> get_settings(platform::App& app);
// The stored text or null; null for "ai_api_key" and for every failure.
nlohmann::json get_setting(platform::App& app, std::string_view key);
// A failure of set_setting: the store's text, or the UserError of a change
// refused because it would give two of our hotkeys one combination.
struct SettingFailure {
  std::variant<std::string, UserError> what;
  nlohmann::json to_command_error() const noexcept;
  std::string display() const;
};

// Stores the value, then runs what the key affects (hotkeys, capture filters,
// tray language); only the store step, or a "seq_paste" or "quick_mod" that
// would collide with another active hotkey ("hotkey.in_use", nothing stored),
// fails the call.
std::expected<void, SettingFailure> set_setting(platform::App& app, std::string_view key,
                                                std::string_view value);
// Stores and registers one of "evoke_hotkey", "quick_list_hotkey",
// "seq_hotkey"; a combination the system refuses is undone.
std::expected<void, UserError> set_hotkey(platform::App& app, std::string_view key,
                                          std::string_view hotkey);
std::expected<void, UserError> set_quick_paste(platform::App& app, bool enabled);
std::expected<void, std::string> set_lang(platform::App& app, std::string_view lang);

std::expected<bool, std::string> get_autostart(platform::App& app);
std::expected<void, std::string> set_autostart(platform::App& app, bool enabled);
std::expected<std::string, std::string> get_data_dir(platform::App& app);
// Shows the folder "logs" of the data directory through the shell's opener;
// true when the file manager was started.
bool open_log_dir(platform::App& app);

// `path` as a JSON string: in double quotes, with quotes, backslashes and
// control characters escaped, ill-formed UTF-8 replaced by U+FFFD.
std::string quoted_path(std::string_view path);

}  // namespace commands
