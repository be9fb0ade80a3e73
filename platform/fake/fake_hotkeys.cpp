/*
 * Registrations live in a vector under one mutex; registering refuses a combination that "another
 * program" holds or that is already registered, and press finds the handler and calls it.
 */
#include "platform/fake/fake_hotkeys.hpp"

#include <algorithm>

namespace platform::fake {

std::expected<void, std::string> FakeHotkeys::register_hotkey(const HotkeyCombo& combo,
                                                              Handler handler) {
  std::lock_guard lock(mutex_);
  // Checked first, so a combination that is both held and registered reports being taken by
  // another program.
  if (std::ranges::find(held_, combo) != held_.end())
    return std::unexpected(to_text(combo) + " is already taken by another program");
  if (std::ranges::find(entries_, combo, &Entry::combo) != entries_.end())
    return std::unexpected(to_text(combo) + " is already registered");
  entries_.push_back({combo, std::move(handler)});
  return {};
}

std::expected<void, std::string> FakeHotkeys::unregister_all() {
  std::lock_guard lock(mutex_);
  // Only registrations are cleared; combinations held elsewhere stay held.
  entries_.clear();
  return {};
}

void FakeHotkeys::hold_elsewhere(const HotkeyCombo& combo) {
  std::lock_guard lock(mutex_);
  held_.push_back(combo);
}

std::vector<HotkeyCombo> FakeHotkeys::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<HotkeyCombo> all;
  for (const auto& e : entries_) all.push_back(e.combo);
  return all;
}

bool FakeHotkeys::press(const HotkeyCombo& combo, KeyState state) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = std::ranges::find(entries_, combo, &Entry::combo);
    if (it == entries_.end()) return false;
    handler = it->handler;
  }
  // The handler is copied under the lock and called after it is released, so a handler may
  // register or unregister without deadlocking.
  handler(combo, state);
  return true;
}

}  // namespace platform::fake
