// The desktop application, measured in a private X session of its own, beside
// a bare WebKitGTK window started in the same run: memory (PSS, USS and RSS of
// the program and its web and network processes, at start and settled), CPU
// and wake-ups while idle (every minute after the first 10 s, and 50–230 s
// after launch), launch to capture-ready beside the bare window's launch to
// its first painted page, a copy of a text and of a full-HD picture to stored,
// a second launch (all of these again with the accessibility bridge on an
// AT-SPI bus), and the page bridge's round trip in the real web view.
//
// Usage: bench_app [launches [idle end in seconds]] [--hog] [--timeline]
//        (default 7 launches of each, idling watched until 230 s after the
//        launch; --hog keeps one more process spinning beside the bench;
//        --timeline lists when each thread ran while idle)
// One file for one run: the measurements share its launches and samplers and
// are printed in the order main() takes them.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>

#include "bench/private_session.hpp"
#include "bench/process_tree.hpp"
#include "bench/spawn.hpp"
#include "bench/timing.hpp"
#include "kit/shared_kit/image_codec.hpp"
#include "platform/gtk/shell.hpp"
#include "src/db.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using bench::Clock;
namespace fs = std::filesystem;

using bench::median;
using bench::ms_since;
using bench::read_file;
using bench::tree_cpu_ms;

using bench::spawn;

// The local time stamp ("2026-12-16 08:41:58.340") of the first log line
// containing `text`, as a system clock time.
std::optional<std::chrono::system_clock::time_point> logged_at(const fs::path& data,
                                                               std::string_view text) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "logs", ec)) {
    std::istringstream in(read_file(e.path()));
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

// The set-up's last line: capture, hotkeys and tray are running.
std::optional<std::chrono::system_clock::time_point> capture_ready(const fs::path& data) {
  return logged_at(data, "tray ready, hotkey registered, monitor started");
}

// `pid` and its descendants, stopped by their ids so none lingers into the next round.
void stop(pid_t pid) {
  const std::vector<pid_t> all = bench::process_tree(pid);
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
  long anon_kb = 0;  // PSS of its anonymous pages
  long uss_kb = 0;   // pages no other process maps
  long rss_kb = 0;
  struct Thread {
    std::string name;
    double cpu_ms = 0;  // on a CPU so far
    long runs = 0;      // times it was put on a CPU: its wake-ups
  };
  std::map<std::string, Thread> threads;  // by thread id
};

long field_kb(const std::string& line, std::string_view name) {
  return line.starts_with(name) ? std::atol(line.c_str() + name.size()) : 0;
}

// Memory only when asked: reading it walks the process's whole address space.
ProcSample sample(pid_t pid, bool with_memory) {
  ProcSample s{pid};
  s.name = read_file(fmt::format("/proc/{}/comm", pid));
  if (!s.name.empty() && s.name.back() == '\n') s.name.pop_back();
  if (with_memory) {
    std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
    for (std::string line; std::getline(in, line);) {
      s.pss_kb += field_kb(line, "Pss:");
      s.anon_kb += field_kb(line, "Pss_Anon:");
      s.uss_kb += field_kb(line, "Private_Clean:") + field_kb(line, "Private_Dirty:");
      s.rss_kb += field_kb(line, "Rss:");
    }
  }
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    // schedstat: nanoseconds on a CPU, nanoseconds waiting, number of runs.
    unsigned long long on_cpu = 0, waiting = 0, runs = 0;
    std::ifstream stat(task.path() / "schedstat");
    if (!(stat >> on_cpu >> waiting >> runs)) continue;
    std::string name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    s.threads[task.path().filename().string()] = {name, on_cpu / 1e6, static_cast<long>(runs)};
  }
  return s;
}

// `pid` and all its descendants.
std::vector<ProcSample> sample_tree(pid_t pid, bool with_memory = true) {
  std::vector<ProcSample> all;
  for (pid_t p : bench::process_tree(pid)) all.push_back(sample(p, with_memory));
  return all;
}

struct Memory {
  double pss = 0, uss = 0, rss = 0, anon = 0;  // MiB
};

Memory total(const std::vector<ProcSample>& tree) {
  Memory m;
  for (const auto& p : tree) {
    m.pss += p.pss_kb / 1024.0;
    m.uss += p.uss_kb / 1024.0;
    m.rss += p.rss_kb / 1024.0;
    m.anon += p.anon_kb / 1024.0;
  }
  return m;
}

void print_memory(std::string_view what, const std::vector<ProcSample>& tree) {
  const Memory m = total(tree);
  fmt::print("memory of {}: PSS {:.1f} MiB, USS {:.1f} MiB, RSS {:.1f} MiB, anonymous {:.1f} MiB\n",
             what, m.pss, m.uss, m.rss, m.anon);
  for (const auto& p : tree)
    fmt::print("  {:<20} PSS {:>6.1f}  USS {:>6.1f}  RSS {:>6.1f}  anonymous {:>6.1f} MiB\n",
               p.name, p.pss_kb / 1024.0, p.uss_kb / 1024.0, p.rss_kb / 1024.0, p.anon_kb / 1024.0);
}

// A bare window started now, and the time from its start to the line it
// prints once its page has been painted (nothing when it does not paint
// within 20 s).
struct BareWindow {
  pid_t pid = -1;
  std::optional<double> painted_ms;
};

BareWindow start_bare_until_painted() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const auto t0 = Clock::now();
  BareWindow bare{spawn({TAVRIN_BARE_WEBVIEW_PATH}, fds[1])};
  ::close(fds[1]);
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  if (bare.pid > 0 && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1)
    bare.painted_ms = ms_since(t0);
  ::close(fds[0]);
  return bare;
}

// The application's tree and a bare window started beside it, sampled at the
// same moment: the libraries both map are then shared alike in both figures.
// The bare window is sampled 3 s after its page is painted: on a busy machine
// its web process may not even be up after a fixed wait from its start.
void compare_with_bare(pid_t app, std::string_view when) {
  const BareWindow bare = start_bare_until_painted();
  if (!bare.painted_ms) {
    fmt::print("memory {}: the bare window did not paint\n", when);
    if (bare.pid > 0) stop(bare.pid);
    return;
  }
  std::this_thread::sleep_for(3s);
  const auto tree = sample_tree(app);
  const auto bare_tree = sample_tree(bare.pid);
  stop(bare.pid);
  print_memory(fmt::format("the application {}", when), tree);
  print_memory("a bare WebKitGTK window with one trivial page", bare_tree);
  const Memory a = total(tree), b = total(bare_tree);
  if (b.pss > 0 && b.uss > 0 && b.rss > 0)
    fmt::print(
        "memory {}: application / bare window PSS {:.2f}x (goal at most 1.15x), "
        "USS {:.2f}x, RSS {:.2f}x\n",
        when, a.pss / b.pss, a.uss / b.uss, a.rss / b.rss);
}

// From the bare window's start to the first line it prints, which it prints
// once its page has been painted.
std::optional<double> bare_first_paint_ms() {
  const BareWindow bare = start_bare_until_painted();
  if (bare.pid > 0) stop(bare.pid);
  return bare.painted_ms;
}

// The tree's threads seen every half second, so helper threads that start and
// end between two looks (the script engine's collector helpers, the
// allocator's scavenger) count as well; what one does in its last half second
// is missed.
class IdleWatch {
 public:
  struct Look {
    double at_s;  // since the launch
    double cpu_ms;
    long runs;
  };
  struct Thread {
    std::string process, name;
    std::vector<Look> looks;
  };

  IdleWatch(pid_t pid, Clock::time_point launched, double until_s)
      : pid_(pid), launched_(launched), until_s_(until_s), worker_([this] { watch(); }) {}
  ~IdleWatch() { join(); }
  void join() {
    if (worker_.joinable()) worker_.join();
  }

  // CPU and wake-ups over [from_s, to_s] after the launch, by process.
  void print_window(double from_s, double to_s, std::string_view goal) const {
    const double seconds = to_s - from_s;
    std::map<std::string, std::pair<double, double>> by_process;  // cpu a minute, wakes a second
    std::map<std::string, std::vector<std::pair<double, std::string>>> wakers;
    for (const auto& [_, t] : threads_) {
      const Look* before = nullptr;
      const Look* last = nullptr;
      for (const auto& look : t.looks) {
        if (look.at_s <= from_s) before = &look;
        if (look.at_s <= to_s) last = &look;
      }
      if (!last || (before && before == last) || last->at_s < from_s) continue;
      const Look zero{};
      const Look& first = before ? *before : zero;  // born inside the window
      const double cpu = (last->cpu_ms - first.cpu_ms) * 60.0 / seconds;
      const double wakes = static_cast<double>(last->runs - first.runs) / seconds;
      by_process[t.process].first += cpu;
      by_process[t.process].second += wakes;
      if (wakes >= 0.05 || cpu >= 0.5)
        wakers[t.process].emplace_back(wakes,
                                       fmt::format("{} {:.2f}/s {:.1f} ms", t.name, wakes, cpu));
    }
    double cpu = 0, wakes = 0;
    for (const auto& [_, p] : by_process) {
      cpu += p.first;
      wakes += p.second;
    }
    fmt::print(
        "idle {:.0f}-{:.0f} s after launch: {:.1f} ms CPU a minute, {:.2f} wake-ups a "
        "second ({})\n",
        from_s, to_s, cpu, wakes, goal);
    for (auto& [name, p] : by_process) {
      fmt::print("  {:<20} {:>8.1f} ms CPU a minute {:>7.2f} wake-ups a second\n", name, p.first,
                 p.second);
      auto& list = wakers[name];
      std::sort(list.rbegin(), list.rend());
      if (!list.empty()) {
        std::vector<std::string> text;
        for (const auto& [_, t] : list) text.push_back(t);
        fmt::print("    threads: {}\n", fmt::join(text, ", "));
      }
    }
  }

  // When each thread that ran inside [from_s, to_s] was put on a CPU, to the
  // half second: which work runs when.
  void print_timeline(double from_s, double to_s) const {
    for (const auto& [id, t] : threads_) {
      std::vector<std::string> at;
      for (std::size_t i = 1; i < t.looks.size(); ++i) {
        const auto &a = t.looks[i - 1], &b = t.looks[i];
        if (b.at_s < from_s || b.at_s > to_s || b.runs == a.runs) continue;
        at.push_back(
            fmt::format("{:.1f}s:{}/{:.1f}ms", b.at_s, b.runs - a.runs, b.cpu_ms - a.cpu_ms));
      }
      if (!at.empty()) fmt::print("  {} {} {}: {}\n", t.process, id, t.name, fmt::join(at, " "));
    }
  }

 private:
  void watch() {
    for (auto next = Clock::now();; next += 500ms) {
      std::this_thread::sleep_until(next);
      const double at = std::chrono::duration<double>(Clock::now() - launched_).count();
      for (const auto& p : sample_tree(pid_, false)) {
        for (const auto& [tid, now] : p.threads) {
          auto& t = threads_[fmt::format("{}/{}", p.pid, tid)];
          if (t.name.empty()) t = {p.name, tid == std::to_string(p.pid) ? "(main)" : now.name, {}};
          t.looks.push_back({at, now.cpu_ms, now.runs});
        }
      }
      if (at >= until_s_) return;
    }
  }

  pid_t pid_;
  Clock::time_point launched_;
  double until_s_;
  std::map<std::string, Thread> threads_;  // by process and thread id; read after join()
  std::thread worker_;
};

std::string spread(const std::vector<double>& v) {
  if (v.empty()) return "no samples";
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return fmt::format("median {:.0f} ms, {:.0f}–{:.0f} over {}", median(v), *lo, *hi, v.size());
}

// From the application's start to its capture-ready line, or nothing after 20 s.
std::optional<double> app_ready_ms(const std::string& app, pid_t& pid, const fs::path& data) {
  const auto t0 = Clock::now();
  const auto wall0 = std::chrono::system_clock::now();
  pid = spawn({app});
  std::optional<std::chrono::system_clock::time_point> done;
  while (!(done = capture_ready(data)) && ms_since(t0) < 20000) std::this_thread::sleep_for(5ms);
  if (!done) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*done - wall0).count();
}

void use_data_home(const fs::path& home) {
  fs::create_directories(home);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
}

// Launches of a bare window and of the application on an empty history, in turns.
void launches(const std::string& app, const fs::path& root, int rounds) {
  std::vector<double> bare, ours;
  for (int i = 0; i < rounds; ++i) {
    if (auto t = bare_first_paint_ms()) bare.push_back(*t);
    use_data_home(root / fmt::format("launch-{}", i));
    pid_t pid = -1;
    if (auto t = app_ready_ms(app, pid, root / fmt::format("launch-{}", i) / "com.tavrin.app"))
      ours.push_back(*t);
    if (pid > 0) stop(pid);
  }
  fmt::print("launch of a bare WebKitGTK window to its first painted page: {}\n", spread(bare));
  fmt::print("launch of the application to capture-ready: {}\n", spread(ours));
  if (!bare.empty() && !ours.empty())
    fmt::print(
        "launch to capture-ready: {:.2f}x the bare window's launch to first paint "
        "(goal at most 0.9x)\n",
        median(ours) / median(bare));
}

// Photo-like pixels: smooth ramps with noise, as camera pictures compress.
image_codec::RgbaImage photo_like(std::size_t w, std::size_t h, std::uint32_t seed) {
  image_codec::RgbaImage img{
      .width = w, .height = h, .pixels = std::vector<std::uint8_t>(w * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    seed = seed * 1664525u + 1013904223u;
    const std::size_t x = (i / 4) % w, y = (i / 4) / w;
    img.pixels[i] = static_cast<std::uint8_t>(x + (seed >> 29));
    img.pixels[i + 1] = static_cast<std::uint8_t>(y + (seed >> 28));
    img.pixels[i + 2] = static_cast<std::uint8_t>((x + y) / 8);
    img.pixels[i + 3] = 255;
  }
  return img;
}

// Copies made with xclip into the running application: from the copy to the
// entry in its history, and the CPU the application's tree spent on it (up to
// half a second after it was stored, so the work that follows the row counts).
void copies_to_stored(pid_t app, const fs::path& data, const fs::path& work) {
  auto conn = db::open(data);
  if (!conn) {
    fmt::print("copy to stored: the history does not open\n");
    return;
  }
  const auto newest = [&]() -> std::int64_t {
    auto clip = db::fetch_nth(*conn, 0, false);
    return clip && *clip ? (*clip)->id : 0;
  };
  const auto copy = [&](const fs::path& file, const char* target, std::vector<double>& wall,
                        std::vector<double>& cpu) {
    const std::int64_t before = newest();
    const double cpu0 = tree_cpu_ms(app);
    const auto t0 = Clock::now();
    std::vector<std::string> argv{"xclip", "-selection", "clipboard"};
    if (target) argv.insert(argv.end(), {"-t", target});
    argv.insert(argv.end(), {"-i", file.string()});
    const pid_t xclip = spawn(argv);
    ::waitpid(xclip, nullptr, 0);  // returns once its server owns the clipboard
    while (newest() == before && ms_since(t0) < 10000) std::this_thread::sleep_for(1ms);
    if (newest() == before) return;
    wall.push_back(ms_since(t0));
    std::this_thread::sleep_for(500ms);
    cpu.push_back(tree_cpu_ms(app) - cpu0);
  };
  std::vector<double> text_wall, text_cpu, picture_wall, picture_cpu;
  for (int i = 0; i < 9; ++i) {
    const auto file = work / "copy.txt";
    std::ofstream(file) << fmt::format("a text copied by the bench, number {}", i);
    copy(file, nullptr, text_wall, text_cpu);
  }
  for (int i = 0; i < 7; ++i) {
    const auto png = image_codec::encode_png(photo_like(1920, 1080, 12345 + i));
    if (!png) break;
    const auto file = work / "copy.png";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    copy(file, "image/png", picture_wall, picture_cpu);
  }
  fmt::print("text copy to stored: {} wall, CPU median {:.1f} ms\n", spread(text_wall),
             median(text_cpu));
  fmt::print(
      "full-HD picture copy to stored: {} wall (goal at most 300 ms), CPU median {:.1f} ms "
      "(goal at most 200 ms)\n",
      spread(picture_wall), median(picture_cpu));
}

// `folder` under the session's runtime folder holds each launch's fresh data.
int process_bench(const std::string& app, const std::string& folder, int rounds, double idle_end_s,
                  bool timeline) {
  const fs::path root = fs::path(std::getenv("XDG_RUNTIME_DIR")) / folder;
  launches(app, root, rounds);

  // The measured launch idles on a history of 10,000 entries.
  const fs::path home = root / "measured";
  use_data_home(home);
  const fs::path data = home / "com.tavrin.app";
  const std::string fill =
      fmt::format("'{}' --fill '{}' 10000", TAVRIN_BENCH_DB_PATH, data.string());
  if (std::system(fill.c_str()) != 0) fmt::print("could not fill the history\n");
  const auto launched = Clock::now();
  pid_t pid = -1;
  const auto ready = app_ready_ms(app, pid, data);
  if (!ready) {
    fmt::print("the application did not get ready\n");
    if (pid > 0) stop(pid);
    return 1;
  }
  fmt::print("launch on 10,000 entries to capture-ready: {:.0f} ms\n", *ready);
  IdleWatch idle(pid, launched, idle_end_s);
  std::this_thread::sleep_for(3s);
  compare_with_bare(pid, "at start, with its pages and 10,000 entries");
  idle.join();
  // After the idling, so the bare window's start wakes nothing inside a window.
  compare_with_bare(pid, fmt::format("settled, {:.0f} s after launch", idle_end_s));
  for (double from = 10; from + 60 <= idle_end_s; from += 60)
    idle.print_window(from, from + 60, "goal at most 10 ms a minute, under 1 wake-up a second");
  idle.print_window(std::min(50.0, idle_end_s - 1), idle_end_s, "goal at most 5 ms a minute");
  if (timeline) {
    fmt::print("threads on a CPU while idle (time after launch: runs/CPU):\n");
    idle.print_timeline(3, idle_end_s);
  }

  copies_to_stored(pid, data, root);
  std::vector<double> second;
  for (int k = 0; k < rounds; ++k) {
    const auto t1 = Clock::now();
    const pid_t again = spawn({app});
    ::waitpid(again, nullptr, 0);
    second.push_back(ms_since(t1));
  }
  stop(pid);
  fmt::print("second launch (hand-over and exit): {}\n", spread(second));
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
int accessibility_bench(const std::string& app, int rounds, double idle_end_s, bool timeline) {
  pid_t bus = -1;
  if (!accessibility_bus_running()) {
    bus = spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"});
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
  const int status = process_bench(app, "bench-app-a11y", rounds, idle_end_s, timeline);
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
  // The accessibility bridge's own cost is measured apart: here neither the
  // application nor the bare window starts it.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::string_view(argv[1]) == "--bridge")
    return bridge_bench(argc > 2 ? std::max(10, std::atoi(argv[2])) : 2000);
  std::vector<std::string_view> numbers;
  bool hog = false, timeline = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--hog")
      hog = true;
    else if (std::string_view(argv[i]) == "--timeline")
      timeline = true;
    else
      numbers.push_back(argv[i]);
  }
  const int rounds = numbers.size() > 0 ? std::max(1, std::atoi(numbers[0].data())) : 7;
  const double idle_end = numbers.size() > 1 ? std::max(20, std::atoi(numbers[1].data())) : 230;
  pid_t spinner = -1;
  if (hog) {
    spinner = fork();
    if (spinner == 0) {
      [[maybe_unused]] volatile int sink = 0;
      while (true) sink = 1;
    }
    fmt::print("with one more process spinning on a CPU beside the bench\n");
  }
  int status = process_bench(TAVRIN_APP_PATH, "bench-app", rounds, idle_end, timeline);
  status |= accessibility_bench(TAVRIN_APP_PATH, rounds, idle_end, timeline);
  if (spinner > 0) {
    ::kill(spinner, SIGKILL);
    ::waitpid(spinner, nullptr, 0);
  }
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
