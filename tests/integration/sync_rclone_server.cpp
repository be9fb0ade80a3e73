#include "tests/integration/sync_rclone_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <vector>

extern char** environ;

namespace sync_test {

RcloneWebDav::RcloneWebDav(std::string user, std::string password) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-webdav.XXXXXX").string();
  // When this fails, temp_ stays empty and the destructor removes nothing.
  if (::mkdtemp(pattern.data()) == nullptr) return;
  temp_ = pattern;
  served_ = temp_ / "served";
  std::filesystem::create_directories(served_);
  std::filesystem::create_directories(temp_ / "cache");
  // An empty config file, passed with --config, so rclone reads none of the user's remotes.
  std::ofstream(temp_ / "rclone.conf").flush();

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin and stdout go to /dev/null; only stderr, where rclone logs, reaches the pipe.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);

  const std::string config = (temp_ / "rclone.conf").string();
  const std::string cache = (temp_ / "cache").string();
  const std::string served = served_.string();
  // User and password go through rclone's environment, not its visible command line.
  std::vector<std::string> args = {"rclone",   "serve", "webdav",      "--addr", "127.0.0.1:0",
                                   "--config", config,  "--cache-dir", cache,    served};
  // Inherited RCLONE_* variables are dropped, so only these two reach rclone, which reads them as
  // its --user and --pass flags.
  std::vector<std::string> env_text = {"RCLONE_USER=" + user, "RCLONE_PASS=" + password};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with("RCLONE_")) env_text.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, "rclone", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // Kept even when the spawn failed, so the destructor closes it.
  err_fd_ = pipe_fds[0];
  if (rc != 0) {
    pid_ = -1;
    return;
  }

  // Read until rclone names its address, then keep draining so it never blocks.
  const std::regex started(R"(WebDav Server started on \[?(http://127\.0\.0\.1:[0-9]+/))");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string seen;
  // Polls in 100 ms slices for up to 20 s, and stops at end of file.
  while (url_.empty() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{err_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    std::smatch m;
    if (std::regex_search(seen, m, started)) url_ = m[1];
  }
  // No lock is needed yet, since the drain thread has not started.
  output_ = seen;
  // Started even when no URL was found; it blocks in read and returns at end of file or on error.
  drain_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(err_fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  });
}

RcloneWebDav::~RcloneWebDav() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The pipe reaches end of file once rclone is gone.
  if (drain_.joinable()) drain_.join();
  if (err_fd_ >= 0) ::close(err_fd_);
  std::error_code ec;
  if (!temp_.empty()) std::filesystem::remove_all(temp_, ec);
}

// Returns a copy taken under the lock, because the drain thread appends concurrently.
std::string RcloneWebDav::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

}  // namespace sync_test
