/*
 * Parses hotkey text into key combinations and registers the application's global hotkeys from the
 * stored settings. These are the evoke and quick-list keys, the optional sequence key and eighteen
 * quick-paste digit keys. held_combinations builds the same list without registering anything, so
 * collision can report which other setting already holds a combination. register_hotkeys clears
 * every grab and registers afresh under a mutex, collecting each failure as a message. Each
 * quick-paste handler opens the store when pressed and pastes the chosen clip.
 */
#include "src/hotkeys.hpp"

#include <array>
#include <cctype>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/text.hpp"
#include "src/db.hpp"
#include "src/paste.hpp"
#include "src/seq.hpp"
#include "src/windows.hpp"

namespace hotkeys {
namespace {

const logging::Target log{"tavrin_app::hotkeys"};

constexpr std::string_view kNoService = "no global-hotkey service in this process";

// Stored values keep their meaning: "Ctrl" is Control alone, as every
// value other than the ones named here always was; only a missing setting
// (or the new default's own text) takes Control+Alt.
std::uint8_t quick_modifier(const std::optional<std::string>& quick_mod) {
  if (!quick_mod || *quick_mod == kQuickModDefault) return platform::kControl | platform::kAlt;
  if (quick_mod == "Alt") return platform::kAlt;
  if (quick_mod == "Win" || quick_mod == "Meta") return platform::kSuper;
  return platform::kControl;
}

// A missing data folder or a store that fails to open gives a default-constructed HotkeySettings.
HotkeySettings read_settings(platform::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return {};
  auto conn = db::open(*dir);
  if (!conn) return {};
  return HotkeySettings::read(*conn);
}

// index is zero-based: index 0 pinned is named quick_paste_shift_0, while its combination uses
// Digit1.
std::string digit_name(unsigned index, bool pinned) {
  return pinned ? fmt::format("quick_paste_shift_{}", index) : fmt::format("quick_paste_{}", index);
}

// Example: mod Control|Alt, index 2 and pinned give Control|Alt|Shift with Digit3.
platform::HotkeyCombo digit_combo(std::uint8_t mod, unsigned index, bool pinned) {
  return {static_cast<std::uint8_t>(mod | (pinned ? platform::kShift : 0)),
          fmt::format("Digit{}", index + 1)};
}

using KeyHandler = std::function<void(platform::KeyState)>;

platform::HotkeyService::Handler on_press(KeyHandler handler) {
  return [handler = std::move(handler)](const platform::HotkeyCombo&, platform::KeyState state) {
    handler(state);
  };
}

// Registers hotkeys one at a time and records a message for each failure instead of stopping, so
// one bad setting does not block the rest; with no service, each add records kNoService.
class Registrar {
 public:
  explicit Registrar(platform::HotkeyService* service) : service_(service) {}

  void add(std::string_view name, const platform::HotkeyCombo& combo, KeyHandler handler) {
    if (!service_) {
      failures_.push_back(fmt::format("{}: {}", name, kNoService));
      return;
    }
    if (auto done = service_->register_hotkey(combo, on_press(std::move(handler))); !done)
      failures_.push_back(fmt::format("{}: {}", name, done.error()));
  }

  void add_text(std::string_view name, const std::string& text, KeyHandler handler) {
    if (auto combo = parse_hotkey(text))
      add(name, *combo, std::move(handler));
    else
      failures_.push_back(fmt::format("{}: 热键格式无效 {}", name, text));
  }

  // Callable only on an rvalue; it moves the collected messages out.
  std::vector<std::string> failures() && { return std::move(failures_); }

 private:
  platform::HotkeyService* service_;
  std::vector<std::string> failures_;
};

}  // namespace

// Splits the text on '+', trims each piece and matches modifier names in any case. A piece that
// platform::known_key_code accepts is kept as written, and any other single capital letter becomes
// Key plus that letter. An unrecognised piece clears the key, so the last key piece wins and an
// unknown piece after it leaves no key. The result needs at least one modifier and a key.
std::optional<platform::HotkeyCombo> parse_hotkey(std::string_view text) {
  std::uint8_t modifiers = 0;
  std::optional<std::string> key;
  for (std::string_view rest = text;;) {
    const auto plus = rest.find('+');
    const auto piece = text::trim(rest.substr(0, plus));
    std::string lower(piece);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "ctrl" || lower == "control") {
      modifiers |= platform::kControl;
    } else if (lower == "alt") {
      modifiers |= platform::kAlt;
    } else if (lower == "shift") {
      modifiers |= platform::kShift;
    } else if (lower == "win" || lower == "meta" || lower == "super") {
      modifiers |= platform::kSuper;
    } else if (platform::known_key_code(piece)) {
      key = std::string(piece);
    } else if (piece.size() == 1 && piece[0] >= 'A' && piece[0] <= 'Z') {
      key = "Key" + std::string(piece);
    } else {
      key.reset();
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (modifiers == 0 || !key) return std::nullopt;
  return platform::HotkeyCombo{modifiers, std::move(*key)};
}

HotkeySettings HotkeySettings::read(db::Connection& conn) {
  HotkeySettings s;
  // Each key listed here has a field in named, so the pointer is never null.
  for (const std::string_view key :
       {"evoke_hotkey", "quick_list_hotkey", "seq_hotkey", "quick_paste", "quick_mod", "seq_paste"})
    *s.named(key) = db::get_setting_str(conn, key);
  return s;
}

std::optional<std::string>* HotkeySettings::named(std::string_view key) {
  if (key == "evoke_hotkey") return &evoke;
  if (key == "quick_list_hotkey") return &quick_list;
  if (key == "seq_hotkey") return &seq;
  if (key == "quick_paste") return &quick_paste;
  if (key == "quick_mod") return &quick_mod;
  if (key == "seq_paste") return &seq_paste;
  return nullptr;
}

// Mirrors register_hotkeys with the same defaults and the same switches, but only lists the
// combinations. Text that does not parse adds nothing, and all eighteen digit combinations carry
// the setting name quick_paste.
std::vector<Held> held_combinations(const HotkeySettings& s) {
  std::vector<Held> held;
  auto add_text = [&](std::string_view setting, std::string_view text) {
    if (auto combo = parse_hotkey(text)) held.push_back({setting, std::move(*combo)});
  };
  add_text("evoke_hotkey", s.evoke.value_or(std::string(kEvokeDefault)));
  add_text("quick_list_hotkey", s.quick_list.value_or(std::string(kQuickListDefault)));
  // Only the exact text "false" turns a feature off; an unset setting compares unequal and so
  // leaves it on.
  if (s.seq_paste != "false") add_text("seq_hotkey", s.seq.value_or(seq::kDefaultHotkey));
  if (s.quick_paste != "false") {
    const std::uint8_t mod = quick_modifier(s.quick_mod);
    for (unsigned i = 0; i < 9; ++i)
      for (const bool pinned : {false, true})
        held.push_back({"quick_paste", digit_combo(mod, i, pinned)});
  }
  return held;
}

// Returns the first other setting that holds any of this setting's combinations; the quick-paste
// digits share one setting name, so they never collide with each other.
std::optional<std::string_view> collision(const HotkeySettings& settings,
                                          std::string_view setting) {
  const auto held = held_combinations(settings);
  for (const auto& mine : held) {
    if (mine.setting != setting) continue;
    for (const auto& other : held)
      if (other.setting != setting && other.combo == mine.combo) return other.setting;
  }
  return std::nullopt;
}

std::vector<std::string> register_hotkeys(platform::App& app) {
  // Page calls run on several threads at once: a rebuild that started while
  // another one was registering would find that one's grabs in its way and
  // report a valid hotkey as taken.
  static std::mutex rebuilding;
  // Held for the whole rebuild, from unregistering through the last registration.
  std::lock_guard lock(rebuilding);
  platform::HotkeyService* service = app.hotkeys();
  // Every earlier grab is dropped before the settings are read again, so a changed hotkey does not
  // keep its old combination; the unregister result is ignored.
  if (service) (void)service->unregister_all();
  const HotkeySettings s = read_settings(app);

  Registrar r(service);
  r.add_text("evoke_hotkey", s.evoke.value_or(std::string(kEvokeDefault)),
             [&app](platform::KeyState state) { windows::evoke_handler(app, state); });
  r.add_text("quick_list_hotkey", s.quick_list.value_or(std::string(kQuickListDefault)),
             [&app](platform::KeyState state) { windows::quick_list_handler(app, state); });
  if (s.seq_paste != "false") {
    r.add_text("seq_hotkey", s.seq.value_or(seq::kDefaultHotkey),
               [&app](platform::KeyState state) { seq::seq_handler(app, state); });
  }
  if (s.quick_paste != "false") {
    const std::uint8_t mod = quick_modifier(s.quick_mod);
    for (unsigned i = 0; i < 9; ++i) {
      for (const bool pinned : {false, true}) {
        r.add(digit_name(i, pinned), digit_combo(mod, i, pinned),
              [&app, i, pinned](platform::KeyState state) {
                // Only the press pastes; the release is ignored.
                if (state == platform::KeyState::Pressed) quick_paste(app, i, pinned);
              });
      }
    }
  }
  return std::move(r).failures();
}

// Opens the store on each press and asks fetch_nth for the clip at index among pinned or unpinned
// clips; a missing folder, a failed open, an error or no clip ends the call silently.
void quick_paste(platform::App& app, unsigned index, bool pinned) {
  auto dir = app.app_data_dir();
  if (!dir) return;
  auto conn = db::open(*dir);
  if (!conn) return;
  auto clip = db::fetch_nth(*conn, index, pinned);
  if (!clip || !*clip) return;

  auto main = app.get_window("main");
  bool main_was_visible = false;
  if (main) {
    auto visible = main->is_visible();
    // Read before pasting; a failed visibility query counts as hidden, so the window is then left
    // alone.
    main_was_visible = visible && *visible;
  }

  // There are three outcomes: an error is logged as a warning, true means the paste went through
  // and the main window is hidden if it had been showing, and false means the content is left on
  // the clipboard.
  auto pasted = paste::paste_detail(**clip, paste::kModeOriginal, *dir / "temp");
  if (!pasted) {
    log.warn(fmt::format("quick paste failed: {}", pasted.error().display()));
  } else if (*pasted) {
    log.info(fmt::format("quick paste ok: idx={}, pinned={}", index, pinned));
    if (main_was_visible) (void)main->hide();
  } else {
    log.info("quick paste fallback: content in clipboard, manual paste needed");
  }
}

}  // namespace hotkeys
