/*
 * Carries out the tray menu's choices: each action first hides the menu window, then shows,
 * focuses or resets the main window, or asks the program to exit.
 */
#include "src/commands/tray_menu.hpp"

#include <nlohmann/json.hpp>

#include "src/db.hpp"
#include "src/focus.hpp"
#include "src/windows.hpp"

namespace commands {
namespace {

// Forgets the main window's saved spot by storing an empty "window_pos". With no data directory or
// no openable store it quietly does nothing, and "reset_pos" still shows the window.
void forget_main_position(platform::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  auto conn = db::open(*dir);
  if (!conn) return;
  (void)db::set_setting(*conn, "window_pos", "");
}

}  // namespace

void tray_menu_action(platform::App& app, std::shared_ptr<platform::Window> window,
                      std::string action) {
  if (window) (void)window->hide();
  if (action == "show") {
    windows::show_window_at_cursor(app);
  } else if (action == "prefs") {
    // Without a "main" window, "prefs" stops here, and "open-settings" is never emitted.
    if (!app.get_window("main")) return;
    focus::show_and_focus(app, "main");
    windows::suppress_focus_loss_for(windows::kShowSuppressMs);
    (void)app.emit("open-settings", nullptr);
  } else if (action == "reset_pos") {
    forget_main_position(app);
    windows::show_window_at_cursor(app);
  } else if (action == "quit") {
    // The call is answered first; the process ends from the event loop.
    app.exit_soon(0);
  }
}

}  // namespace commands
