// The desktop application, measured in a private X session of its own:
// memory (PSS of the program and its web and network processes, per process,
// beside a bare WebKitGTK window), CPU and wake-ups while idle, time from
// launch to the last set-up line, time of a second launch (all of these
// again with the accessibility bridge on an AT-SPI bus), and the page
// bridge's round trip in the real web view.
//
// Usage: bench_app [rounds [idle seconds]]
//        (default 5 launches, 20 second launches, two windows of 60 s of
//        idling, 2000 calls)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>

#include "bench/private_session.hpp"
#include "bench/timing.hpp"
#include "platform/gtk/shell.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using bench::Clock;
namespace fs = std::filesystem;

using bench::median;
using bench::ms_since;

pid_t spawn(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

pid_t spawn(const std::string& program) {
  return spawn(std::vector<std::string>{program});
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The local time stamp ("2026-12-16 08:41:58.340") of the first log line
// containing `text`, as a system clock time.
std::optional<std::chrono::system_clock::time_point> logged_at(const fs::path& data,
                                                               std::string_view text) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "logs", ec)) {
    std::istringstream in(read_all(e.path()));
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) == std::string::npos || line.size() < 23) continue;
      std::tm tm{};
      int ms = 0;
      if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                      &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
        continue;
      tm.tm_year -= 1900;
      tm.tm_mon -= 1;
      tm.tm_isdst = -1;
      return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
             std::chrono::milliseconds(ms);
    }
  }
  return std::nullopt;
}

// When the setup step wrote its last line, as far as the setup step goes today.
std::optional<std::chrono::system_clock::time_point> setup_done(const fs::path& data) {
  if (auto t = logged_at(data, "tray ready, hotkey registered, monitor started")) return t;
  return logged_at(data, "database ready at ");
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> kids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_all(e.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      kids.push_back(std::stoi(name));
  }
  return kids;
}

// `pid` and its descendants, stopped by their ids so none lingers into the next round.
void stop(pid_t pid) {
  std::vector<pid_t> all{pid};
  for (std::size_t i = 0; i < all.size(); ++i)
    for (pid_t kid : children_of(all[i])) all.push_back(kid);
  for (pid_t p : all) ::kill(p, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  for (std::size_t i = 1; i < all.size(); ++i)
    for (int k = 0; k < 100 && ::kill(all[i], 0) == 0; ++k) std::this_thread::sleep_for(10ms);
}

// One process of a program's tree at one moment.
struct ProcSample {
  pid_t pid = 0;
  std::string name;
  long pss_kb = 0;
  long anon_kb = 0;  // its private part, whoever else maps the same libraries
  struct Thread {
    std::string name;
    double cpu_ms = 0;  // on a CPU so far
    long runs = 0;      // times it was put on a CPU: its wake-ups
  };
  std::map<std::string, Thread> threads;  // by thread id
};

// Memory only when asked: reading it walks the process's whole address space.
ProcSample sample(pid_t pid, bool with_memory) {
  ProcSample s{pid};
  s.name = read_all(fmt::format("/proc/{}/comm", pid));
  if (!s.name.empty() && s.name.back() == '\n') s.name.pop_back();
  if (with_memory) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("Pss:"))
        s.pss_kb += std::atol(line.c_str() + 4);
      else if (line.starts_with("Pss_Anon:"))
        s.anon_kb += std::atol(line.c_str() + 9);
  }
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    // schedstat: nanoseconds on a CPU, nanoseconds waiting, number of runs.
    unsigned long long on_cpu = 0, waiting = 0, runs = 0;
    std::ifstream stat(task.path() / "schedstat");
    if (!(stat >> on_cpu >> waiting >> runs)) continue;
    std::string name = read_all(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    s.threads[task.path().filename().string()] = {name, on_cpu / 1e6, static_cast<long>(runs)};
  }
  return s;
}

// `pid` and all its descendants.
std::vector<ProcSample> sample_tree(pid_t pid, bool with_memory = true) {
  std::vector<ProcSample> all{sample(pid, with_memory)};
  for (std::size_t i = 0; i < all.size(); ++i)
    for (pid_t kid : children_of(all[i].pid)) all.push_back(sample(kid, with_memory));
  return all;
}

long total_pss_kb(const std::vector<ProcSample>& tree) {
  long total = 0;
  for (const auto& p : tree) total += p.pss_kb;
  return total;
}

void print_memory(const char* what, const std::vector<ProcSample>& tree) {
  long anon = 0;
  for (const auto& p : tree) anon += p.anon_kb;
  fmt::print("memory of {} (PSS): {:.1f} MiB, anonymous {:.1f} MiB\n", what,
             total_pss_kb(tree) / 1024.0, anon / 1024.0);
  for (const auto& p : tree)
    fmt::print("  {:<20} {:>8.1f} MiB {:>8.1f} MiB anonymous\n", p.name, p.pss_kb / 1024.0,
               p.anon_kb / 1024.0);
}

// The application's tree and a bare window started beside it, sampled at the
// same moment: the libraries both map are then shared alike in both figures.
void compare_with_bare(pid_t app, const char* when) {
  const pid_t bare = spawn(TAVRIN_BARE_WEBVIEW_PATH);
  std::this_thread::sleep_for(5s);
  const auto tree = sample_tree(app);
  const auto bare_tree = sample_tree(bare);
  stop(bare);
  print_memory(when, tree);
  print_memory("a bare WebKitGTK window with one trivial page", bare_tree);
  const long floor = total_pss_kb(bare_tree);
  if (floor > 0)
    fmt::print("application against the bare window: {:.2f}x (goal at most 1.15x)\n",
               static_cast<double>(total_pss_kb(tree)) / floor);
}

// What one thread did inside the measured window.
struct ThreadUse {
  std::string name;
  ProcSample::Thread first;  // when first seen in the window (zero for one born in it)
  ProcSample::Thread last;   // when last seen
};

// One process's threads over the window, by thread id.
struct ProcessUse {
  std::string name;
  std::map<std::string, ThreadUse> threads;
};

// CPU time and wake-ups of the tree of `pid` over `seconds` of idling. The
// tree is looked at twice a second, so helper threads that start and end
// inside the window (the script engine's collector helpers, the allocator's
// scavenger) count as well; what one does in its last half second is missed.
void print_idle(pid_t pid, int seconds, std::string_view when) {
  std::map<pid_t, ProcessUse> use;
  const auto look = [&](bool at_start) {
    for (const auto& p : sample_tree(pid, false)) {
      auto& process = use[p.pid];
      if (process.name.empty()) process.name = p.name;
      for (const auto& [tid, now] : p.threads) {
        auto [it, born] = process.threads.try_emplace(tid);
        if (born) {
          it->second.name = now.name;
          if (at_start) it->second.first = now;
        }
        it->second.last = now;
      }
    }
  };
  const auto t0 = Clock::now();
  look(true);
  const auto end = t0 + std::chrono::seconds(seconds);
  for (auto next = t0 + 500ms; next <= end; next += 500ms) {
    std::this_thread::sleep_until(next);
    look(false);
  }
  double cpu = 0, runs = 0;
  fmt::print("idle over {} s {} (goal: at most 10 ms of CPU a minute, under 1 wake-up a second)\n",
             seconds, when);
  for (const auto& [_, process] : use) {
    double c = 0, w = 0;
    // The busiest threads first.
    std::vector<std::pair<double, std::string>> wakers;
    for (const auto& [tid, t] : process.threads) {
      const double thread_wakes = static_cast<double>(t.last.runs - t.first.runs) / seconds;
      c += (t.last.cpu_ms - t.first.cpu_ms) * 60.0 / seconds;
      w += thread_wakes;
      if (thread_wakes >= 0.1) wakers.emplace_back(thread_wakes, t.name);
    }
    std::sort(wakers.rbegin(), wakers.rend());
    cpu += c;
    runs += w;
    fmt::print("  {:<20} {:>8.1f} ms CPU a minute {:>7.2f} wake-ups a second\n", process.name, c,
               w);
    if (!wakers.empty()) {
      std::string line;
      for (const auto& [rate, name] : wakers) line += fmt::format(" {} {:.2f}/s", name, rate);
      fmt::print("    threads:{}\n", line);
    }
  }
  fmt::print("  {:<20} {:>8.1f} ms CPU a minute {:>7.2f} wake-ups a second\n", "all", cpu, runs);
}

// The application's tree once settled, beside a bare WebKitGTK window measured
// in the same session.
void memory_and_idle(pid_t app, int idle_seconds) {
  compare_with_bare(app, "the application with its pages and 10,000 entries");
  // The first window still holds the start-up's own late work (the first
  // update check, the script engine's collections, the web engine's first
  // checks on its hidden pages); the second is the idling of the hours after.
  print_idle(app, idle_seconds, "right after start-up");
  print_idle(app, idle_seconds, "after that");
  compare_with_bare(app,
                    fmt::format("the application after idling {} s", 2 * idle_seconds).c_str());
}

// `folder` under the session's runtime folder holds each launch's fresh data.
int process_bench(const std::string& app, const std::string& folder, int launches, int seconds,
                  int idle_seconds) {
  const fs::path root = fs::path(std::getenv("XDG_RUNTIME_DIR")) / folder;
  std::vector<double> startup;
  std::vector<double> second;
  for (int i = 0; i < launches; ++i) {
    const fs::path data_home = root / std::to_string(i);
    fs::create_directories(data_home);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    const fs::path data = data_home / "com.tavrin.app";
    if (i == launches - 1) {
      // The measured launch idles on a history of 10,000 entries.
      const std::string fill =
          fmt::format("'{}' --fill '{}' 10000", TAVRIN_BENCH_DB_PATH, data.string());
      if (std::system(fill.c_str()) != 0) fmt::print("could not fill the history\n");
    }
    // The log is written in the background: the line's own time stamp counts.
    const auto t0 = Clock::now();
    const auto wall0 = std::chrono::system_clock::now();
    const pid_t pid = spawn(app);
    std::optional<std::chrono::system_clock::time_point> done;
    while (!(done = setup_done(data)) && ms_since(t0) < 20000) std::this_thread::sleep_for(5ms);
    if (done) startup.push_back(std::chrono::duration<double, std::milli>(*done - wall0).count());
    if (i == launches - 1) {
      // Settled: pages loaded, caches warm.
      std::this_thread::sleep_for(3s);
      memory_and_idle(pid, idle_seconds);
      for (int k = 0; k < seconds; ++k) {
        const auto t1 = Clock::now();
        const pid_t again = spawn(app);
        ::waitpid(again, nullptr, 0);
        second.push_back(ms_since(t1));
      }
    }
    stop(pid);
  }
  fmt::print("launch to last set-up line: median {:.1f} ms over {} launches ({:.0f})\n",
             median(startup), launches, fmt::join(startup, ", "));
  fmt::print("second launch (hand-over and exit): median {:.1f} ms over {} launches\n",
             median(second), seconds);
  return 0;
}

bool accessibility_bus_running() {
  return std::system(
             "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
             "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
             "string:org.a11y.Bus 2>/dev/null | grep -q true") == 0;
}

// The launch and idle figures again with the accessibility bridge on, as on a
// desktop with a screen reader: an AT-SPI bus runs in the session (WebKit may
// have started one on demand already) and GTK's bridge joins it as well.
int accessibility_bench(const std::string& app, int launches, int seconds, int idle_seconds) {
  pid_t bus = -1;
  if (!accessibility_bus_running()) {
    bus =
        spawn(std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
    const auto t0 = Clock::now();
    while (bus > 0 && !accessibility_bus_running() && ms_since(t0) < 20000)
      std::this_thread::sleep_for(50ms);
  }
  if (!accessibility_bus_running()) {
    fmt::print("with the accessibility bridge: no AT-SPI bus (is at-spi2-core installed?)\n");
    if (bus > 0) stop(bus);
    return 1;
  }
  ::unsetenv("NO_AT_BRIDGE");
  ::unsetenv("GTK_A11Y");
  fmt::print("\n== with the accessibility bridge on (an AT-SPI bus runs in the session)\n");
  const int status = process_bench(app, "bench-app-a11y", launches, seconds, idle_seconds);
  if (bus > 0) stop(bus);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return status;
}

int bridge_bench(int calls) {
  auto shell = platform::gtk::make_shell();
  // As in the application: no command handled yet, every name is answered by the shell.
  shell->set_dispatcher([](platform::App&, platform::Invocation&) { return false; });
  int status = 1;
  shell->set_setup([&](platform::App& app) -> std::expected<void, std::string> {
    const auto wait = Clock::now();
    while (!platform::gtk::page_loaded(app, "main") && ms_since(wait) < 20000)
      g_main_context_iteration(nullptr, FALSE);
    for (const char* cmd : {"get_clip_count", "shell:app_version"}) {
      const std::string body = fmt::format(
          "const post = (m) => window.webkit.messageHandlers.tavrin.postMessage(m);"
          " const times = [];"
          // The page clock ticks in whole milliseconds: time batches of 20 calls.
          " for (let i = 0; i < {} / 20; i++) {{ const t = performance.now();"
          " for (let k = 0; k < 20; k++) await post({{cmd: '{}', args: {{}}}});"
          " times.push((performance.now() - t) / 20); }}"
          " times.sort((a, b) => a - b);"
          " return [times[times.length >> 1], times[Math.floor(times.length * 0.9)]];",
          calls, cmd);
      std::optional<std::expected<nlohmann::json, std::string>> result;
      platform::gtk::evaluate(app, "main", body, [&](auto r) { result = std::move(r); });
      while (!result) g_main_context_iteration(nullptr, TRUE);
      if (!*result) {
        fmt::print("bridge round trip: {}\n", result->error());
        break;
      }
      fmt::print(
          "bridge round trip ({}): median {:.3f} ms, p90 {:.3f} ms (batches of 20) over {} calls "
          "(goal < 1 ms median)\n",
          std::string_view(cmd).starts_with("shell:") ? "shell command on the main thread"
                                                      : "dispatcher on a command thread",
          (**result)[0].get<double>(), (**result)[1].get<double>(), calls);
      status = 0;
    }
    platform::gtk::quit(app);
    return {};
  });
  if (auto r = shell->run(); !r) {
    fmt::print("bridge round trip: {}\n", r.error());
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bench::enter_private_session(argc, argv, "bench_app");
  if (argc > 1 && std::string_view(argv[1]) == "--bridge")
    return bridge_bench(argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  int status = process_bench(TAVRIN_APP_PATH, "bench-app", rounds, rounds * 4, idle_seconds);
  status |= accessibility_bench(TAVRIN_APP_PATH, rounds, rounds * 4, idle_seconds);
  // The bridge runs in a process of its own: one shell per process. What is
  // printed so far goes out first, not after the child's lines.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char flag[] = "--bridge";
    char* args[] = {self.data(), flag, nullptr};
    execv(self.c_str(), args);
    _exit(1);
  }
  int child = 0;
  ::waitpid(pid, &child, 0);
  return status | (WIFEXITED(child) ? WEXITSTATUS(child) : 1);
}
