#pragma once
// Global hotkeys on X11: passive key grabs on the root window, made on a
// connection of their own. The owner watches the two descriptors (the
// connection and a wake-up) in its main loop and calls dispatch_pending
// there, so the handlers run on that thread. Registration is safe from any
// thread.

#include <expected>
#include <memory>
#include <string>

#include "platform/hotkeys.hpp"

namespace platform::x11 {

class X11Hotkeys : public HotkeyService {
 public:
  // `display_name` empty: the display of $DISPLAY.
  static std::expected<std::unique_ptr<X11Hotkeys>, std::string> open(
      const std::string& display_name = {});

  // Readable when dispatch_pending has work to do.
  virtual int connection_fd() const = 0;
  virtual int wake_fd() const = 0;
  // Runs the handlers of the key events that have arrived; false once the
  // connection to the server is lost (the descriptors are then of no use).
  virtual bool dispatch_pending() = 0;
};

}  // namespace platform::x11
