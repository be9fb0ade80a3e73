// The paste keystroke through XTest.
//
// Before Shift goes down the keyboard has to be free:
// - A hotkey that is still held keeps the passive grab it activated until its
//   key is released, and while any grab is active the synthetic keys go to
//   the grabbing client (for a hotkey: ourselves) instead of the focused
//   window. XUngrabKeyboard cannot end another client's grab (our hotkey
//   thread is another connection, hence another client), so we wait briefly:
//   first until no ordinary key is held (which ends any passive key grab),
//   then until a grab of our own succeeds (which proves no other grab is
//   active; it is released at once).
// - Modifiers the user still holds (Shift or Alt of the hotkey) would turn
//   Shift+Insert into another shortcut, so each one still down is released.
// If the keyboard stays grabbed the keystroke is not sent and the caller is
// told so: the content is on the clipboard for a paste by hand.

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <array>
#include <thread>

#include "platform/x11/x11_services.hpp"
#include "platform/x11/xlib.hpp"

namespace platform::x11 {
namespace {

constexpr std::chrono::milliseconds wait_for_free_keyboard{1000};
constexpr std::chrono::milliseconds poll_interval{10};

using Keymap = std::array<char, 32>;

bool key_down(const Keymap& keys, unsigned keycode) {
  return (static_cast<unsigned char>(keys[keycode / 8]) >> (keycode % 8)) & 1;
}

class X11KeySender : public KeySender {
 public:
  explicit X11KeySender(DisplayPtr display) : display_(std::move(display)) {
    // Synthetic keys must get through even while another client grabs the server.
    XTestGrabControl(display_.get(), True);
  }

  bool press_shift() override {
    Display* d = display_.get();
    if (connection_lost(d) || !free_keyboard()) return false;
    return send(XKeysymToKeycode(d, XK_Shift_L), true);
  }

  bool click_insert() override {
    const KeyCode insert = XKeysymToKeycode(display_.get(), XK_Insert);
    return send(insert, true) && send(insert, false);
  }

  bool release_shift() override {
    return send(XKeysymToKeycode(display_.get(), XK_Shift_L), false);
  }

 private:
  bool send(KeyCode keycode, bool press) {
    Display* d = display_.get();
    if (keycode == 0 || connection_lost(d)) return false;
    if (!XTestFakeKeyEvent(d, keycode, press ? True : False, CurrentTime)) return false;
    XSync(d, False);
    return !connection_lost(d);
  }

  bool free_keyboard() {
    Display* d = display_.get();
    const Window root = DefaultRootWindow(d);
    XModifierKeymap* modifiers = XGetModifierMapping(d);
    if (modifiers == nullptr) return false;
    std::unique_ptr<XModifierKeymap, int (*)(XModifierKeymap*)> owned(modifiers, XFreeModifiermap);
    auto is_modifier = [&](unsigned keycode) {
      const int count = 8 * modifiers->max_keypermod;
      for (int i = 0; i < count; ++i)
        if (modifiers->modifiermap[i] == keycode) return true;
      return false;
    };

    const auto deadline = Clock::now() + wait_for_free_keyboard;
    Keymap keys{};
    for (;;) {
      XQueryKeymap(d, keys.data());
      bool ordinary_key_held = false;
      for (unsigned keycode = 8; keycode < 256 && !ordinary_key_held; ++keycode)
        ordinary_key_held = key_down(keys, keycode) && !is_modifier(keycode);
      if (!ordinary_key_held) {
        if (XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) ==
            GrabSuccess) {
          XUngrabKeyboard(d, CurrentTime);
          XSync(d, False);
          break;
        }
      }
      if (connection_lost(d) || Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(poll_interval);
    }

    XQueryKeymap(d, keys.data());
    for (unsigned keycode = 8; keycode < 256; ++keycode) {
      if (key_down(keys, keycode) && is_modifier(keycode))
        XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    }
    XSync(d, False);
    return !connection_lost(d);
  }

  DisplayPtr display_;
};

class X11KeyInput : public KeyInput {
 public:
  explicit X11KeyInput(std::string display_name) : display_name_(std::move(display_name)) {}

  std::expected<std::unique_ptr<KeySender>, std::string> create() override {
    auto display = open_display(display_name_);
    if (!display) return std::unexpected(display.error());
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor))
      return std::unexpected(
          "the X server has no XTest extension: key presses cannot be simulated");
    return std::make_unique<X11KeySender>(std::move(*display));
  }

 private:
  std::string display_name_;
};

}  // namespace

std::shared_ptr<KeyInput> make_key_input(const std::string& display_name) {
  return std::make_shared<X11KeyInput>(display_name);
}

}  // namespace platform::x11
