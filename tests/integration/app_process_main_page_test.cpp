// The real tavrin_app in a private X session: the main page as a user drives
// it, the keyboard, the mouse, what reaches the program in front, and the
// hotkeys.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/receiver.hpp"

// Last: it brings Xlib, whose macros would break the headers above.
#include "tests/integration/app_process_support.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/terminal_reader.hpp"

namespace app_process_test {
namespace {

// Presses the left button at (x, y), moves by (dx, dy) and releases it.
bool drag(int x, int y, int dx, int dy) {
  return xdotool({"mousemove",
                  std::to_string(x),
                  std::to_string(y),
                  "sleep",
                  "0.2",
                  "mousedown",
                  "1",
                  "sleep",
                  "0.3",
                  "mousemove",
                  std::to_string(x + dx / 2),
                  std::to_string(y + dy / 2),
                  "sleep",
                  "0.2",
                  "mousemove",
                  std::to_string(x + dx),
                  std::to_string(y + dy),
                  "sleep",
                  "0.3",
                  "mouseup",
                  "1"});
}

void add_entry(const std::string& text) {
  auto conn = db::open(data_dir());
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(db::insert_clip(*conn, {.clip_type = "text", .text = text, .source_app = "Editor"})
                  .has_value());
}

TEST_F(AppProcess, MainPageQueryAndEnterPasteTheEntryIntoTheProgramInFront) {
  auto receiver = tavrin_test::ReceiverWindow::start("Notes");
  ASSERT_TRUE(receiver.has_value());
  ASSERT_TRUE(receiver->present());
  // Copied while another program is in front, before the list was opened.
  const std::string copied = "copied in another program " + std::to_string(::getpid());
  const pid_t xclip =
      spawn({"sh", "-c", "printf '%s' \"$1\" | xclip -selection clipboard", "sh", copied});
  ASSERT_EQ(wait_exit(xclip, 10s), 0);
  ASSERT_TRUE(eventually([&] {
    auto conn = db::open(data_dir());
    auto clips = conn ? db::fetch_clips(*conn, 5) : decltype(db::fetch_clips(*conn, 5)){};
    return clips && !clips->empty() && clips->front().preview == copied;
  }));

  const Window main = show_main();
  // Written into the history while the list is open: only the count poll can bring it.
  const std::string arrived = "arrived while the list was open " + std::to_string(::getpid());
  add_entry(arrived);
  // Two rounds of the 2-second poll, for a machine under load.
  std::this_thread::sleep_for(4500ms);
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+a"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "while the list"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  EXPECT_TRUE(eventually([&] { return !desktop.viewable(main); })) << "main did not hide";
  EXPECT_TRUE(eventually([&] { return receiver->text() == arrived; }))
      << receiver->text().value_or("");

  ASSERT_TRUE(receiver->present());
  show_main();
  // The query is kept while hidden: replace it.
  ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+a"}));
  ASSERT_TRUE(xdotool({"type", "--delay", "30", "another program"}));
  ASSERT_TRUE(xdotool({"key", "Return"}));
  EXPECT_TRUE(eventually([&] { return receiver->text() == arrived + copied; }))
      << receiver->text().value_or("");
}

TEST_F(AppProcess, MainPageEdgesResizeDownToTheMinimumAndItsCloseButtonSavesThePosition) {
  const Window main = show_main();
  // Past the hold of the show; the drags below are the window manager's.
  std::this_thread::sleep_for(900ms);
  const auto [x, y] = desktop.position(main);
  const auto [w, h] = size(desktop, main);
  ASSERT_TRUE(drag(x + w - 2, y + h - 2, 120, 80));
  EXPECT_TRUE(eventually(
      [&] {
        return size(desktop, main) == std::pair{w + 120, h + 80};
      },
      3s))
      << size(desktop, main).first << "x" << size(desktop, main).second;
  const auto [w2, h2] = size(desktop, main);
  ASSERT_TRUE(drag(x + w2 - 2, y + h2 - 2, -700, -700));
  EXPECT_TRUE(eventually(
      [&] {
        return size(desktop, main) == std::pair{640, 400};
      },
      3s))
      << size(desktop, main).first << "x" << size(desktop, main).second;
  ASSERT_TRUE(desktop.viewable(main)) << "a drag hid main";

  const auto [cx, cy] = desktop.position(main);
  const auto [cw, ch] = size(desktop, main);
  (void)ch;
  // The header's last button, at its right end.
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(cx + cw - 20), std::to_string(cy + 17), "sleep",
                       "0.2", "click", "1"}));
  EXPECT_TRUE(eventually([&] { return !desktop.viewable(main); }));
  EXPECT_EQ(window_pos(), std::to_string(cx) + "," + std::to_string(cy));
  EXPECT_TRUE(running());
}

TEST_F(AppProcess, EvokeHotkeyShowsAndHidesMain) {
  const Window main = main_window();
  if (desktop.viewable(main)) {
    desktop.close(main);
    ASSERT_TRUE(eventually([&] { return !desktop.viewable(main); }));
  }
  ASSERT_TRUE(xdotool({"key", "ctrl+grave"}));
  ASSERT_TRUE(eventually([&] { return desktop.viewable(main); })) << logs();
  ASSERT_TRUE(eventually([&] { return desktop.active() == main; }, 20s)) << "main has no focus";
  // Past the hold of the show: the grab's own focus change must not count as a focus loss.
  std::this_thread::sleep_for(900ms);
  ASSERT_TRUE(xdotool({"key", "ctrl+grave"}));
  EXPECT_TRUE(eventually([&] { return !desktop.viewable(main); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(desktop.viewable(main)) << "shown again by the same press";
}

TEST_F(AppProcess, AKeyGrabOfAnotherProgramIsNoFocusLoss) {
  Display* d = desktop.dpy();
  const KeyCode f9 = XKeysymToKeycode(d, XK_F9);
  XGrabKey(d, f9, ControlMask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  const Window main = main_window();
  if (!desktop.viewable(main)) {
    ASSERT_TRUE(second_launch());
  }
  ASSERT_TRUE(eventually([&] { return desktop.active() == main; }, 20s)) << "main has no focus";
  std::this_thread::sleep_for(900ms);  // past the hold of the show
  ASSERT_TRUE(xdotool({"key", "ctrl+F9"}));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(desktop.viewable(main)) << "hidden by the other program's key grab";
  XUngrabKey(d, f9, ControlMask, DefaultRootWindow(d));
  XSync(d, False);
}

TEST_F(AppProcess, DigitHotkeysPasteTheNewestEntriesIntoTheFrontWindow) {
  {
    auto conn = db::open(data_dir());
    ASSERT_TRUE(conn.has_value());
    auto pinned =
        db::insert_clip(*conn, {.clip_type = "text", .text = "pinned entry", .source_app = "test"});
    ASSERT_TRUE(pinned.has_value());
    ASSERT_TRUE(db::set_pinned(*conn, *pinned, true).has_value());
    for (const char* text : {"older entry", "newest entry"}) {
      std::this_thread::sleep_for(5ms);  // distinct creation times
      ASSERT_TRUE(db::insert_clip(*conn, {.clip_type = "text", .text = text, .source_app = "test"})
                      .has_value());
    }
  }
  auto receiver = tavrin_test::ReceiverWindow::start();
  ASSERT_TRUE(receiver.has_value());
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+1"}));
  EXPECT_TRUE(eventually([&] { return receiver->text() == "newest entry"; }))
      << receiver->text().value_or("(no answer)") << "\n"
      << logs();
  ASSERT_TRUE(receiver->present());
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+shift+1"}));
  EXPECT_TRUE(eventually([&] { return receiver->text() == "newest entrypinned entry"; }))
      << receiver->text().value_or("(no answer)") << "\n"
      << logs();
  // The line follows the paste: the receiver can have the text first.
  EXPECT_TRUE(eventually([&] {
    return logs().find("quick paste ok: idx=0, pinned=true") != std::string::npos;
  })) << logs();
}

TEST_F(AppProcess, ADigitHotkeyPastesIntoATerminal) {
  add_entry("terminal entry");
  test_support::TempDir here;
  tavrin_test::TerminalReader xterm({"xterm", "-e"}, here.path(),
                                    std::string("terminal entry").size());
  ASSERT_TRUE(xterm.in_front());
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+1"}));
  EXPECT_TRUE(eventually([&] { return xterm.arrived() == "terminal entry"; }))
      << xterm.arrived().value_or("(nothing)") << "\n"
      << logs();
}

// Firefox opens its menu bar when Alt goes up with no other key since it went
// down, and the menu then takes the paste key. The user here still holds
// Control and Alt when the paste goes out, so the paste itself releases them
// first: that must not count as such a lone Alt.
TEST_F(AppProcess, ADigitHotkeyStillHeldPastesIntoFirefox) {
  if (std::system("command -v firefox-esr >/dev/null") != 0)
    GTEST_SKIP() << "firefox-esr is not installed";
  add_entry("firefox entry");
  test_support::TempDir here;
  const auto page = here.path() / "page.html";
  std::ofstream(page) << "<!doctype html><title>paste here</title><textarea autofocus "
                         "oninput=\"document.title='got '+this.value\"></textarea>";
  std::filesystem::create_directories(here.path() / "profile");
  auto firefox = tavrin_test::ChildProcess::spawn(
      {"firefox-esr", "--no-remote", "--new-instance", "--profile",
       (here.path() / "profile").string(), "file://" + page.string()},
      tavrin_test::ChildProcess::Stream::Null, tavrin_test::ChildProcess::Stream::Null);
  ASSERT_TRUE(firefox);
  auto title = [](const std::string& window) {
    auto child = tavrin_test::ChildProcess::spawn({"xdotool", "getwindowname", window},
                                                  tavrin_test::ChildProcess::Stream::Null);
    if (!child) return std::string();
    auto out = child->read_to_end(10s);
    child->wait_exit(10s);
    return out.value_or("");
  };
  std::string window;
  ASSERT_TRUE(eventually(
      [&] {
        auto child = tavrin_test::ChildProcess::spawn(
            {"xdotool", "search", "--onlyvisible", "--name", "^paste here"},
            tavrin_test::ChildProcess::Stream::Null);
        if (!child) return false;
        window = child->read_to_end(10s).value_or("");
        child->wait_exit(10s);
        window = window.substr(0, window.find('\n'));
        return !window.empty();
      },
      90s));
  ASSERT_TRUE(eventually([&] {
    return xdotool({"windowactivate", "--sync", window}) && desktop.active() == std::stoul(window);
  }));
  ASSERT_TRUE(xdotool({"keydown", "ctrl+alt"}));
  ASSERT_TRUE(xdotool({"key", "1"}));
  EXPECT_TRUE(eventually([&] { return title(window).starts_with("got firefox entry"); }))
      << title(window) << "\n"
      << logs();
  ASSERT_TRUE(xdotool({"keyup", "ctrl+alt"}));
}

// With the defaults running, Control+Q and Control+1 are free for the
// programs' own shortcuts: another client grabs them and receives them.
TEST_F(AppProcess, ControlQAndControlDigitsStayWithOtherPrograms) {
  main_window();  // the program is up and its hotkeys are registered
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  static bool refused = false;
  refused = false;
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) refused = true;
    return 0;
  });
  const Window root = DefaultRootWindow(d);
  const KeyCode q = XKeysymToKeycode(d, XK_q);
  const KeyCode one = XKeysymToKeycode(d, XK_1);
  for (KeyCode key : {q, one})
    XGrabKey(d, key, ControlMask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  XSetErrorHandler(previous);
  EXPECT_FALSE(refused) << "Tavrin holds Control+Q or Control+1";
  ASSERT_TRUE(xdotool({"key", "ctrl+q", "ctrl+1"}));
  std::vector<KeyCode> received;
  EXPECT_TRUE(eventually([&] {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == KeyPress && (event.xkey.state & ControlMask))
        received.push_back(event.xkey.keycode);
    }
    return received.size() >= 2;
  }));
  EXPECT_EQ(received, (std::vector<KeyCode>{q, one}));
  for (KeyCode key : {q, one}) XUngrabKey(d, key, ControlMask, root);
  XCloseDisplay(d);
}

TEST_F(AppProcess, PagesWriteNoConsoleMessages) {
  const auto out = read_file(out_);
  EXPECT_EQ(out.find("CONSOLE"), std::string::npos) << out;
}

}  // namespace
}  // namespace app_process_test
