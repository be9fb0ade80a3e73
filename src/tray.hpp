#pragma once
// The tray icon "main-tray": its clicks, and its tooltip in the user's language.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/app.hpp"
#include "platform/tray.hpp"

namespace tray {

inline constexpr const char* kIconId = "main-tray";

// The icon's built-in 32 x 32 picture as PNG.
std::span<const std::uint8_t> icon_png();

// Builds the hidden tray-menu window and the icon (tooltip "Tavrin"); a
// picture, window or icon that cannot be made answers the failure.
std::expected<void, std::string> build_tray(platform::App& app);

// Sets the icon's tooltip for the "lang" setting and sends "tray-lang-changed"
// to every window. Never fails: an unreadable setting counts as English and a
// missing icon or window is skipped.
void rebuild_tray(platform::App& app);

// The icon's click handler: a left click (on release) or a left double click
// shows `main`, a right click (on release) opens the tray menu.
void handle_tray_event(platform::App& app, const platform::TrayEvent& event);

}  // namespace tray
