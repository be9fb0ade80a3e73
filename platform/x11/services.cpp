#include "platform/x11/x11_services.hpp"

#include "platform/x11/hotkeys.hpp"

namespace platform::x11 {

Services make_services(Mode mode, const std::string& display_name) {
  return Services{make_clipboard_service(mode, display_name), make_workspace(mode, display_name),
                  make_key_input(display_name), make_hotkey_provider(display_name)};
}

}  // namespace platform::x11
