/*
 * Brings a named application window to the front by showing, un-minimising and focusing it, and
 * logs a warning when no window has that label.
 */
#include "src/focus.hpp"

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"

namespace focus {
namespace {
const logging::Target log{"tavrin_app::focus"};
}

void show_and_focus(platform::App& app, std::string_view label) {
  auto window = app.get_window(label);
  if (!window) {
    log.warn(fmt::format("focus: window `{}` not found", label));
    return;
  }
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace focus
