#pragma once
// Helpers of the logging tests: a private temporary folder, file reading, and
// running a piece of code in a child process (logging::init is once a process).

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kit/shared_kit/logging_internal.hpp"
#include "tests/support/temp_dir.hpp"

namespace logging_test {

using test_support::TempDir;

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::chrono::sys_days utc_today() {
  return logging::detail::utc_day(std::chrono::system_clock::now());
}

struct ChildResult {
  int status = -1;  // as waitpid reports it
  std::string err;  // what the child wrote to standard error
};

// Runs `body` in a forked child whose standard error is captured; the child
// waits for the log writer before it exits.
inline ChildResult run_in_child(const std::function<void()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    body();
    (void)logging::detail::drain(std::chrono::milliseconds{5000});
    std::fflush(stderr);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof(buf))) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

}  // namespace logging_test
