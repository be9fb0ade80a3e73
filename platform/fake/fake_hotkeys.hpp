#pragma once
// An in-memory hotkey service for tests: registrations in order, combinations
// that "another program" holds, and presses delivered by the test.

#include <mutex>
#include <vector>

#include "platform/hotkeys.hpp"

namespace platform::fake {

class FakeHotkeys final : public HotkeyService {
 public:
  std::expected<void, std::string> register_hotkey(const HotkeyCombo& combo,
                                                   Handler handler) override;
  std::expected<void, std::string> unregister_all() override;

  // Combinations another program holds: registering one is refused.
  void hold_elsewhere(const HotkeyCombo& combo);
  // The registered combinations in the order they were registered.
  std::vector<HotkeyCombo> registered() const;
  // Calls the handler of `combo`; false when it is not registered.
  bool press(const HotkeyCombo& combo, KeyState state = KeyState::Pressed);

 private:
  struct Entry {
    HotkeyCombo combo;
    Handler handler;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<HotkeyCombo> held_;
};

}  // namespace platform::fake
