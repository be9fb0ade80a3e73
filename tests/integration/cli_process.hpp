/*
 * Forks and execs a binary with an environment built only from the given pairs, standard input on
 * /dev/null and a chosen working directory. It then drains standard output and standard error
 * through poll until both pipes close or a deadline passes. On timeout the child is killed with
 * SIGKILL and exit_code stays -1; a failed pipe setup returns an empty Run with -1 as well.
 * Standard output can instead go to an existing file opened for writing.
 */
#pragma once
// Runs the built `tavrin` binary as a user would: chosen arguments, a chosen
// environment (nothing inherited) and working directory; collects both output
// streams and the exit code.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace cli_test {

struct Run {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1: killed or did not exit normally
};

using Env = std::vector<std::pair<std::string, std::string>>;

// `stdout_to` sends standard output to that file instead of collecting it.
inline Run run_tool(const std::string& binary, const std::vector<std::string>& args, const Env& env,
                    const std::filesystem::path& cwd, int timeout_ms = 20'000,
                    const char* stdout_to = nullptr) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes the original pipe ends at exec. The dup2 copies on descriptors 1 and 2 stay
  // open, so the child holds no extra write end that would keep EOF from arriving.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // argv, envp and the strings they point into are all built before fork, so the child allocates
  // nothing between fork and exec. env_text must outlive the execve call.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    if (stdout_to != nullptr) {
      // The file is opened without O_CREAT, so it must already exist. Exit code 125 tells this
      // case apart from a failed chdir (126) or a failed exec (127).
      const int sink = ::open(stdout_to, O_WRONLY);
      if (sink < 0) ::_exit(125);
      ::dup2(sink, 1);
    }
    ::dup2(err_pipe[1], 2);
    // If /dev/null cannot be opened, the child keeps the parent's standard input.
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, 0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Run run;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_fds = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool timed_out = false;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // The time left is recomputed on each pass; once it reaches zero the loop stops and the child
    // is marked as timed out.
    if (left <= 0) {
      timed_out = true;
      break;
    }
    // A failed poll, an interrupted one included, ends the reading without setting timed_out, so
    // the waitpid below waits for the child with no deadline.
    if (::poll(fds, 2, static_cast<int>(left)) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A descriptor set to -1 marks a closed stream; poll ignores negative descriptors. Hang-up
      // also sets revents, and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // End of file and a read error are treated alike: the stream is closed and counted off.
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // The kill only follows a timeout. waitpid then reaps the child in every case.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal, or killed after the timeout, leaves exit_code at -1.
  if (!timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace cli_test
