// Global hotkeys of the real desktop application, in a private X session:
// time from the evoke hotkey's press (XTest, as xdotool sends it) to `main`
// being mapped, and from Control+Digit1 to the newest entry's text arriving
// in another program's window.
//
// Usage: bench_hotkeys [presses]   (default 30)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/private_session.hpp"
#include "bench/timing.hpp"
#include "src/db.hpp"
#include "tests/support/receiver.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/support/tavrin_window.hpp"

namespace {

using namespace std::chrono_literals;
using bench::Clock;
namespace fs = std::filesystem;

using bench::median;
using bench::ms_since;

template <class Check>
bool wait_for(Check check, std::chrono::milliseconds limit = 5s) {
  // Polls every 500 µs and runs `check` at least once; it gives false only when `check` is still
  // false after the deadline has passed, with the default limit of 5 s.
  const auto deadline = Clock::now() + limit;
  while (!check()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(500us);
  }
  return true;
}

// Joins the text of every file under `data/logs`, in directory order. A missing logs directory
// sets `ec` instead of throwing and yields an empty string, so the start-up poll just keeps
// waiting.
std::string logs(const fs::path& data) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "logs", ec)) {
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

// True only when the attributes can be read and the window is IsViewable. If the query fails, the
// window counts as not shown.
bool viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// Presses the keys in order and releases them in reverse, like a held chord. For {Control_L,
// grave} that is Control down, grave down, grave up, Control up. The flush sends all four at once,
// so the caller's clock starts at the send.
void press(Display* d, std::initializer_list<KeySym> keys) {
  for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
  XFlush(d);
}

}  // namespace

int main(int argc, char** argv) {
  bench::enter_private_session(argc, argv, "bench_hotkeys");
  // A count that is not a number or is below 1 becomes 1, since atoi gives 0 for text.
  const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / "com.tavrin.app";

  auto app =
      tavrin_test::ChildProcess::spawn({TAVRIN_APP_PATH}, tavrin_test::ChildProcess::Stream::Null,
                                       tavrin_test::ChildProcess::Stream::Null);
  // The application counts as started only once one of its logs contains "tray ready", within 30
  // s.
  if (!app || !wait_for([&] { return logs(data).find("tray ready") != std::string::npos; }, 30s)) {
    fmt::print("hotkeys: the application did not start\n");
    return 1;
  }
  Display* d = XOpenDisplay(nullptr);
  // Ignores X errors so that a failed request only makes that call fail, instead of Xlib's default
  // handler ending the bench.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  std::optional<Window> main;
  // The assignment inside the check keeps the window that was found.
  wait_for([&] { return (main = tavrin_test::find_tavrin_window(d, "Tavrin")).has_value(); });
  if (!main) {
    fmt::print("hotkeys: no main window\n");
    return 1;
  }
  std::this_thread::sleep_for(2s);  // pages loaded

  std::vector<double> shown, hidden;
  // Each round has two presses of the same chord: the first should map `main` and the second unmap
  // it. A round that times out is not recorded, so `shown` and `hidden` can hold fewer than
  // `presses` values.
  for (int i = 0; i < presses; ++i) {
    auto t0 = Clock::now();
    press(d, {XK_Control_L, XK_grave});
    if (wait_for([&] { return viewable(d, *main); })) shown.push_back(ms_since(t0));
    std::this_thread::sleep_for(100ms);
    t0 = Clock::now();
    press(d, {XK_Control_L, XK_grave});
    if (wait_for([&] { return !viewable(d, *main); })) hidden.push_back(ms_since(t0));
    std::this_thread::sleep_for(100ms);
  }
  fmt::print(
      "evoke hotkey press to main mapped: median {:.1f} ms over {} presses (goal < 200 ms)\n",
      median(shown), shown.size());
  fmt::print("evoke hotkey press to main unmapped: median {:.1f} ms over {} presses\n",
             median(hidden), hidden.size());

  // Paste rounds run only if the receiver window started; the first failure ends them.
  auto receiver = tavrin_test::ReceiverWindow::start();
  std::vector<double> pasted;
  std::string expected;
  for (int i = 0; receiver && i < presses; ++i) {
    const std::string text = fmt::format("[entry {}]", i);
    {
      // The connection lives only inside this block, so it is closed before the hotkey is pressed.
      auto conn = db::open(data);
      if (!conn ||
          !db::insert_clip(*conn, {.clip_type = "text", .text = text, .source_app = "bench"}))
        break;
    }
    // The receiver keeps every paste, so the expected text grows: after round 1 it is "[entry
    // 0][entry 1]".
    expected += text;
    if (!receiver->present()) break;
    const auto t0 = Clock::now();
    press(d, {XK_Control_L, XK_1});
    if (wait_for([&] { return receiver->text() == expected; }))
      pasted.push_back(ms_since(t0));
    else
      break;
  }
  fmt::print(
      "Control+Digit1 press to the text in the receiver: median {:.1f} ms over {} pastes "
      "(goal < 200 ms; the paste waits 150 ms itself)\n",
      median(pasted), pasted.size());
  XCloseDisplay(d);
  // Succeeds only if every show press was timed and at least one paste was; the hide timings do
  // not affect the result.
  return shown.size() == static_cast<std::size_t>(presses) && !pasted.empty() ? 0 : 1;
}
