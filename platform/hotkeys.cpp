/*
 * Turns hotkey combinations into text, and maps KeyboardEvent.code names to XKB key names through
 * a constant table kept sorted by code, which known_key_code searches by binary search.
 */
#include "platform/hotkeys.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {
namespace {

using Key = std::pair<std::string_view, std::string_view>;

// KeyboardEvent.code -> XKB key name of the evdev keymap; sorted by code.
constexpr auto kKeys = std::to_array<Key>({
    {"ArrowDown", "DOWN"},
    {"ArrowLeft", "LEFT"},
    {"ArrowRight", "RGHT"},
    {"ArrowUp", "UP"},
    {"Backquote", "TLDE"},
    {"Backslash", "BKSL"},
    {"Backspace", "BKSP"},
    {"BracketLeft", "AD11"},
    {"BracketRight", "AD12"},
    {"Comma", "AB08"},
    {"ContextMenu", "COMP"},
    {"Delete", "DELE"},
    {"Digit0", "AE10"},
    {"Digit1", "AE01"},
    {"Digit2", "AE02"},
    {"Digit3", "AE03"},
    {"Digit4", "AE04"},
    {"Digit5", "AE05"},
    {"Digit6", "AE06"},
    {"Digit7", "AE07"},
    {"Digit8", "AE08"},
    {"Digit9", "AE09"},
    {"End", "END"},
    {"Enter", "RTRN"},
    {"Equal", "AE12"},
    {"Escape", "ESC"},
    {"F1", "FK01"},
    {"F10", "FK10"},
    {"F11", "FK11"},
    {"F12", "FK12"},
    {"F13", "FK13"},
    {"F14", "FK14"},
    {"F15", "FK15"},
    {"F16", "FK16"},
    {"F17", "FK17"},
    {"F18", "FK18"},
    {"F19", "FK19"},
    {"F2", "FK02"},
    {"F20", "FK20"},
    {"F21", "FK21"},
    {"F22", "FK22"},
    {"F23", "FK23"},
    {"F24", "FK24"},
    {"F3", "FK03"},
    {"F4", "FK04"},
    {"F5", "FK05"},
    {"F6", "FK06"},
    {"F7", "FK07"},
    {"F8", "FK08"},
    {"F9", "FK09"},
    {"Home", "HOME"},
    {"Insert", "INS"},
    {"IntlBackslash", "LSGT"},
    {"IntlRo", "AB11"},
    {"IntlYen", "AE13"},
    {"KeyA", "AC01"},
    {"KeyB", "AB05"},
    {"KeyC", "AB03"},
    {"KeyD", "AC03"},
    {"KeyE", "AD03"},
    {"KeyF", "AC04"},
    {"KeyG", "AC05"},
    {"KeyH", "AC06"},
    {"KeyI", "AD08"},
    {"KeyJ", "AC07"},
    {"KeyK", "AC08"},
    {"KeyL", "AC09"},
    {"KeyM", "AB07"},
    {"KeyN", "AB06"},
    {"KeyO", "AD09"},
    {"KeyP", "AD10"},
    {"KeyQ", "AD01"},
    {"KeyR", "AD04"},
    {"KeyS", "AC02"},
    {"KeyT", "AD05"},
    {"KeyU", "AD07"},
    {"KeyV", "AB04"},
    {"KeyW", "AD02"},
    {"KeyX", "AB02"},
    {"KeyY", "AD06"},
    {"KeyZ", "AB01"},
    {"Minus", "AE11"},
    {"Numpad0", "KP0"},
    {"Numpad1", "KP1"},
    {"Numpad2", "KP2"},
    {"Numpad3", "KP3"},
    {"Numpad4", "KP4"},
    {"Numpad5", "KP5"},
    {"Numpad6", "KP6"},
    {"Numpad7", "KP7"},
    {"Numpad8", "KP8"},
    {"Numpad9", "KP9"},
    {"NumpadAdd", "KPAD"},
    {"NumpadDecimal", "KPDL"},
    {"NumpadDivide", "KPDV"},
    {"NumpadEnter", "KPEN"},
    {"NumpadEqual", "KPEQ"},
    {"NumpadMultiply", "KPMU"},
    {"NumpadSubtract", "KPSU"},
    {"PageDown", "PGDN"},
    {"PageUp", "PGUP"},
    {"Pause", "PAUS"},
    {"Period", "AB09"},
    {"PrintScreen", "PRSC"},
    {"Quote", "AC11"},
    {"ScrollLock", "SCLK"},
    {"Semicolon", "AC10"},
    {"Slash", "AB10"},
    {"Space", "SPCE"},
    {"Tab", "TAB"},
});

// Sorted in plain string order, so "F10" comes before "F2"; this compile-time check keeps the
// lower_bound in known_key_code valid whenever an entry is added.
static_assert(std::ranges::is_sorted(kKeys, {}, &Key::first));

}  // namespace

// Prefixes come in a fixed order whatever the bit values: modifiers kControl|kShift (5) with code
// "KeyQ" give "Ctrl+Shift+KeyQ"; the code is appended as is, unchecked against the table.
std::string to_text(const HotkeyCombo& combo) {
  std::string text;
  // Bits outside the four modifiers add nothing to the text.
  if (combo.modifiers & kControl) text += "Ctrl+";
  if (combo.modifiers & kAlt) text += "Alt+";
  if (combo.modifiers & kShift) text += "Shift+";
  if (combo.modifiers & kSuper) text += "Super+";
  return text + combo.code;
}

std::optional<std::string_view> known_key_code(std::string_view code) {
  // Needs an exact, case-sensitive match: "KeyQ" yields "AD01", while "Key" lands on "KeyA" and
  // "keyq" lands past the end, so both give nullopt.
  auto it = std::ranges::lower_bound(kKeys, code, {}, &Key::first);
  if (it == kKeys.end() || it->first != code) return std::nullopt;
  // The view points into string literals of the table, so it stays valid for the whole program.
  return it->second;
}

}  // namespace platform
