// The real tavrin_app in a private X session, in a process of its own that
// the test ends through Quit in its tray menu.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

// Last: it brings Xlib, whose macros would break the headers above.
#include "tests/integration/app_process_support.hpp"

namespace app_process_test {
namespace {

// Quit in the tray menu, clicked like a user does.
TEST(TrayQuit, QuitInTheTrayMenuEndsTheProgramPromptly) {
  const std::size_t log_from = logs().size();
  const pid_t pid = spawn({TAVRIN_APP_PATH});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually(
      [&] { return logs().find("database ready at ", log_from) != std::string::npos; }, 60s))
      << "the program did not start";
  Desktop desktop;
  std::optional<Window> icon;
  ASSERT_TRUE(eventually(
      [&] { return (icon = desktop.find("main-tray")) && desktop.viewable(*icon); }, 60s))
      << "the tray icon did not dock";
  // A tray host can still move a docked icon while it lays out its panel, so
  // a click the program never heard of is made again where the icon is now,
  // as a user would. A click it heard must open the menu.
  const auto heard = [&] {
    return logs().find("show_tray_menu invoked", log_from) != std::string::npos;
  };
  for (int click = 0; click < 3 && !heard(); ++click) {
    const auto [ix, iy] = desktop.position(*icon);
    const auto [iw, ih] = size(desktop, *icon);
    ASSERT_TRUE(xdotool(
        {"mousemove", std::to_string(ix + iw / 2), std::to_string(iy + ih / 2), "click", "3"}));
    (void)eventually(heard, 10s);
  }
  ASSERT_TRUE(heard()) << "the program heard no right click on its tray icon";
  // Shown at its first size, the menu settles once its page has measured it.
  std::optional<Window> menu;
  ASSERT_TRUE(eventually(
      [&] {
        return (menu = desktop.find("TavrinTrayMenu")) && desktop.viewable(*menu) &&
               size(desktop, *menu).second != 200;
      },
      30s))
      << "the tray menu did not open; the program's log since its start:\n"
      << logs().substr(log_from);
  const auto [mx, my] = desktop.position(*menu);
  const auto [mw, mh] = size(desktop, *menu);
  // Quit is the last row, 36 px high, above the menu's 5 px padding and border.
  const auto clicked = Clock::now();
  ASSERT_TRUE(xdotool(
      {"mousemove", std::to_string(mx + mw / 2), std::to_string(my + mh - 26), "click", "1"}));
  const auto code = wait_exit(pid, 30s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked);
  if (!code) {
    ::kill(pid, SIGKILL);
    wait_exit(pid, 5s);
  }
  ASSERT_EQ(code, 0) << "the program did not end after Quit";
  // A figure for the record (the click's own xdotool run included), not a limit.
  RecordProperty("quit_ms", static_cast<int>(took.count()));
  std::printf("quit: the process ended %lld ms after the click\n",
              static_cast<long long>(took.count()));
}

// A desktop whose panel has no system tray: the program says so and how to
// reach its window, and its icon docks once a tray host appears.
TEST(TrayHost, WithoutAHostTheStartWarnsAndTheIconDocksWhenOneAppears) {
  // A display of its own: the session's panel is a tray host.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp",
                            "-screen", "0", "1280x800x24"});
  ::close(ready[1]);
  ASSERT_GT(xvfb, 0);
  std::string number;
  pollfd wait_for{ready[0], POLLIN, 0};
  char c = 0;
  while (::poll(&wait_for, 1, 30000) == 1 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ready[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  const std::string display = ":" + number;

  const std::string session_display = std::getenv("DISPLAY");
  const std::string session_data = std::getenv("XDG_DATA_HOME");
  const std::string data = session_data + "/no-tray-host";
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const pid_t app = spawn({TAVRIN_APP_PATH});
  // The start goes on without a host, to its last line.
  const bool started =
      eventually([&] { return logs().find("tray ready") != std::string::npos; }, 60s);
  const std::string said = logs();
  ::setenv("DISPLAY", session_display.c_str(), 1);
  ::setenv("XDG_DATA_HOME", session_data.c_str(), 1);
  ASSERT_GT(app, 0);
  ASSERT_TRUE(started) << said;
  EXPECT_NE(said.find("WARN tavrin_app::tray: no system tray host"), std::string::npos) << said;
  EXPECT_NE(said.find("the show hotkey (Ctrl+Backquote) or starting tavrin_app again"),
            std::string::npos)
      << said;

  // A tray host appears: it owns the manager selection and says so to every client.
  Display* d = XOpenDisplay(display.c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  const Window host = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  XSetSelectionOwner(d, selection, host, CurrentTime);
  XEvent manager{};
  manager.xclient.type = ClientMessage;
  manager.xclient.window = root;
  manager.xclient.message_type = XInternAtom(d, "MANAGER", False);
  manager.xclient.format = 32;
  manager.xclient.data.l[0] = CurrentTime;
  manager.xclient.data.l[1] = static_cast<long>(selection);
  manager.xclient.data.l[2] = static_cast<long>(host);
  XSendEvent(d, root, False, StructureNotifyMask, &manager);
  XSync(d, False);
  // The icon asks to dock: SYSTEM_TRAY_REQUEST_DOCK (0) with its window.
  bool docked = false;
  EXPECT_TRUE(eventually([&] {
    while (!docked && XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      docked = event.type == ClientMessage && event.xclient.message_type == opcode &&
               event.xclient.data.l[1] == 0 && event.xclient.data.l[2] != 0;
    }
    return docked;
  })) << "no dock request from the tray icon";
  XCloseDisplay(d);

  ::kill(app, SIGTERM);
  if (!wait_exit(app, 10s)) {
    ::kill(app, SIGKILL);
    wait_exit(app, 5s);
  }
  ::kill(xvfb, SIGTERM);
  wait_exit(xvfb, 10s);
}

}  // namespace
}  // namespace app_process_test
