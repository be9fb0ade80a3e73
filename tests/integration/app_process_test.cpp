// The real tavrin_app in a private X session: start-up, the single instance,
// and the window rules as the window manager and the user meet them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/db.hpp"
#include "tests/support/app_data.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/receiver.hpp"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using tavrin_test::read_file;
std::filesystem::path data_dir() {
  return tavrin_test::app_data_dir();
}
std::string logs() {
  return tavrin_test::app_logs();
}

// The application's processes get half a minute here, not the shared 20 s.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 30s) {
  return tavrin_test::eventually(check, limit);
}

pid_t spawn(std::vector<std::string> args, const std::string& out = "/dev/null") {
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
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<std::string> window_pos() {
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

  // The client window of class "Tavrin" titled `title`, mapped or not.
  std::optional<Window> find(const std::string& title) {
    return find_in(DefaultRootWindow(dpy_), title);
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
  std::optional<Window> find_in(Window parent, const std::string& title) {
    Window root, up, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, parent, &root, &up, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      auto cls = wm_class(children[i]);
      if (cls && cls->second == "Tavrin" && XFetchName(dpy_, children[i], &name) && name &&
          title == name)
        found = children[i];
      if (name) XFree(name);
      if (!found) found = find_in(children[i], title);
    }
    if (children) XFree(children);
    return found;
  }

  Display* dpy_;
};

class AppProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::umask(022);  // the usual one: the data folder must be private all the same
    out_ = (std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "app.out").string();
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

TEST_F(AppProcess, StartsWithHiddenWindowsOfItsOwnClassAndLogsTheSetUp) {
  const auto log = logs();
  EXPECT_NE(log.find("database ready at " + data_dir().string()), std::string::npos) << log;
  EXPECT_EQ(log.find("database init failed"), std::string::npos) << log;
  for (const char* title : {"Tavrin", "Quick List", "Sequential Paste"}) {
    SCOPED_TRACE(title);
    std::optional<Window> w;
    ASSERT_TRUE(eventually([&] { return (w = desktop.find(title)).has_value(); }));
    EXPECT_FALSE(desktop.viewable(*w));
    EXPECT_EQ(desktop.wm_class(*w), (std::pair<std::string, std::string>{"tavrin_app", "Tavrin"}));
  }
}

TEST_F(AppProcess, KeepsItsDataFolderToItsUser) {
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  EXPECT_EQ(mode(data_dir()), 0700u);
  EXPECT_EQ(mode(data_dir() / "logs"), 0700u);
  EXPECT_EQ(mode(data_dir() / "tavrin_app.db"), 0600u);
  // The database and whichever of its -wal and -shm files exist by now.
  for (const auto& e : std::filesystem::directory_iterator(data_dir()))
    if (e.path().filename().string().starts_with("tavrin_app.db"))
      EXPECT_EQ(mode(e.path()), 0600u) << e.path();
}

TEST_F(AppProcess, SecondLaunchExitsAndShowsMain) {
  const Window main = main_window();
  ASSERT_FALSE(desktop.viewable(main));
  ASSERT_EQ(window_pos(), std::nullopt);
  XWarpPointer(desktop.dpy(), 0, DefaultRootWindow(desktop.dpy()), 0, 0, 0, 0, 300, 200);
  XSync(desktop.dpy(), False);
  EXPECT_TRUE(second_launch());
  EXPECT_TRUE(eventually([&] { return desktop.viewable(main); }));
  // No saved position yet: 16 pixels right of and below the pointer.
  EXPECT_TRUE(eventually(
      [&] {
        return desktop.position(main) == std::pair{316, 216};
      },
      2s))
      << desktop.position(main).first << "," << desktop.position(main).second;
  EXPECT_TRUE(eventually([&] { return desktop.active() == main; }, 20s)) << "main has no focus";
  EXPECT_TRUE(running());
}

TEST_F(AppProcess, WindowsStayOnTopOutOfTheTaskBarWithoutDecorations) {
  const Window main = main_window();
  if (!desktop.viewable(main)) ASSERT_TRUE(second_launch());
  ASSERT_TRUE(eventually([&] { return desktop.viewable(main); }));
  auto has = [&](const char* atom) {
    auto state = desktop.atoms(main, "_NET_WM_STATE");
    return std::find(state.begin(), state.end(), atom) != state.end();
  };
  EXPECT_TRUE(eventually([&] { return has("_NET_WM_STATE_ABOVE"); }, 20s));
  EXPECT_TRUE(has("_NET_WM_STATE_SKIP_TASKBAR"));
  for (const char* title : {"Tavrin", "Quick List", "Sequential Paste"}) {
    auto w = desktop.find(title);
    ASSERT_TRUE(w.has_value()) << title;
    EXPECT_FALSE(desktop.decorated(*w)) << title;
  }
}

TEST_F(AppProcess, ClosingMainHidesItAndStoresItsPosition) {
  const Window main = main_window();
  if (!desktop.viewable(main)) ASSERT_TRUE(second_launch());
  ASSERT_TRUE(eventually([&] { return desktop.viewable(main); }));
  // Past the hold of the show, so no focus change can interfere.
  std::this_thread::sleep_for(900ms);
  const auto [x, y] = desktop.position(main);
  desktop.close(main);
  EXPECT_TRUE(eventually([&] { return !desktop.viewable(main); }));
  EXPECT_TRUE(eventually([&] {
    return window_pos() == std::to_string(x) + "," + std::to_string(y);
  })) << window_pos().value_or("(none)")
      << " != " << x << "," << y;
  EXPECT_TRUE(running());
  EXPECT_TRUE(desktop.find("Tavrin").has_value()) << "the window was destroyed";
}

TEST_F(AppProcess, FocusLossHidesMainOnlyAfterTheHoldOfItsShow) {
  const Window main = main_window();
  const Window helper = desktop.make_helper();
  ASSERT_TRUE(second_launch());
  const auto shown = Clock::now();
  ASSERT_TRUE(eventually([&] { return desktop.viewable(main); }));
  desktop.activate(helper);
  ASSERT_TRUE(eventually([&] { return desktop.active() == helper; }, 20s));
  // On a machine too busy to switch windows within the hold, only the second half is tested.
  const bool within_hold = Clock::now() - shown < 700ms;
  std::this_thread::sleep_for(1200ms);
  if (within_hold) {
    EXPECT_TRUE(desktop.viewable(main)) << "hidden within the hold";
  } else {
    std::fprintf(stderr, "note: the switch took longer than the hold; not tested\n");
    if (!desktop.viewable(main)) ASSERT_TRUE(second_launch());
    ASSERT_TRUE(eventually([&] { return desktop.viewable(main); }));
    std::this_thread::sleep_for(900ms);
  }

  desktop.activate(main);
  ASSERT_TRUE(eventually([&] { return desktop.active() == main; }, 20s));
  const auto [x, y] = desktop.position(main);
  desktop.activate(helper);
  EXPECT_TRUE(eventually([&] { return !desktop.viewable(main); }));
  EXPECT_EQ(window_pos(), std::to_string(x) + "," + std::to_string(y));
  XDestroyWindow(desktop.dpy(), helper);
  XSync(desktop.dpy(), False);
}

TEST_F(AppProcess, ShowsMainAgainAtItsSavedPosition) {
  const Window main = main_window();
  ASSERT_TRUE(eventually([&] { return !desktop.viewable(main); }));
  {
    auto conn = db::open(data_dir());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(db::set_setting(*conn, "window_pos", " 200 , 150 ").has_value());
  }
  ASSERT_TRUE(second_launch());
  ASSERT_TRUE(eventually([&] { return desktop.viewable(main); }));
  EXPECT_TRUE(eventually(
      [&] {
        return desktop.position(main) == std::pair{200, 150};
      },
      2s))
      << desktop.position(main).first << "," << desktop.position(main).second;
}

TEST_F(AppProcess, RecordsTextCopiedInAnotherProgram) {
  // Copies made while one of our own windows is in front are not recorded.
  const Window helper = desktop.make_helper();
  desktop.activate(helper);
  ASSERT_TRUE(eventually([&] { return desktop.active() == helper; }, 20s));
  const std::string text = "copied by xclip at " + std::to_string(::getpid());
  const pid_t xclip =
      spawn({"sh", "-c", "printf '%s' \"$1\" | xclip -selection clipboard", "sh", text});
  ASSERT_EQ(wait_exit(xclip, 10s), 0);
  auto recorded = [&] {
    auto conn = db::open(data_dir());
    if (!conn) return false;
    auto clips = db::fetch_clips(*conn, 10);
    if (!clips) return false;
    for (const auto& c : *clips)
      if (c.preview == text && c.clip_type == "text") return true;
    return false;
  };
  // What the desktop and the history looked like, should the copy be missed.
  const auto seen = [&] {
    std::string what = "active window " + std::to_string(desktop.active()) + " (helper " +
                       std::to_string(helper) + "); newest entries:";
    if (auto conn = db::open(data_dir()))
      if (auto clips = db::fetch_clips(*conn, 5))
        for (const auto& c : *clips) what += " [" + c.preview + " from " + c.source_app + "]";
    return what;
  };
  EXPECT_TRUE(eventually(recorded)) << seen() << "\n" << logs();
}

// The guard's names for this user and display.
std::string guard_name() {
  std::string name = "tavrin_app-" + std::to_string(::getuid()) + "-";
  for (char c : std::string(std::getenv("DISPLAY")))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

std::filesystem::path guard_socket(const std::filesystem::path& runtime_dir) {
  return runtime_dir / (guard_name() + ".sock");
}

sockaddr_un socket_address(const std::string& path, bool abstract, socklen_t& len) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return addr;
}

int connect_socket(const std::string& path, bool abstract) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len = 0;
  const sockaddr_un addr = socket_address(path, abstract, len);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs `body` in a child process of the user "nobody"; its exit code is the child's.
template <typename Body>
pid_t as_nobody(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(body());
  }
  return child;
}

// Another user holds the guard's abstract name, listening, until killed.
pid_t squat_abstract_name() {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const std::string name = guard_name();  // our user's name, taken before becoming nobody
  const pid_t child = as_nobody([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    socklen_t len = 0;
    const sockaddr_un addr = socket_address(name, true, len);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0)
      return 4;
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char c = 0;
  const bool ok = ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  if (!ok) {
    wait_exit(child, 5s);
    return -1;
  }
  return child;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!wait_exit(pid, 5s)) {
    ::kill(pid, SIGKILL);
    wait_exit(pid, 5s);
  }
}

// A launch of tavrin_app with its own data and runtime folders (so it does
// not meet the instance of the suite), or with no runtime folder at all.
struct Launch {
  std::filesystem::path root;
  bool with_runtime_dir = true;

  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path runtime() const { return root / "runtime"; }

  pid_t start(const std::string& out = "/dev/null") const {
    std::filesystem::create_directories(data());
    std::filesystem::create_directories(runtime());
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view v(*e);
      if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("XDG_RUNTIME_DIR="))
        env.emplace_back(v);
    }
    env.push_back("XDG_DATA_HOME=" + data().string());
    if (with_runtime_dir) env.push_back("XDG_RUNTIME_DIR=" + runtime().string());
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = TAVRIN_APP_PATH;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  std::string logs() const {
    std::string all;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(data() / "com.tavrin.app" / "logs", ec))
      all += read_file(e.path());
    return all;
  }

  bool ready() const { return logs().find("database ready at ") != std::string::npos; }
};

Launch fresh_launch(std::string_view name) {
  return {std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "launches" / name};
}

TEST_F(AppProcess, GuardListensInThePrivateRuntimeFolderOnly) {
  const auto socket = guard_socket(std::getenv("XDG_RUNTIME_DIR"));
  EXPECT_TRUE(std::filesystem::is_socket(socket)) << socket;
  // The abstract name, which any user could take, stays free.
  const int fd = connect_socket(guard_name(), true);
  EXPECT_LT(fd, 0) << "something answers on the abstract name";
  if (fd >= 0) ::close(fd);
}

// What a peer of another user gets from the guard: it cannot reach the guard
// at all, and main stays hidden.
TEST_F(AppProcess, SingleInstanceGuardIgnoresOtherUsers) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const Window main = main_window();
  if (desktop.viewable(main)) {
    desktop.close(main);
    ASSERT_TRUE(eventually([&] { return !desktop.viewable(main); }));
  }
  const std::string socket = guard_socket(std::getenv("XDG_RUNTIME_DIR")).string();
  const pid_t child = as_nobody([&] {
    const int fd = connect_socket(socket, false);
    if (fd < 0) return 0;
    (void)!::send(fd, "show\n", 5, MSG_NOSIGNAL);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char reply[8] = {};
    return ::read(fd, reply, sizeof reply) > 0 ? 1 : 0;
  });
  EXPECT_EQ(wait_exit(child, 10s), 0) << "the guard answered another user";
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(desktop.viewable(main));
  EXPECT_TRUE(running());
}

TEST_F(AppProcess, AnotherUserOnTheAbstractNameCannotMakeItRunTwice) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const pid_t squatter = squat_abstract_name();
  ASSERT_GT(squatter, 0);
  const Launch launch = fresh_launch("squatted");
  const pid_t first = launch.start();
  ASSERT_TRUE(eventually([&] { return launch.ready(); })) << launch.logs();
  const pid_t second = launch.start();
  const auto ended = wait_exit(second, 10s);
  EXPECT_EQ(ended, 0) << "a second launch ran beside the first";
  if (!ended) stop(second);
  stop(first);
  stop(squatter);
}

TEST_F(AppProcess, GuardWarningsReachTheLogFile) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const pid_t squatter = squat_abstract_name();
  ASSERT_GT(squatter, 0);
  Launch launch = fresh_launch("no-runtime-dir");
  launch.with_runtime_dir = false;
  const pid_t app = launch.start();
  EXPECT_TRUE(eventually([&] {
    return launch.logs().find("single instance: the guard name is held by another user") !=
           std::string::npos;
  })) << launch.logs();
  stop(app);
  stop(squatter);
}

// Local peers that connect and never speak: each is served on its own, so a
// real second launch still gets its answer at once.
TEST_F(AppProcess, SilentPeersDoNotHoldUpASecondLaunch) {
  const std::string socket = guard_socket(std::getenv("XDG_RUNTIME_DIR")).string();
  std::vector<int> silent;
  for (int i = 0; i < 12; ++i)
    if (const int fd = connect_socket(socket, false); fd >= 0) silent.push_back(fd);
  ASSERT_EQ(silent.size(), 12u);
  EXPECT_TRUE(second_launch());
  for (int fd : silent) ::close(fd);
  const Window main = main_window();
  if (desktop.viewable(main)) desktop.close(main);
  EXPECT_TRUE(running());
}

// The main page as a user drives it: the keyboard, the mouse, what reaches the
// program in front.

// xdotool with its arguments; true when it ended with 0.
bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return wait_exit(spawn(args), 10s) == 0;
}

std::pair<int, int> size(Desktop& desktop, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(desktop.dpy(), w, &a);
  return {a.width, a.height};
}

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
  ASSERT_TRUE(xdotool({"key", "ctrl+1"}));
  EXPECT_TRUE(eventually([&] { return receiver->text() == "newest entry"; }))
      << receiver->text().value_or("(no answer)") << "\n"
      << logs();
  ASSERT_TRUE(receiver->present());
  ASSERT_TRUE(xdotool({"key", "ctrl+shift+1"}));
  EXPECT_TRUE(eventually([&] { return receiver->text() == "newest entrypinned entry"; }))
      << receiver->text().value_or("(no answer)") << "\n"
      << logs();
  // The line follows the paste: the receiver can have the text first.
  EXPECT_TRUE(eventually([&] {
    return logs().find("quick paste ok: idx=0, pinned=true") != std::string::npos;
  })) << logs();
}

TEST_F(AppProcess, PagesWriteNoConsoleMessages) {
  const auto out = read_file(out_);
  EXPECT_EQ(out.find("CONSOLE"), std::string::npos) << out;
}

// Quit in the tray menu, clicked like a user does, in a process of its own
// started after the one above has ended.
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
  const auto [ix, iy] = desktop.position(*icon);
  const auto [iw, ih] = size(desktop, *icon);
  ASSERT_TRUE(xdotool(
      {"mousemove", std::to_string(ix + iw / 2), std::to_string(iy + ih / 2), "click", "3"}));
  // Shown at its first size, the menu settles once its page has measured it.
  std::optional<Window> menu;
  ASSERT_TRUE(eventually(
      [&] {
        return (menu = desktop.find("TavrinTrayMenu")) && desktop.viewable(*menu) &&
               size(desktop, *menu).second != 200;
      },
      30s))
      << "the tray menu did not open";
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
