// The frontmost application, focus hand-back and the paste keystroke, with
// openbox as the window manager, a bare X server where none is wanted, and
// the GTK receiver window as the paste target.

#include <gtest/gtest.h>
// Xlib's macros clash with GoogleTest's names: X11 headers come after it.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <functional>
#include <future>

#include "platform/x11/x11_services.hpp"
#include "tests/integration/x11_test_support.hpp"

namespace {

using namespace x11_test;
using platform::x11::Mode;

TEST(Frontmost, IsTheClassOfTheActiveWindow) {
  auto workspace = platform::x11::make_workspace(Mode::LongLived);
  EXPECT_EQ(workspace->own_app_name(), "Tavrin");

  TestWindow notes("Notes");
  ASSERT_TRUE(notes.activate());
  EXPECT_EQ(workspace->frontmost_app_name(), "Notes");

  TestWindow own("Tavrin");
  ASSERT_TRUE(own.activate());
  EXPECT_EQ(workspace->frontmost_app_name(), workspace->own_app_name());

  TestWindow nameless(std::nullopt);
  ASSERT_TRUE(nameless.activate());
  EXPECT_EQ(workspace->frontmost_app_name(), std::nullopt);
}

// A manager with nothing left to focus may keep naming a window that was hidden.
TEST(Frontmost, AHiddenWindowStillNamedActiveIsNotInFront) {
  auto workspace = platform::x11::make_workspace(Mode::LongLived);
  TestWindow notes("Notes");
  ASSERT_TRUE(notes.activate());
  Display* d = notes.display();
  const Window root = DefaultRootWindow(d);
  const Atom active = intern(d, "_NET_ACTIVE_WINDOW");
  XUnmapWindow(d, notes.id());
  XSync(d, False);
  ASSERT_TRUE(eventually([&] {
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, notes.id(), &attributes) && attributes.map_state != IsViewable;
  }));
  // Whatever the manager did on the unmap, the root names the hidden window again.
  const long hidden = static_cast<long>(notes.id());
  XChangeProperty(d, root, active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&hidden), 1);
  XSync(d, False);
  ASSERT_EQ(active_window(d), notes.id());
  EXPECT_EQ(workspace->frontmost_app_name(), std::nullopt);
}

TEST(Frontmost, NamesARealProgram) {
  auto workspace = platform::x11::make_workspace(Mode::LongLived);
  auto xterm = ChildProcess::spawn({"xterm", "-class", "Notes", "-e", "sleep", "60"},
                                   ChildProcess::Stream::Null, ChildProcess::Stream::Null);
  ASSERT_TRUE(xterm);
  EXPECT_TRUE(eventually([&] { return workspace->frontmost_app_name() == "Notes"; }, 10s));
}

struct NoManagerCase {
  const char* name;
  // Arranges the bare server and answers what should be reported.
  std::function<std::optional<std::string>(Display*, std::vector<std::unique_ptr<TestWindow>>&,
                                           const std::string&)>
      arrange;
};

TEST(Frontmost, WithoutWindowManagerFollowsFocusThenPointer) {
  auto server = BareServer::start();
  ASSERT_TRUE(server);
  DisplayPtr control = connect(server->name());
  ASSERT_TRUE(control);
  auto workspace = platform::x11::make_workspace(Mode::LongLived, server->name());

  auto focus = [](Display* d, Window w) {
    XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
  };
  auto pointer_to = [](Display* d, int x, int y) {
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XSync(d, False);
  };
  const std::vector<NoManagerCase> cases = {
      {"focused window",
       [&](Display* d, auto& windows, const std::string& name) -> std::optional<std::string> {
         windows.push_back(std::make_unique<TestWindow>("Focused", name));
         focus(d, windows.back()->id());
         return "Focused";
       }},
      {"focused child of a named window",
       [&](Display* d, auto& windows, const std::string& name) -> std::optional<std::string> {
         windows.push_back(std::make_unique<TestWindow>("Parent", name));
         focus(d, windows.back()->child());
         return "Parent";
       }},
      {"no focus, window under the pointer",
       [&](Display* d, auto& windows, const std::string& name) -> std::optional<std::string> {
         windows.push_back(std::make_unique<TestWindow>("Pointed", name));
         focus(d, PointerRoot);
         pointer_to(d, 150, 150);
         return "Pointed";
       }},
      {"no focus, pointer over the bare root",
       [&](Display* d, auto& windows, const std::string& name) -> std::optional<std::string> {
         windows.push_back(std::make_unique<TestWindow>("Elsewhere", name));
         focus(d, PointerRoot);
         pointer_to(d, 700, 500);
         return std::nullopt;
       }},
      {"focus on a window without any WM_CLASS above it",
       [&](Display* d, auto& windows, const std::string& name) -> std::optional<std::string> {
         windows.push_back(std::make_unique<TestWindow>(std::nullopt, name));
         focus(d, windows.back()->id());
         pointer_to(d, 700, 500);
         return std::nullopt;
       }},
      {"stale manager check window is ignored",
       [&](Display* d, auto& windows, const std::string& name) -> std::optional<std::string> {
         windows.push_back(std::make_unique<TestWindow>("Stale", name));
         windows.push_back(std::make_unique<TestWindow>("Focused", name));
         // The check window does not point at itself: the manager is gone.
         const Window root = DefaultRootWindow(d);
         long check = static_cast<long>(windows[0]->child());
         long active = static_cast<long>(windows[0]->id());
         XChangeProperty(d, root, intern(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32,
                         PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
         XChangeProperty(d, root, intern(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                         reinterpret_cast<unsigned char*>(&active), 1);
         focus(d, windows[1]->id());
         return "Focused";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TestWindow>> windows;
    auto expected = c.arrange(control.get(), windows, server->name());
    EXPECT_EQ(workspace->frontmost_app_name(), expected);
  }
}

TEST(Frontmost, UnknownWhenTheDisplayCannotBeOpened) {
  auto workspace = platform::x11::make_workspace(Mode::LongLived, ":4999");
  EXPECT_EQ(workspace->frontmost_app_name(), std::nullopt);
  workspace->deactivate_self();  // nothing to do, and no crash
}

// Runs deactivate_self on a thread of its own, as paste does from a command thread.
void deactivate_from_another_thread(platform::Workspace& workspace) {
  std::async(std::launch::async, [&] { workspace.deactivate_self(); }).get();
}

TEST(DeactivateSelf, HandsTheFocusBackToTheWindowActiveBeforeOurs) {
  auto workspace = platform::x11::make_workspace(Mode::LongLived);
  DisplayPtr d = connect();
  TestWindow older("Older");
  ASSERT_TRUE(older.activate());
  TestWindow editor("Editor");
  ASSERT_TRUE(editor.activate());
  TestWindow own("Tavrin");
  ASSERT_TRUE(own.activate());

  deactivate_from_another_thread(*workspace);
  EXPECT_TRUE(eventually([&] { return active_window(d.get()) == editor.id(); }));

  // A window that was active in between has closed: the hand-back skips it.
  ASSERT_TRUE(own.activate());
  {
    TestWindow gone("Gone");
    ASSERT_TRUE(gone.activate());
    ASSERT_TRUE(own.activate());
  }
  ASSERT_TRUE(own.activate());
  deactivate_from_another_thread(*workspace);
  EXPECT_TRUE(eventually([&] { return active_window(d.get()) == editor.id(); }));
}

TEST(DeactivateSelf, LeavesTheFocusAloneWhenOursIsNotActive) {
  auto workspace = platform::x11::make_workspace(Mode::LongLived);
  DisplayPtr d = connect();
  TestWindow earlier("Earlier");
  ASSERT_TRUE(earlier.activate());
  TestWindow current("Current");
  ASSERT_TRUE(current.activate());
  workspace->deactivate_self();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(active_window(d.get()), current.id());
}

TEST(DeactivateSelf, WorksWithoutHistoryFromTheStackingOrder) {
  DisplayPtr d = connect();
  TestWindow below("Below");
  ASSERT_TRUE(below.activate());
  TestWindow own("Tavrin");
  ASSERT_TRUE(own.activate());
  // A short-lived workspace keeps no history (it starts no thread).
  auto workspace = platform::x11::make_workspace(Mode::ShortLived);
  workspace->deactivate_self();
  EXPECT_TRUE(eventually([&] { return active_window(d.get()) == below.id(); }));
}

class PasteKeystroke : public ::testing::Test {
 protected:
  void SetUp() override {
    clipboard_service_ = platform::x11::make_clipboard_service(Mode::LongLived);
    auto clipboard = clipboard_service_->open();
    ASSERT_TRUE(clipboard);
    clipboard_ = std::move(*clipboard);
    ASSERT_TRUE(clipboard_->write_text("pasted by keystroke"));
    receiver_ = tavrin_test::ReceiverWindow::start();
    ASSERT_TRUE(receiver_);
    user_ = connect();
    auto sender = platform::x11::make_key_input()->create();
    ASSERT_TRUE(sender) << sender.error();
    sender_ = std::move(*sender);
  }

  bool paste() {
    if (!sender_->press_shift()) return false;
    if (!sender_->click_insert()) {
      sender_->release_shift();
      return false;
    }
    return sender_->release_shift();
  }

  // A key as the user's keyboard would press or release it.
  void user_key(KeySym key, bool press) {
    XTestFakeKeyEvent(user_.get(), XKeysymToKeycode(user_.get(), key), press, CurrentTime);
    XSync(user_.get(), False);
  }

  bool key_is_down(KeySym key) {
    char keys[32];
    XQueryKeymap(user_.get(), keys);
    const KeyCode code = XKeysymToKeycode(user_.get(), key);
    return (keys[code / 8] >> (code % 8)) & 1;
  }

  bool receiver_shows(const std::string& text) {
    return eventually([&] { return receiver_->text() == text; }, 20s);
  }

  std::shared_ptr<platform::ClipboardService> clipboard_service_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::optional<tavrin_test::ReceiverWindow> receiver_;
  DisplayPtr user_;
  std::unique_ptr<platform::KeySender> sender_;
};

TEST_F(PasteKeystroke, ShiftInsertPastesIntoTheFocusedWindow) {
  ASSERT_TRUE(paste());
  EXPECT_TRUE(receiver_shows("pasted by keystroke"));
  EXPECT_FALSE(key_is_down(XK_Shift_L));
  EXPECT_FALSE(key_is_down(XK_Insert));
}

TEST_F(PasteKeystroke, ModifiersStillHeldAreReleasedFirst) {
  // Control and Alt of a hotkey such as Ctrl+Alt+V, still down.
  user_key(XK_Control_L, true);
  user_key(XK_Alt_L, true);
  ASSERT_TRUE(paste());
  EXPECT_TRUE(receiver_shows("pasted by keystroke"));
  EXPECT_FALSE(key_is_down(XK_Control_L));
  EXPECT_FALSE(key_is_down(XK_Alt_L));
}

TEST_F(PasteKeystroke, WaitsUntilAHeldHotkeyReleasesItsGrab) {
  // Another client's hotkey, held down: its passive grab is active.
  DisplayPtr hotkey = connect();
  const KeyCode f5 = XKeysymToKeycode(hotkey.get(), XK_F5);
  XGrabKey(hotkey.get(), f5, AnyModifier, DefaultRootWindow(hotkey.get()), False, GrabModeAsync,
           GrabModeAsync);
  XSync(hotkey.get(), False);
  user_key(XK_F5, true);
  auto release = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    DisplayPtr later = connect();
    XTestFakeKeyEvent(later.get(), f5, False, CurrentTime);
    XSync(later.get(), False);
  });
  ASSERT_TRUE(paste());
  release.get();
  EXPECT_TRUE(receiver_shows("pasted by keystroke"));

  // The hotkey client saw its own key only.
  int v_presses = 0;
  while (XPending(hotkey.get()) > 0) {
    XEvent event;
    XNextEvent(hotkey.get(), &event);
    if (event.type == KeyPress && event.xkey.keycode != f5) ++v_presses;
  }
  EXPECT_EQ(v_presses, 0);
  XUngrabKey(hotkey.get(), f5, AnyModifier, DefaultRootWindow(hotkey.get()));
  XSync(hotkey.get(), False);
}

TEST_F(PasteKeystroke, AKeyboardThatStaysGrabbedIsReportedAsNotSent) {
  DisplayPtr grabber = connect();
  ASSERT_EQ(XGrabKeyboard(grabber.get(), DefaultRootWindow(grabber.get()), False, GrabModeAsync,
                          GrabModeAsync, CurrentTime),
            GrabSuccess);
  XSync(grabber.get(), False);
  EXPECT_FALSE(sender_->press_shift());
  EXPECT_FALSE(key_is_down(XK_Shift_L));
  XUngrabKeyboard(grabber.get(), CurrentTime);
  XSync(grabber.get(), False);
  EXPECT_EQ(receiver_->text(), "");
}

TEST(KeyInput, CreateFailsWithAReasonWithoutDisplay) {
  auto sender = platform::x11::make_key_input(":4999")->create();
  ASSERT_FALSE(sender);
  EXPECT_FALSE(sender.error().empty());
}

}  // namespace
