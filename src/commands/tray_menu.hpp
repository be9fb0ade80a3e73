#pragma once
// The tray menu's choices, as its page sends them.

#include <memory>
#include <string>

#include "platform/app.hpp"

namespace commands {

// Hides the menu window `window`, then carries out `action`: "show" shows
// `main` near the pointer, "prefs" brings `main` up on its settings, "reset_pos"
// forgets the saved position of `main` and shows it, "quit" ends the program.
// Any other text only hides the menu.
void tray_menu_action(platform::App& app, std::shared_ptr<platform::Window> window,
                      std::string action);

}  // namespace commands
