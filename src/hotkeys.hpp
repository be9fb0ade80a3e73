#pragma once
// The global hotkeys from the settings: reading hotkey texts, registering
// every hotkey with the shell's hotkey service, and the digit quick paste of
// the n-th newest (or n-th pinned) entry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/hotkeys.hpp"

namespace hotkeys {

// "Ctrl+Alt+V", "ctrl + KeyQ", "Ctrl+Q": modifier tokens in any case, the key
// as its exact KeyboardEvent.code or one capital letter; the last key wins,
// an unknown token clears it. Nothing without a modifier and a key.
std::optional<platform::HotkeyCombo> parse_hotkey(std::string_view text);

// Unregisters everything, then registers the evoke, quick-list, sequential-
// paste and digit hotkeys the settings ask for. Answers one text per hotkey
// that failed, each beginning with the hotkey's name and ": "; logs nothing.
std::vector<std::string> register_hotkeys(platform::App& app);

// Pastes the index-th (0 to 8) newest unpinned or pinned entry into the
// application in front; logs the outcome, reports to no one.
void quick_paste(platform::App& app, unsigned index, bool pinned);

}  // namespace hotkeys
