#pragma once
// The real tavrin_app in a private X session, for the session tests that start
// it: the desktop as the tests look at it, the suite's one running instance
// (AppProcess), and the launches, waits, logs and xdotool runs around it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/db.hpp"
#include "tests/support/app_data.hpp"
#include "tests/support/eventually.hpp"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "tests/support/tavrin_window.hpp"

extern char** environ;

namespace app_process_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using tavrin_test::read_file;
inline std::filesystem::path data_dir() {
  return tavrin_test::app_data_dir();
}
inline std::string logs() {
  return tavrin_test::app_logs();
}

// The application's processes get half a minute here, not the shared 20 s.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 30s) {
  return tavrin_test::eventually(check, limit);
}

inline pid_t spawn(std::vector<std::string> args, const std::string& out = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for `pid` to end; its exit code, or nullopt when it still runs after `limit`.
inline std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

inline std::optional<std::string> window_pos() {
  auto conn = db::open(data_dir());
  if (!conn) return std::nullopt;
  return db::get_setting_str(*conn, "window_pos");
}
class Desktop {
 public:
  Desktop() : dpy_(XOpenDisplay(nullptr)) {
    // Windows come and go while the tree is walked: a vanished one is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Desktop() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* dpy() const { return dpy_; }

  std::optional<Window> find(const std::string& title) {
    return tavrin_test::find_tavrin_window(dpy_, title);
  }

  bool viewable(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a)) return false;
    return a.map_state == IsViewable;
  }

  std::pair<int, int> position(Window w) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  Window make_helper() {
    Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 50, 50, 300, 200, 0, 0, 0);
    XStoreName(dpy_, w, "helper");
    XMapWindow(dpy_, w);
    XSync(dpy_, False);
    return w;
  }

  // Asks the window manager to activate `w`, as a pager would.
  void activate(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy_, False);
  }

  Window active() {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_),
                           XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                           &type, &format, &n, &after, &data) == Success &&
        data && n == 1)
      w = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return w;
  }

  // The window's close control: WM_DELETE_WINDOW, as the window manager sends it.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &e);
    XSync(dpy_, False);
  }

  // The atom names of a window's ATOM-list property such as _NET_WM_STATE.
  std::vector<std::string> atoms(Window w, const char* property) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, property, False), 0, 64, False, XA_ATOM,
                           &type, &format, &n, &after, &data) == Success &&
        data) {
      auto* list = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < n; ++i) {
        char* name = XGetAtomName(dpy_, list[i]);
        if (name) names.emplace_back(name);
        XFree(name);
      }
    }
    if (data) XFree(data);
    return names;
  }

  // Whether the window asks for decorations (_MOTIF_WM_HINTS; none set: yes).
  bool decorated(Window w) {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    bool result = true;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, "_MOTIF_WM_HINTS", False), 0, 5, False,
                           AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
        data && n >= 3) {
      auto* hints = reinterpret_cast<unsigned long*>(data);
      if (hints[0] & 2) result = hints[2] != 0;  // MWM_HINTS_DECORATIONS
    }
    if (data) XFree(data);
    return result;
  }

  std::optional<std::pair<std::string, std::string>> wm_class(Window w) {
    XClassHint hint{};
    if (!XGetClassHint(dpy_, w, &hint)) return std::nullopt;
    std::pair<std::string, std::string> r{hint.res_name ? hint.res_name : "",
                                          hint.res_class ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return r;
  }

 private:
  Display* dpy_;
};

class AppProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::umask(022);  // the usual one: the data folder must be private all the same
    out_ = (std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "app.out").string();
    {
      // Main first shows beside the pointer: near the top left it has room to grow.
      Desktop desktop;
      XWarpPointer(desktop.dpy(), 0, DefaultRootWindow(desktop.dpy()), 0, 0, 0, 0, 100, 100);
      XSync(desktop.dpy(), False);
    }
    pid_ = spawn({TAVRIN_APP_PATH}, out_);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(eventually([] { return logs().find("database ready at ") != std::string::npos; }))
        << logs();
  }
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait_exit(pid_, 5s);
    }
  }

  // A second launch; true when it ended with 0 within the limit.
  static bool second_launch() {
    const pid_t pid = spawn({TAVRIN_APP_PATH});
    return wait_exit(pid, 10s) == 0;
  }

  bool running() { return ::kill(pid_, 0) == 0 && !wait_exit(pid_, 0ms); }

  Window main_window() {
    std::optional<Window> w;
    EXPECT_TRUE(eventually([&] { return (w = desktop.find("Tavrin")).has_value(); }));
    return w.value_or(0);
  }

  // Shows main at the pointer and waits until it has the focus.
  Window show_main() {
    const Window main = main_window();
    if (!desktop.viewable(main)) EXPECT_TRUE(second_launch());
    EXPECT_TRUE(eventually([&] { return desktop.viewable(main) && desktop.active() == main; }));
    return main;
  }

  Desktop desktop;
  static inline pid_t pid_ = -1;
  static inline std::string out_;
};
// xdotool with its arguments; true when it ended with 0.
inline bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return wait_exit(spawn(args), 10s) == 0;
}

inline std::pair<int, int> size(Desktop& desktop, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(desktop.dpy(), w, &a);
  return {a.width, a.height};
}
}  // namespace app_process_test
