#pragma once
// Global hotkeys on X11: passive key grabs on the root window, made on a
// connection of their own. The descriptors to watch are that connection and
// a wake-up. Registration is safe from any thread.

#include <expected>
#include <memory>
#include <string>

#include "platform/hotkeys.hpp"

namespace platform::x11 {

// `display_name` empty: the display of $DISPLAY.
std::expected<std::unique_ptr<PolledHotkeyService>, std::string> open_hotkeys(
    const std::string& display_name = {});
// Opens them on `display_name` when asked; nothing is opened before.
std::shared_ptr<HotkeyProvider> make_hotkey_provider(const std::string& display_name = {});

}  // namespace platform::x11
