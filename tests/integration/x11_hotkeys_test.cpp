// The X11 hotkey service against the real X server of a private session:
// presses arrive as xdotool makes them, also with CapsLock on, and a
// combination another client holds is refused without leaving grabs behind.

#include <poll.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/x11/hotkeys.hpp"
#include "tests/integration/x11_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using platform::HotkeyCombo;
using platform::KeyState;
using platform::PolledHotkeyService;
using tavrin_test::ChildProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::unique_ptr<PolledHotkeyService> open_service() {
  auto service = platform::x11::open_hotkeys();
  EXPECT_TRUE(service.has_value()) << (service ? "" : service.error());
  return service ? std::move(*service) : nullptr;
}

// Runs the service's dispatch, as a main loop would, until `done` or the limit.
bool pump_until(PolledHotkeyService& service, const std::function<bool()>& done,
                std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> fds;
  for (int fd : service.descriptors()) fds.push_back({fd, POLLIN, 0});
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    ::poll(fds.data(), fds.size(), 20);
    if (!service.dispatch_pending()) return false;
  }
  return true;
}

bool xdotool(const std::vector<std::string>& keys) {
  std::vector<std::string> argv{"xdotool", "key"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  auto child = ChildProcess::spawn(argv, ChildProcess::Stream::Null, ChildProcess::Stream::Null);
  return child && child->wait_exit(10s) == 0;
}

struct Seen {
  std::string combo;
  KeyState state;
  bool operator==(const Seen&) const = default;
};

TEST(X11Hotkeys, DeliversPressAndReleaseAlsoWithCapsLockOn) {
  auto service = open_service();
  ASSERT_TRUE(service);
  std::vector<Seen> seen;
  auto record = [&](const HotkeyCombo& c, KeyState s) { seen.push_back({to_text(c), s}); };
  ASSERT_TRUE(service->register_hotkey({platform::kControl, "Backquote"}, record));
  ASSERT_TRUE(service->register_hotkey({platform::kControl | platform::kShift, "Digit1"}, record));

  struct Case {
    std::vector<std::string> keys;
    std::string combo;
  };
  const Case cases[] = {
      {{"ctrl+grave"}, "Ctrl+Backquote"},
      {{"ctrl+shift+1"}, "Ctrl+Shift+Digit1"},
      {{"Caps_Lock", "ctrl+grave", "Caps_Lock"}, "Ctrl+Backquote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.combo);
    seen.clear();
    ASSERT_TRUE(xdotool(c.keys));
    EXPECT_TRUE(pump_until(*service, [&] { return seen.size() >= 2; }));
    EXPECT_THAT(seen,
                ElementsAre(Seen{c.combo, KeyState::Pressed}, Seen{c.combo, KeyState::Released}));
  }

  // Other modifiers, or none, are another combination.
  seen.clear();
  ASSERT_TRUE(xdotool({"alt+grave", "grave", "ctrl+1"}));
  pump_until(
      *service, [] { return false; }, 300ms);
  EXPECT_THAT(seen, ::testing::IsEmpty());

  ASSERT_TRUE(service->unregister_all());
  ASSERT_TRUE(xdotool({"ctrl+grave"}));
  pump_until(
      *service, [] { return false; }, 300ms);
  EXPECT_THAT(seen, ::testing::IsEmpty());
}

TEST(X11Hotkeys, RefusesWhatIsHeldAlreadyByAnotherClientOrItself) {
  auto holder = open_service();
  auto service = open_service();
  ASSERT_TRUE(holder && service);
  const HotkeyCombo combo{platform::kControl | platform::kAlt, "F12"};
  ASSERT_TRUE(holder->register_hotkey(combo, [](auto&&...) {}));

  auto refused = service->register_hotkey(combo, [](auto&&...) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Ctrl+Alt+F12 is already taken by another program");

  ASSERT_TRUE(service->register_hotkey({platform::kSuper, "F11"}, [](auto&&...) {}));
  auto twice = service->register_hotkey({platform::kSuper, "F11"}, [](auto&&...) {});
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error(), HasSubstr("already registered"));

  ASSERT_TRUE(holder->unregister_all());
  EXPECT_TRUE(service->register_hotkey(combo, [](auto&&...) {}));
}

TEST(X11Hotkeys, ARefusalLeavesNoneOfItsVariantsGrabbed) {
  // Another client grabs only the NumLock variant of Ctrl+F10.
  auto other = x11_test::connect();
  ASSERT_TRUE(other);
  Display* d = other.get();
  const KeyCode f10 = XKeysymToKeycode(d, XK_F10);
  XGrabKey(d, f10, ControlMask | Mod2Mask, DefaultRootWindow(d), False, GrabModeAsync,
           GrabModeAsync);
  XSync(d, False);

  auto service = open_service();
  ASSERT_TRUE(service);
  ASSERT_FALSE(service->register_hotkey({platform::kControl, "F10"}, [](auto&&...) {}));

  // The plain variant that the service grabbed first was let go again.
  auto third = x11_test::connect();
  platform::x11::ErrorTrap trap(third.get());
  XGrabKey(third.get(), f10, ControlMask, DefaultRootWindow(third.get()), False, GrabModeAsync,
           GrabModeAsync);
  EXPECT_EQ(trap.sync_and_check(), std::nullopt);
}

TEST(X11Hotkeys, KeysAreFoundByTheirPlaceOnTheKeyboard) {
  auto service = open_service();
  ASSERT_TRUE(service);
  for (const char* code : {"KeyQ", "Digit9", "Space", "ArrowUp", "F5", "Numpad0", "Slash"})
    EXPECT_TRUE(
        service->register_hotkey({platform::kControl | platform::kShift, code}, [](auto&&...) {}))
        << code;
}

}  // namespace
