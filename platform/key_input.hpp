#pragma once
// Synthetic key presses for the paste keystroke (Control+V on X11).

#include <expected>
#include <memory>
#include <string>

namespace platform {

class KeySender {
 public:
  virtual ~KeySender() = default;
  // Each answers false when the key event could not be sent.
  virtual bool press_control() = 0;
  // Press and release the key that types "v" in the current keyboard layout.
  virtual bool click_v() = 0;
  virtual bool release_control() = 0;
};

class KeyInput {
 public:
  virtual ~KeyInput() = default;
  // Fails (with a reason) when key events cannot be simulated at all, for
  // example when the X server lacks the XTest extension.
  virtual std::expected<std::unique_ptr<KeySender>, std::string> create() = 0;
};

}  // namespace platform
