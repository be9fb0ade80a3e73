#pragma once
// Bringing a window of the application to the front.

#include <string_view>

#include "platform/app.hpp"

namespace focus {

// Shows, un-minimises and focuses the window `label`, ignoring each failure;
// a missing window is logged as a warning.
void show_and_focus(platform::App& app, std::string_view label);

}  // namespace focus
