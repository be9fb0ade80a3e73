// The real tavrin_app in a private X session: the single-instance guard, as a
// second launch, silent local peers and other users meet it.
#include <sys/socket.h>
#include <sys/un.h>

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Last: it brings Xlib, whose macros would break the headers above.
#include "tests/integration/app_process_support.hpp"

namespace app_process_test {
namespace {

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

}  // namespace
}  // namespace app_process_test
