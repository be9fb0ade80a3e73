#pragma once
// Test helpers for programs run by tests inside the private X session: a child
// process with pipes, stopped by its own pid, and the GTK receiver window
// (tests/support/receiver.c) that shows what a paste typed.
//
// A test using ReceiverWindow links the CMake target tavrin_test_receiver,
// which builds the receiver and tells this header where it is.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tavrin_test {

class ChildProcess {
 public:
  enum class Stream { Pipe, Null };

  // Starts argv[0] (searched in PATH); stderr goes to /dev/null unless asked.
  static std::optional<ChildProcess> spawn(const std::vector<std::string>& argv,
                                           Stream in = Stream::Pipe, Stream out = Stream::Pipe,
                                           bool keep_stderr = false) {
    static const bool sigpipe_ignored = [] {
      signal(SIGPIPE, SIG_IGN);
      return true;
    }();
    (void)sigpipe_ignored;
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    if (in == Stream::Pipe && pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
    if (out == Stream::Pipe && pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in == Stream::Pipe)
      posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out == Stream::Pipe)
      posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (!keep_stderr)
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    if (rc != 0) {
      if (in_pipe[1] >= 0) close(in_pipe[1]);
      if (out_pipe[0] >= 0) close(out_pipe[0]);
      return std::nullopt;
    }
    ChildProcess child;
    child.pid_ = pid;
    child.in_ = in_pipe[1];
    child.out_ = out_pipe[0];
    return child;
  }

  ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      stop();
      pid_ = std::exchange(other.pid_, -1);
      in_ = std::exchange(other.in_, -1);
      out_ = std::exchange(other.out_, -1);
      buffer_ = std::move(other.buffer_);
      eof_ = other.eof_;
      status_ = other.status_;
    }
    return *this;
  }
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }

  bool write_stdin(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = write(in_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // One line of standard output without its line break; nullopt on time-out or end.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // Everything until standard output closes; nullopt on time-out.
  std::optional<std::string> read_to_end(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!eof_) {
      if (!fill(deadline) && !eof_) return std::nullopt;
    }
    return std::exchange(buffer_, {});
  }

  // The exit code (128 + signal number when killed); nullopt while still running.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (status_) return status_;
      if (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return status_;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Ends the child (SIGTERM, then SIGKILL) and reaps it.
  void stop() {
    close_stdin();
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGTERM);
      if (!wait_exit(std::chrono::milliseconds(2000))) {
        kill(pid_, SIGKILL);
        wait_exit(std::chrono::milliseconds(2000));
      }
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    pid_ = -1;
  }

 private:
  ChildProcess() = default;

  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (out_ < 0 || eof_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[65536];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool eof_ = false;
  std::string buffer_;
  std::optional<int> status_;
};

#ifdef TAVRIN_RECEIVER_PATH
// The receiver window, started and focused.
class ReceiverWindow {
 public:
  static std::optional<ReceiverWindow> start(const std::string& window_class = "Receiver") {
    auto child = ChildProcess::spawn({TAVRIN_RECEIVER_PATH, "--class", window_class});
    if (!child) return std::nullopt;
    auto line = child->read_line(std::chrono::seconds(15));
    if (line != "ready") return std::nullopt;
    return ReceiverWindow(std::move(*child));
  }

  // The field's content (line breaks as \n).
  std::optional<std::string> text() {
    if (!process_.write_stdin("text\n")) return std::nullopt;
    return process_.read_line(std::chrono::seconds(5));
  }

  // Brings the window to the front again; true once it has the focus.
  bool present() {
    if (!process_.write_stdin("present\n")) return false;
    return process_.read_line(std::chrono::seconds(5)) == "ready";
  }

  pid_t pid() const { return process_.pid(); }

 private:
  explicit ReceiverWindow(ChildProcess process) : process_(std::move(process)) {}
  ChildProcess process_;
};
#endif

}  // namespace tavrin_test
