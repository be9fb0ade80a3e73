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
#include "src/db.hpp"

namespace hotkeys {

// What registration uses while a setting is missing. Control alone is every
// Linux program's own shortcut key (Control+Q quits, Control+1 switches
// tabs), so the quick list and the digits add Alt.
inline constexpr std::string_view kEvokeDefault = "Ctrl+Backquote";
inline constexpr std::string_view kQuickListDefault = "Ctrl+Alt+KeyQ";
inline constexpr std::string_view kQuickModDefault = "Ctrl+Alt";

// The stored hotkey settings; a missing one is nullopt.
struct HotkeySettings {
  std::optional<std::string> evoke, quick_list, seq, quick_paste, quick_mod, seq_paste;

  static HotkeySettings read(db::Connection& conn);
  // The stored value of one of the six keys by its name (nullptr for another).
  std::optional<std::string>* named(std::string_view key);
};

// One combination an active hotkey holds, with the setting that holds it:
// "evoke_hotkey", "quick_list_hotkey", "seq_hotkey" or, for the eighteen
// digit hotkeys, "quick_paste". Texts that cannot be read hold nothing.
struct Held {
  std::string_view setting;
  platform::HotkeyCombo combo;
};
std::vector<Held> held_combinations(const HotkeySettings& settings);

// Another setting that holds a combination `setting` holds too, if any.
std::optional<std::string_view> collision(const HotkeySettings& settings, std::string_view setting);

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
