/*
 * Reads and writes the application settings through a store connection opened for each call,
 * keeping the model key out of every answer and handing it to its own module. A change that moves
 * or switches on hotkeys is first tested on a modified copy of the settings for a combination
 * another active hotkey holds, and is refused before anything is stored. Once a hotkey value is
 * stored, hotkeys are registered again; set_hotkey stores the previous value back when its own key
 * fails to register. After a setting is stored, run_follow_up tells the pages, the tray, the
 * hotkeys or the capture filters about the keys they depend on.
 */
#include "src/commands/settings.hpp"

#include <array>
#include <filesystem>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/private_files.hpp"
#include "kit/shared_kit/text.hpp"
#include "src/app_store.hpp"
#include "src/capture.hpp"
#include "src/db.hpp"
#include "src/hotkeys.hpp"
#include "src/model_key.hpp"
#include "src/tray.hpp"

namespace commands {
namespace {

const logging::Target log{"tavrin_app::commands"};

constexpr std::string_view kModelKey = "ai_api_key";
constexpr std::string_view kNoAutostart = "launch at login is not available";
constexpr std::string_view kRegisterFailed = "热键注册失败(可能被其他程序占用)";

struct HotkeySetting {
  std::string_view key;
  std::string_view rollback;  // stored again when no previous value exists
};

// Only these three keys are accepted by set_hotkey; the first rollback comes from the hotkeys
// module, the other two are fixed here.
constexpr std::array<HotkeySetting, 3> kHotkeySettings{{
    {"evoke_hotkey", hotkeys::kEvokeDefault},
    {"quick_list_hotkey", "Ctrl+Alt+Q"},
    {"seq_hotkey", "Ctrl+Alt+V"},
}};

UserError register_failed(std::string_view key) {
  return UserError::make("hotkey.register_failed", std::string(kRegisterFailed))
      .with("key", std::string(key));
}

UserError in_use(std::string_view key, std::string_view by) {
  return UserError::make("hotkey.in_use", fmt::format("热键组合已被 {} 使用", by))
      .with("key", std::string(key))
      .with("by", std::string(by));
}

// The change of `key` to `value` would give `group` (the setting whose
// hotkeys the change moves or switches on) a combination another of our
// active hotkeys holds: registering it would silently knock one of them out.
std::optional<UserError> refuse_collision(db::Connection& conn, std::string_view key,
                                          std::string_view value, std::string_view group) {
  // The proposed value is put into the settings read here, not into the store, so the collision
  // check sees the change before anything is written.
  auto settings = hotkeys::HotkeySettings::read(conn);
  *settings.named(key) = std::string(value);
  const auto other = hotkeys::collision(settings, group);
  if (!other) return std::nullopt;
  log.warn(
      fmt::format("{} not changed: a combination of {} is already used by {}", key, group, *other));
  return in_use(group, *other);
}

// The hotkey group a setting switches or moves, for the settings that do.
std::optional<std::string_view> hotkey_group(std::string_view key, std::string_view value) {
  // Switching seq_paste to anything but "false" turns its hotkey on, so the seq_hotkey group is
  // checked; switching it off is not checked. quick_mod moves the quick-paste combinations.
  if (key == "seq_paste" && value != "false") return "seq_hotkey";
  if (key == "quick_mod") return "quick_paste";
  return std::nullopt;
}

void run_follow_up(platform::App& app, db::Connection& conn, std::string_view key) {
  // The pages that do not read their settings again on their own (the bar
  // never takes the focus, the tray menu is shown without a load) follow
  // the language and the theme at once.
  if (key == "lang" || key == "theme")
    (void)app.emit("settings-changed", nlohmann::json{{"key", std::string(key)}});
  // The broadcast's result is ignored, so a failed emit never fails a stored setting; of the two
  // keys, only lang also rebuilds the tray.
  if (key == "lang") {
    tray::rebuild_tray(app);
  } else if (key == "quick_mod" || key == "seq_paste") {
    (void)hotkeys::register_hotkeys(app);
  } else if (key == "skip_files" || key == "skip_images" || key == "excluded_apps") {
    // The filters are reloaded through the connection that just stored the value.
    capture::reload_filters(conn);
  }
}

}  // namespace

std::expected<nlohmann::json, std::string> get_settings(platform::App& app) {
  auto conn = app_store::open(app);
  if (!conn) return std::unexpected(conn.error());
  // Read only to learn whether a key is stored; its value never goes into the answer.
  const auto key = model_key::read(*conn);

  auto stmt = conn->prepare("SELECT key, value FROM settings");
  if (!stmt) return std::unexpected(stmt.error().display());
  auto settings = nlohmann::json::object();
  while (true) {
    auto row = stmt->step();
    // A step error ends the loop as the last row does, so the settings gathered up to that point
    // are answered.
    if (!row || !*row) break;
    auto k = stmt->get_text(0);
    auto v = stmt->get_text(1);
    // Rows whose key or value cannot be read as text are left out.
    if (k && v) settings[std::string(*k)] = std::string(*v);
  }
  // Whatever is stored under these two names is dropped; ai_api_key_set is then set to "1" only
  // when model_key::read found a key, so a stored row of that name never reaches the answer.
  settings.erase(std::string(kModelKey));
  settings.erase("ai_api_key_set");
  if (key) settings["ai_api_key_set"] = "1";
  return settings;
}

nlohmann::json get_setting(platform::App& app, std::string_view key) {
  // The model key is never answered, even when stored; a store that cannot be opened or a key
  // without a value also gives null.
  if (key == kModelKey) return nullptr;
  auto conn = app_store::open(app);
  if (!conn) return nullptr;
  auto value = db::get_setting_str(*conn, key);
  if (!value) return nullptr;
  return *value;
}

nlohmann::json SettingFailure::to_command_error() const noexcept {
  // A coded failure answers its code through UserError; a plain failure is answered as the string
  // itself.
  if (const auto* coded = std::get_if<UserError>(&what)) return coded->to_command_error();
  return std::get<std::string>(what);
}

std::string SettingFailure::display() const {
  if (const auto* coded = std::get_if<UserError>(&what)) return coded->display();
  return std::get<std::string>(what);
}

std::expected<void, SettingFailure> set_setting(platform::App& app, std::string_view key,
                                                std::string_view value) {
  auto conn = app_store::open(app);
  if (!conn) return std::unexpected(SettingFailure{conn.error()});
  // The model key skips the settings table, the collision check and the follow-ups, going only to
  // model_key::store.
  if (key == kModelKey) {
    if (auto stored = model_key::store(*conn, value); !stored)
      return std::unexpected(SettingFailure{stored.error()});
    return {};
  }
  if (auto group = hotkey_group(key, value)) {
    // A collision answers before the store is written, so the stored value and the registered
    // hotkeys stay as they were.
    if (auto refused = refuse_collision(*conn, key, value, *group))
      return std::unexpected(SettingFailure{std::move(*refused)});
  }
  if (auto stored = db::set_setting(*conn, key, value); !stored)
    return std::unexpected(SettingFailure{stored.error().display()});
  // Follow-ups run only once the value is stored; a store failure returns before them.
  run_follow_up(app, *conn, key);
  return {};
}

std::expected<void, UserError> set_hotkey(platform::App& app, std::string_view key,
                                          std::string_view hotkey) {
  // Keys outside kHotkeySettings are refused before the format check and before the store is
  // opened.
  const auto* setting = std::ranges::find(kHotkeySettings, key, &HotkeySetting::key);
  if (setting == kHotkeySettings.end())
    return std::unexpected(UserError::make("hotkey.unknown_key", "未知热键项"));
  const auto combo = hotkeys::parse_hotkey(hotkey);
  if (!combo)
    return std::unexpected(
        UserError::make("hotkey.invalid_format", "热键格式无效(至少一个修饰键 + 一个按键)"));

  auto conn = app_store::open(app);
  if (!conn) return std::unexpected(UserError::from(conn.error()));
  // The group is the key itself: its own new combination is checked against the other active
  // hotkeys.
  if (auto refused = refuse_collision(*conn, key, hotkey, key))
    return std::unexpected(std::move(*refused));
  // The value restored on failure: the stored combination, or the key's rollback when nothing is
  // stored, such as "Ctrl+Alt+V" for seq_hotkey.
  const auto previous = db::get_setting_str(*conn, key).value_or(std::string(setting->rollback));
  if (auto stored = db::set_setting(*conn, key, hotkey); !stored)
    return std::unexpected(UserError::from(stored.error().display()));

  // Failures are matched by a "key:" prefix, so for seq_hotkey only texts starting "seq_hotkey:"
  // count; failures of other hotkeys do not roll this one back.
  const auto prefix = fmt::format("{}:", key);
  for (const auto& failure : hotkeys::register_hotkeys(app)) {
    // On the first failure of this key, the previous value is stored back and every hotkey
    // registered again, both results ignored, and then the call is refused.
    if (!failure.starts_with(prefix)) continue;
    (void)db::set_setting(*conn, key, previous);
    (void)hotkeys::register_hotkeys(app);
    log.warn(fmt::format("hotkey register failed: {}", failure));
    return std::unexpected(register_failed(key));
  }
  return {};
}

std::expected<void, UserError> set_quick_paste(platform::App& app, bool enabled) {
  auto conn = app_store::open(app);
  if (!conn) return std::unexpected(UserError::from(conn.error()));
  const std::string_view value = enabled ? "true" : "false";
  // Switched on, the digits must not take a combination another hotkey holds;
  // the switch then stays as it was.
  if (enabled) {
    if (auto refused = refuse_collision(*conn, "quick_paste", value, "quick_paste"))
      return std::unexpected(std::move(*refused));
  }
  if (auto stored = db::set_setting(*conn, "quick_paste", value); !stored)
    return std::unexpected(UserError::from(stored.error().display()));
  // Any registration failure refuses the call, not just one of quick_paste, and the stored switch
  // is not set back.
  const auto failures = hotkeys::register_hotkeys(app);
  if (failures.empty()) return {};
  log.warn(fmt::format("quick paste hotkeys register failed: {}", fmt::join(failures, "; ")));
  return std::unexpected(register_failed("quick_paste"));
}

std::expected<void, std::string> set_lang(platform::App& app, std::string_view lang) {
  auto conn = app_store::open(app);
  if (!conn) return std::unexpected(conn.error());
  if (auto stored = db::set_setting(*conn, "lang", lang); !stored)
    return std::unexpected(stored.error().display());
  // Stores lang without the collision check of set_setting but runs the same follow-ups: the
  // broadcast and the tray rebuild.
  run_follow_up(app, *conn, "lang");
  return {};
}

std::expected<bool, std::string> get_autostart(platform::App& app) {
  auto* autostart = app.autostart();
  // A shell without an autostart facility answers the same text for reading and for changing the
  // setting.
  if (!autostart) return std::unexpected(std::string(kNoAutostart));
  return autostart->is_enabled();
}

std::expected<void, std::string> set_autostart(platform::App& app, bool enabled) {
  auto* autostart = app.autostart();
  if (!autostart) return std::unexpected(std::string(kNoAutostart));
  return enabled ? autostart->enable() : autostart->disable();
}

std::expected<std::string, std::string> get_data_dir(platform::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return text::decode_utf8_lossy(dir->native());
}

bool open_log_dir(platform::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) {
    logging::log_error("open_log_dir: app_data_dir unavailable, nothing to open");
    return false;
  }
  // The folder is created first so the opener has something to show; a creation failure is ignored
  // and left to the opener to report.
  const auto logs = *dir / "logs";
  (void)private_files::make_dir(logs);

  const std::string path = logs.native();
  auto* opener = app.opener();
  if (!opener) {
    logging::log_error("open_log_dir: no opener in this shell, nothing to open");
    return false;
  }
  if (auto opened = opener->open_path(logs); !opened) {
    logging::log_error(fmt::format("open_log_dir: spawn {} for {} failed: {}",
                                   platform::kOpenerProgram, quoted_path(path), opened.error()));
    return false;
  }
  logging::log_info(
      fmt::format("open_log_dir: revealed {} via {}", quoted_path(path), platform::kOpenerProgram));
  return true;
}

std::string quoted_path(std::string_view path) {
  // A JSON dump gives a double-quoted, escaped string, so "/a b" prints as "/a b" with its quotes;
  // the replace handler substitutes bytes that are not UTF-8 instead of throwing.
  return nlohmann::json(std::string(path))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace commands
