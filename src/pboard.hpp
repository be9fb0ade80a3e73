#pragma once
// Small desktop helpers shared by capture and paste.

#include <optional>
#include <string>

namespace pboard {

// An application's name as text: nothing when the name is missing or its
// bytes are not valid UTF-8.
std::optional<std::string> localized_name(const std::optional<std::string>& name);

// Hands the focus back to the application that was active before ours, through
// the installed workspace service (skipped when none is installed).
void deactivate_self();

}  // namespace pboard
