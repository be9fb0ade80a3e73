#pragma once
// System-wide hotkeys: a combination of modifiers and one key named by its
// W3C KeyboardEvent.code ("Backquote", "KeyQ", "Digit1"). On X11 each one is a
// passive key grab on the root window (platform/x11); unit tests use the
// in-memory service of platform/fake.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum Modifier : std::uint8_t {
  kControl = 1 << 0,
  kAlt = 1 << 1,
  kShift = 1 << 2,
  kSuper = 1 << 3,
};

struct HotkeyCombo {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string code;            // a name that known_key_code accepts

  bool operator==(const HotkeyCombo&) const = default;
};

// The combination as text: "Ctrl+Alt+Shift+Super+" (those present) and the code.
std::string to_text(const HotkeyCombo& combo);

// The XKB name of the physical key of a KeyboardEvent.code ("KeyQ" -> "AD01");
// nullopt when the code names no key a hotkey can use (modifier keys included).
std::optional<std::string_view> known_key_code(std::string_view code);

enum class KeyState { Pressed, Released };

class HotkeyService {
 public:
  // Called on the main thread for each press and release of the combination.
  using Handler = std::function<void(const HotkeyCombo& combo, KeyState state)>;

  virtual ~HotkeyService() = default;

  // Refuses (with a text naming the combination) a combination that another
  // program holds, one registered here already, or a key the keyboard lacks.
  virtual std::expected<void, std::string> register_hotkey(const HotkeyCombo& combo,
                                                           Handler handler) = 0;
  // Releases every combination registered here.
  virtual std::expected<void, std::string> unregister_all() = 0;
};

// A hotkey service that its owner's event loop drives, so the handlers run on
// that loop's thread: the loop watches `descriptors()` for input and calls
// dispatch_pending whenever one of them is readable.
class PolledHotkeyService : public HotkeyService {
 public:
  virtual std::vector<int> descriptors() const = 0;
  // Runs the handlers of the key events that have arrived; false once the
  // service is lost for good (its descriptors are then of no use).
  virtual bool dispatch_pending() = 0;
};

// Opens the hotkey service of the desktop, which the shell does only once it
// starts that service.
class HotkeyProvider {
 public:
  virtual ~HotkeyProvider() = default;
  virtual std::expected<std::unique_ptr<PolledHotkeyService>, std::string> open() = 0;
};

}  // namespace platform
