#include "src/tray.hpp"

#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kit/shared_kit/image_codec.hpp"
#include "kit/shared_kit/logging.hpp"
#include "src/db.hpp"
#include "src/hotkeys.hpp"
#include "src/tray_menu.hpp"
#include "src/windows.hpp"

namespace tray {
namespace {

const logging::Target log{"tavrin_app::tray"};

std::string evoke_hotkey_text(platform::App& app) {
  std::string text(hotkeys::kEvokeDefault);
  if (auto dir = app.app_data_dir()) {
    if (auto conn = db::open(*dir)) {
      if (auto stored = db::get_setting_str(*conn, "evoke_hotkey")) text = *stored;
    }
  }
  return text;
}

std::optional<std::string> stored_lang(platform::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  auto conn = db::open(*dir);
  if (!conn) return std::nullopt;
  return db::get_setting_str(*conn, "lang");
}

}  // namespace

std::expected<void, std::string> build_tray(platform::App& app) {
  auto image = image_codec::decode_image(icon_png());
  if (!image) return std::unexpected(fmt::format("tray image: {}", image.error()));
  if (auto menu = tray_menu::build_tray_menu_window(app, tray_menu::kConfig); !menu)
    return std::unexpected(fmt::format("tray-menu window: {}", menu.error()));
  auto* tray = app.tray();
  if (!tray) return std::unexpected(std::string("tray icon: no system tray"));
  auto icon = tray->create_icon({kIconId, std::move(*image), "Tavrin", handle_tray_event});
  if (!icon) return std::unexpected(fmt::format("tray icon: {}", icon.error()));
  // GtkStatusIcon docks by itself once a panel's tray appears; until then the
  // icon is nowhere to be seen, so say how else the window is reached.
  if (!tray->host_present()) {
    log.warn(fmt::format(
        "no system tray host (no owner of _NET_SYSTEM_TRAY_S0): the tray icon docks when one "
        "appears; until then the show hotkey ({}) or starting tavrin_app again shows the window",
        evoke_hotkey_text(app)));
  }
  return {};
}

void rebuild_tray(platform::App& app) {
  const std::string lang = stored_lang(app).value_or("en");
  // There are only English and Chinese texts: the pages' other languages
  // read the English one. Both name the default hotkey, whatever the evoke
  // hotkey is set to.
  const char* tooltip =
      lang.starts_with("zh") ? "Tavrin (Ctrl+` 唤起列表)" : "Tavrin (Ctrl+` to open)";
  if (auto* tray = app.tray()) {
    if (auto icon = tray->icon(kIconId)) (void)icon->set_tooltip(tooltip);
  }
  (void)app.emit("tray-lang-changed", nullptr);
}

void handle_tray_event(platform::App& app, const platform::TrayEvent& event) {
  using Kind = platform::TrayEvent::Kind;
  using Button = platform::TrayEvent::Button;
  if (event.button == Button::Left &&
      (event.kind == Kind::ButtonReleased || event.kind == Kind::DoubleClick)) {
    windows::show_window_at_cursor(app);
  } else if (event.button == Button::Right && event.kind == Kind::ButtonReleased) {
    tray_menu::show_tray_menu(app);
  }
}

}  // namespace tray
