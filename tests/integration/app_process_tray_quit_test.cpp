// The real tavrin_app in a private X session, in a process of its own that
// the test ends through Quit in its tray menu.
#include <chrono>
#include <cstdio>
#include <optional>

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

}  // namespace
}  // namespace app_process_test
