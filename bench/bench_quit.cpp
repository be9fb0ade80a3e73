// Quit from the tray menu to the process gone, as a user clicks it: the
// desktop application starts in a private X session on an empty history, the
// tray icon is right-clicked, Quit is clicked in the menu, and the time from
// that click (xdotool's own run included) to the end of the process is taken.
// The figure is printed per round and as a median (goal: at most 300 ms on a
// quiet machine).
//
// Usage: bench_quit [rounds]   (default 5)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench/private_session.hpp"
#include "bench/spawn.hpp"
#include "bench/timing.hpp"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include "tests/support/tavrin_window.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using bench::Clock;
namespace fs = std::filesystem;

using bench::spawn;

bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  const pid_t pid = spawn(std::move(args));
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

template <typename Condition>
bool within(std::chrono::milliseconds limit, Condition&& done) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

std::optional<Box> viewable_box(Display* d, const std::string& title) {
  auto w = tavrin_test::find_tavrin_window(d, title);
  if (!w) return std::nullopt;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, *w, &a) || a.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, *w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return Box{x, y, a.width, a.height};
}

// One round: the time from the click on Quit to the process gone, or nothing.
std::optional<double> quit_ms(Display* d, const fs::path& home) {
  fs::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  const pid_t pid = spawn({TAVRIN_APP_PATH});
  if (pid <= 0) return std::nullopt;
  std::optional<double> took;
  std::optional<Box> icon, menu;
  // The icon docks, the page of the menu loads, then the right click opens it
  // at its measured size (its first size is the configured 200 px).
  if (within(60s, [&] { return (icon = viewable_box(d, "main-tray")).has_value(); })) {
    for (int click = 0; click < 5 && !menu; ++click) {
      icon = viewable_box(d, "main-tray").value_or(*icon);
      xdotool({"mousemove", std::to_string(icon->x + icon->w / 2),
               std::to_string(icon->y + icon->h / 2), "click", "3"});
      within(10s, [&] {
        menu = viewable_box(d, "TavrinTrayMenu");
        if (menu && menu->h == 200) menu.reset();
        return menu.has_value();
      });
    }
  }
  if (menu) {
    std::this_thread::sleep_for(500ms);  // the menu settles where it opened
    menu = viewable_box(d, "TavrinTrayMenu").value_or(*menu);
    const auto clicked = Clock::now();
    // Quit is the last row, 36 px high, above the menu's 5 px padding and border.
    xdotool({"mousemove", std::to_string(menu->x + menu->w / 2),
             std::to_string(menu->y + menu->h - 26), "click", "1"});
    int status = 0;
    if (within(10s, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
      took = bench::ms_since(clicked);
      return took;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  bench::enter_private_session(argc, argv, "bench_quit");
  ::setenv("NO_AT_BRIDGE", "1", 1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    fmt::print("no X display\n");
    return 1;
  }
  const fs::path root = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "bench-quit";
  std::vector<double> all;
  for (int i = 0; i < rounds; ++i) {
    auto took = quit_ms(d, root / std::to_string(i));
    if (!took) {
      fmt::print("round {}: the menu did not open or the program did not end\n", i + 1);
      continue;
    }
    fmt::print("round {}: {:.0f} ms\n", i + 1, *took);
    all.push_back(*took);
  }
  XCloseDisplay(d);
  if (all.empty()) return 1;
  fmt::print(
      "quit from the tray menu to the process gone: median {:.0f} ms over {} (goal at most "
      "300 ms on a quiet machine)\n",
      bench::median(all), all.size());
  return 0;
}
