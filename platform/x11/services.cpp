/*
 * Builds the four X11 services for one display, each from its own factory, and probes whether that
 * display answers.
 */
#include "platform/x11/x11_services.hpp"

#include "platform/x11/hotkeys.hpp"
#include "platform/x11/xlib.hpp"

namespace platform::x11 {

Services make_services(Mode mode, const std::string& display_name) {
  return Services{make_clipboard_service(mode, display_name), make_workspace(mode, display_name),
                  make_key_input(display_name), make_hotkey_provider(display_name)};
}

std::expected<void, std::string> check_display(const std::string& display_name) {
  // The DisplayPtr closes the probe connection when it leaves scope.
  auto display = open_display(display_name);
  if (!display) return std::unexpected(display.error());
  return {};
}

}  // namespace platform::x11
