// Each combination is grabbed four times, with and without CapsLock and
// NumLock, since the server matches the modifier state exactly. BadAccess
// from the server means another client holds one of the four.

#include "platform/x11/hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/x11/xlib.hpp"

namespace platform::x11 {
namespace {

// Registers global key combinations by grabbing them on the root window of one X connection, then
// turns the key events that arrive there into Pressed and Released calls of the registered
// handlers. The caller polls the descriptors and calls dispatch_pending when either becomes
// readable. The mutex guards the grab list and the connection, and handlers run only after it is
// released. Each grab's down flag lets one press through per physical keystroke and pairs it with
// its release.
struct Grab {
  HotkeyCombo combo;
  KeyCode keycode = 0;
  unsigned mask = 0;
  HotkeyService::Handler handler;
  bool down = false;  // pressed and not yet released: later presses are auto-repeat
};

// Handler and combo are copied out under the lock so handlers run after it is dropped and may call
// back into the service.
struct Delivery {
  HotkeyService::Handler handler;
  HotkeyCombo combo;
  KeyState state;
};

// The modifier bit that carries `keysym` in the modifier map, or `fallback`.
unsigned modifier_bit(Display* d, KeySym keysym, unsigned fallback) {
  const KeyCode code = XKeysymToKeycode(d, keysym);
  XModifierKeymap* map = XGetModifierMapping(d);
  // The map is freed on this early path as well as at the end.
  if (!map || code == 0) {
    if (map) XFreeModifiermap(map);
    return fallback;
  }
  // Every row is scanned and the last row holding the keycode wins; NumLock found in row 4 gives
  // 1u << 4, which is Mod2Mask.
  unsigned bit = fallback;
  for (int mod = 0; mod < 8; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) bit = 1u << mod;
  XFreeModifiermap(map);
  return bit;
}

// The keycode whose XKB name (or an alias of it) is `name`; 0 when none.
KeyCode keycode_named(Display* d, std::string_view name) {
  XkbDescPtr xkb = XkbGetMap(d, 0, XkbUseCoreKbd);
  if (!xkb) return 0;
  KeyCode found = 0;
  if (XkbGetNames(d, XkbKeyNamesMask | XkbKeyAliasesMask, xkb) == Success && xkb->names) {
    // XKB key names fill at most XkbKeyNameLength bytes and need not end in a null byte, hence
    // strnlen.
    auto same = [&](const char* four) {
      return std::string_view(four, strnlen(four, XkbKeyNameLength)) == name;
    };
    // An alias is turned into its real name before the keycode scan; when several aliases match,
    // the last one wins.
    std::string_view wanted = name;
    for (int i = 0; i < xkb->names->num_key_aliases; ++i) {
      const auto& alias = xkb->names->key_aliases[i];
      if (same(alias.alias))
        wanted = std::string_view(alias.real, strnlen(alias.real, XkbKeyNameLength));
    }
    // The scan stops at the first keycode with the wanted name.
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code && found == 0; ++kc) {
      const char* four = xkb->names->keys[kc].name;
      if (std::string_view(four, strnlen(four, XkbKeyNameLength)) == wanted)
        found = static_cast<KeyCode>(kc);
    }
  }
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

class Service final : public PolledHotkeyService {
 public:
  explicit Service(DisplayPtr display) : display_(std::move(display)) {
    Display* d = display_.get();
    root_ = DefaultRootWindow(d);
    // Bits found in the live modifier map override the defaults, which stay when the key is not
    // mapped.
    num_lock_ = modifier_bit(d, XK_Num_Lock, Mod2Mask);
    alt_ = modifier_bit(d, XK_Alt_L, Mod1Mask);
    super_ = modifier_bit(d, XK_Super_L, Mod4Mask);
    // A held key then repeats its press only, which tells a repeat from a new press.
    XkbSetDetectableAutoRepeat(d, True, nullptr);
    XFlush(d);
  }

  std::expected<void, std::string> register_hotkey(const HotkeyCombo& combo,
                                                   Handler handler) override {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    const auto text = to_text(combo);
    if (connection_lost(d)) return std::unexpected(text + ": the X server connection is lost");
    // A combo already held by this service is refused before any request reaches the server.
    if (std::ranges::find(grabs_, combo, &Grab::combo) != grabs_.end())
      return std::unexpected(text + " is already registered");
    auto xkb_name = known_key_code(combo.code);
    const KeyCode keycode = xkb_name ? keycode_named(d, *xkb_name) : 0;
    if (keycode == 0) return std::unexpected(text + ": no such key on this keyboard");

    const unsigned mask = mask_of(combo.modifiers);
    std::optional<unsigned char> error;
    {
      // The trap collects errors from all four grabs. On any error, all four are ungrabbed and
      // synced again, so a refused combo leaves no partial grab behind.
      ErrorTrap trap(d);
      for (unsigned variant : variants())
        XGrabKey(d, keycode, mask | variant, root_, False, GrabModeAsync, GrabModeAsync);
      error = trap.sync_and_check();
      if (error) {
        for (unsigned variant : variants()) XUngrabKey(d, keycode, mask | variant, root_);
        trap.sync_and_check();
      }
    }
    wake_.wake();  // the syncs may have queued key events that the descriptor no longer shows
    if (error == BadAccess) return std::unexpected(text + " is already taken by another program");
    if (error)
      return std::unexpected(text + ": the X server refused the grab (error " +
                             std::to_string(*error) + ")");
    // The grab is recorded only once the server has accepted all four variants.
    grabs_.push_back({combo, keycode, mask, std::move(handler)});
    return {};
  }

  std::expected<void, std::string> unregister_all() override {
    std::lock_guard lock(mutex_);
    Display* d = display_.get();
    if (!connection_lost(d)) {
      for (const auto& grab : grabs_)
        for (unsigned variant : variants()) XUngrabKey(d, grab.keycode, grab.mask | variant, root_);
      // The sync makes the ungrabs take effect before this returns.
      XSync(d, False);
      wake_.wake();
    }
    // The list is emptied even when the connection is lost, because no grab can be undone then.
    grabs_.clear();
    return {};
  }

  std::vector<int> descriptors() const override {
    return {ConnectionNumber(display_.get()), wake_.fd()};
  }

  // Returns false once the connection is lost. Events other than key presses and releases are read
  // and dropped.
  bool dispatch_pending() override {
    std::vector<Delivery> deliveries;
    bool alive = true;
    {
      std::lock_guard lock(mutex_);
      wake_.drain();
      Display* d = display_.get();
      while (!connection_lost(d) && XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == KeyPress || event.type == KeyRelease) collect(event.xkey, deliveries);
      }
      alive = !connection_lost(d);
    }
    for (auto& delivery : deliveries) delivery.handler(delivery.combo, delivery.state);
    return alive;
  }

 private:
  // With NumLock on Mod2Mask this is {0, 0x02, 0x10, 0x12}: every CapsLock and NumLock combination
  // added to the grab mask.
  std::array<unsigned, 4> variants() const {
    return {0u, LockMask, num_lock_, LockMask | num_lock_};
  }

  unsigned mask_of(std::uint8_t modifiers) const {
    unsigned mask = 0;
    if (modifiers & kControl) mask |= ControlMask;
    if (modifiers & kAlt) mask |= alt_;
    if (modifiers & kShift) mask |= ShiftMask;
    if (modifiers & kSuper) mask |= super_;
    return mask;
  }

  void collect(const XKeyEvent& key, std::vector<Delivery>& out) {
    if (key.type == KeyPress) {
      // Lock and NumLock bits are stripped so the state matches the stored mask. Ctrl+Alt with
      // CapsLock on gives state 0x0E and mask 0x0C.
      const unsigned mask = key.state & (ControlMask | ShiftMask | alt_ | super_);
      for (auto& grab : grabs_) {
        if (grab.keycode != key.keycode || grab.mask != mask) continue;
        // An auto-repeated press is swallowed; only the first grab with this keycode and mask is
        // considered.
        if (grab.down) return;
        grab.down = true;
        out.push_back({grab.handler, grab.combo, KeyState::Pressed});
        return;
      }
      return;
    }
    // The modifiers may already be up when the key is released.
    for (auto& grab : grabs_) {
      if (grab.keycode != key.keycode || !grab.down) continue;
      grab.down = false;
      out.push_back({grab.handler, grab.combo, KeyState::Released});
    }
  }

  std::mutex mutex_;
  DisplayPtr display_;
  WakeFd wake_;
  ::Window root_ = None;
  // These defaults hold only until the constructor reads the modifier map.
  unsigned num_lock_ = Mod2Mask;
  unsigned alt_ = Mod1Mask;
  unsigned super_ = Mod4Mask;
  std::vector<Grab> grabs_;
};

}  // namespace

std::expected<std::unique_ptr<PolledHotkeyService>, std::string> open_hotkeys(
    const std::string& display_name) {
  auto display = open_display(display_name);
  if (!display) return std::unexpected(display.error());
  return std::make_unique<Service>(std::move(*display));
}

// Each open() makes a new display connection and a new service.
std::shared_ptr<HotkeyProvider> make_hotkey_provider(const std::string& display_name) {
  class Provider final : public HotkeyProvider {
   public:
    explicit Provider(std::string display_name) : display_name_(std::move(display_name)) {}
    std::expected<std::unique_ptr<PolledHotkeyService>, std::string> open() override {
      return open_hotkeys(display_name_);
    }

   private:
    std::string display_name_;
  };
  return std::make_shared<Provider>(display_name);
}

}  // namespace platform::x11
