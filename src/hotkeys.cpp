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

struct Settings {
  std::optional<std::string> evoke, quick_list, seq, quick_paste, quick_mod, seq_paste;
};

Settings read_settings(platform::App& app) {
  Settings s;
  auto dir = app.app_data_dir();
  if (!dir) return s;
  auto conn = db::open(*dir);
  if (!conn) return s;
  s.evoke = db::get_setting_str(*conn, "evoke_hotkey");
  s.quick_list = db::get_setting_str(*conn, "quick_list_hotkey");
  s.seq = db::get_setting_str(*conn, "seq_hotkey");
  s.quick_paste = db::get_setting_str(*conn, "quick_paste");
  s.quick_mod = db::get_setting_str(*conn, "quick_mod");
  s.seq_paste = db::get_setting_str(*conn, "seq_paste");
  return s;
}

std::uint8_t quick_modifier(const std::optional<std::string>& quick_mod) {
  if (quick_mod == "Alt") return platform::kAlt;
  if (quick_mod == "Win" || quick_mod == "Meta") return platform::kSuper;
  return platform::kControl;
}

using KeyHandler = std::function<void(platform::KeyState)>;

platform::HotkeyService::Handler on_press(KeyHandler handler) {
  return [handler = std::move(handler)](const platform::HotkeyCombo&, platform::KeyState state) {
    handler(state);
  };
}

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

  std::vector<std::string> failures() && { return std::move(failures_); }

 private:
  platform::HotkeyService* service_;
  std::vector<std::string> failures_;
};

}  // namespace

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

std::vector<std::string> register_hotkeys(platform::App& app) {
  // Page calls run on several threads at once: a rebuild that started while
  // another one was registering would find that one's grabs in its way and
  // report a valid hotkey as taken.
  static std::mutex rebuilding;
  std::lock_guard lock(rebuilding);
  platform::HotkeyService* service = app.hotkeys();
  if (service) (void)service->unregister_all();
  const Settings s = read_settings(app);

  Registrar r(service);
  r.add_text("evoke_hotkey", s.evoke.value_or("Ctrl+Backquote"),
             [&app](platform::KeyState state) { windows::evoke_handler(app, state); });
  r.add_text("quick_list_hotkey", s.quick_list.value_or("Ctrl+KeyQ"),
             [&app](platform::KeyState state) { windows::quick_list_handler(app, state); });
  if (s.seq_paste != "false") {
    r.add_text("seq_hotkey", s.seq.value_or(seq::kDefaultHotkey),
               [&app](platform::KeyState state) { seq::seq_handler(app, state); });
  }
  if (s.quick_paste != "false") {
    const std::uint8_t mod = quick_modifier(s.quick_mod);
    for (unsigned i = 0; i < 9; ++i) {
      const std::string digit = fmt::format("Digit{}", i + 1);
      for (const bool pinned : {false, true}) {
        const platform::HotkeyCombo combo{
            static_cast<std::uint8_t>(mod | (pinned ? platform::kShift : 0)), digit};
        r.add(pinned ? fmt::format("quick_paste_shift_{}", i) : fmt::format("quick_paste_{}", i),
              combo, [&app, i, pinned](platform::KeyState state) {
                if (state == platform::KeyState::Pressed) quick_paste(app, i, pinned);
              });
      }
    }
  }
  return std::move(r).failures();
}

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
    main_was_visible = visible && *visible;
  }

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
