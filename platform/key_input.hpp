#pragma once
// Synthetic key presses for the paste keystroke: Shift+Insert, the paste key
// that GTK, Qt, the browsers, LibreOffice and the terminals all answer (the
// terminals from PRIMARY, which the paste engine lends for it).

#include <expected>
#include <memory>
#include <string>

namespace platform {

class KeySender {
 public:
  virtual ~KeySender() = default;
  // Each answers false when the key event could not be sent.
  virtual bool press_shift() = 0;
  // Press and release Insert.
  virtual bool click_insert() = 0;
  virtual bool release_shift() = 0;
};

class KeyInput {
 public:
  virtual ~KeyInput() = default;
  // Fails (with a reason) when key events cannot be simulated at all, for
  // example when the X server lacks the XTest extension.
  virtual std::expected<std::unique_ptr<KeySender>, std::string> create() = 0;
};

}  // namespace platform
