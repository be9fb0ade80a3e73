// Page commands of the running application on large histories, in a private X
// session of their own: `get_clips` with limit 10,000 on 10,000 entries and
// `search_clips_cmd` on 100,000 entries, each timed from the page's call to
// its parsed answer through the real bridge (and the page's parsing alone),
// beside the command and the store query plus the JSON writing alone in this
// process.
//
// Usage: bench_commands [rounds]   (default 30)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/private_session.hpp"
#include "bench/process_tree.hpp"
#include "platform/gtk/shell.hpp"
#include "platform/services.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/commands/answer.hpp"
#include "src/commands/history.hpp"
#include "src/db.hpp"
#include "src/lib.hpp"
#include "tests/support/page_calls.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kRareWord = "quizzaciousness";  // in 3 entries of each generated fill

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Appends `entries` generated entries to the history in `dir`.
bool fill(const fs::path& dir, int entries) {
  const auto cmd = fmt::format("'{}' --fill '{}' {}", TAVRIN_BENCH_DB_PATH, dir.string(), entries);
  return std::system(cmd.c_str()) == 0;
}

// The median time of the store query and the writing of its answer as JSON text.
template <typename Query>
double in_process(const fs::path& dir, int rounds, Query query) {
  auto conn = db::open(dir);
  if (!conn) return -1;
  std::vector<double> samples;
  for (int i = 0; i <= rounds; ++i) {
    const auto start = Clock::now();
    auto clips = query(*conn);
    if (!clips) return -1;
    const auto text = nlohmann::ordered_json(*clips).dump();
    if (i > 0)
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median(samples);
}

// Medians of the page's calls, one warm-up call first: from the call to its
// parsed answer, and of that the page's own parsing of the answer's text.
struct BridgeTimes {
  double call = -1;
  double parse = -1;
  double cpu = -1;  // a call's mean CPU in this process and its web and network processes
};

// This process's CPU so far, all its threads: what a call in-process costs
// on a busy machine, where its wall time waits for a CPU.
double process_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

BridgeTimes through_bridge(platform::App& app, const std::string& cmd, const nlohmann::json& args,
                           int rounds) {
  const nlohmann::json message = {{"cmd", cmd}, {"args", args}};
  const auto body = fmt::format(
      "const post = () => window.webkit.messageHandlers.tavrin.postMessage({});"
      " const first = JSON.parse(await post()); if (!('ok' in first)) return first;"
      " const calls = [], parses = [];"
      " for (let i = 0; i < {}; i++) {{ const t = performance.now(); const text = await post();"
      " const got = performance.now(); JSON.parse(text); const done = performance.now();"
      " calls.push(done - t); parses.push(done - got); }}"
      " const median = (v) => v.sort((a, b) => a - b)[v.length >> 1];"
      " return [median(calls), median(parses)];",
      message.dump(), rounds);
  const double cpu0 = bench::tree_cpu_ms(::getpid());
  auto result = tavrin_test::run_in_page(app, "main", body, std::chrono::minutes(5));
  const double cpu = (bench::tree_cpu_ms(::getpid()) - cpu0) / (rounds + 1);
  if (!result || !result->is_array() || result->size() != 2) {
    fmt::print("{}: {}\n", cmd, result ? result->dump() : result.error());
    return {};
  }
  return {(*result)[0].get<double>(), (*result)[1].get<double>(), cpu};
}

// The median time of the command's body with its answer written as JSON text,
// in this process: connection, query and answer conversion.
struct InProcess {
  double wall = -1;  // median
  double cpu = -1;   // mean a call
};

template <typename Body>
InProcess command_in_process(int rounds, Body body) {
  std::vector<double> samples;
  double cpu = 0;
  for (int i = 0; i <= rounds; ++i) {
    const auto start = Clock::now();
    const double cpu0 = process_cpu_ms();
    const auto answer = commands::answer::of(body());
    if (!answer.ok) return {};
    const auto text = answer.value.dump();
    if (i > 0) {
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      cpu += process_cpu_ms() - cpu0;
    }
  }
  return {median(samples), cpu / rounds};
}

// The floor is the faster of the two in-process ways to the same JSON text.
// CPU beside wall time: on a loaded machine every hop between the processes
// waits for a CPU, which the wall time of the bridge counts many times over.
void report(const char* what, BridgeTimes bridge, InProcess command, double alone) {
  const double floor = std::min(command.wall, alone);
  fmt::print(
      "{}: page call to parsed answer median {:.1f} ms (of it the page's JSON.parse {:.1f} ms); "
      "the command in-process {:.1f} ms; store query + JSON alone {:.1f} ms; the bridge adds "
      "{:.0f}% to the faster (goal <= 50%, whole call < 100 ms)\n",
      what, bridge.call, bridge.parse, command.wall, alone,
      floor > 0 ? (bridge.call / floor - 1) * 100 : 0.0);
  fmt::print(
      "  CPU a call: through the bridge {:.1f} ms in all processes, the command in-process "
      "{:.1f} ms: the bridge adds {:.0f}%\n",
      bridge.cpu, command.cpu, command.cpu > 0 ? (bridge.cpu / command.cpu - 1) * 100 : 0.0);
}

int run(int rounds) {
  auto dir = platform::gtk::resolve_data_dir();
  if (!dir || !fill(*dir, 10'000)) {
    fmt::print("cannot fill the history\n");
    return 1;
  }
  platform::install(platform::x11::make_services(platform::x11::Mode::LongLived));
  int status = 1;
  tavrin_test::AfterSetupShell shell(platform::gtk::make_shell(), [&](platform::App& app) {
    if (!tavrin_test::spin_until([&] { return platform::gtk::page_loaded(app, "main"); },
                                 std::chrono::seconds(20)))
      return;
    const BridgeTimes list_bridge = through_bridge(app, "get_clips", {{"limit", 10'000}}, rounds);
    const double list_alone = in_process(
        *dir, rounds, [](db::Connection& conn) { return db::fetch_clips(conn, 10'000); });
    const InProcess list_command =
        command_in_process(rounds, [&] { return commands::get_clips(app, 10'000); });
    report("get_clips, limit 10,000 of 10,000 entries", list_bridge, list_command, list_alone);

    if (!fill(*dir, 90'000)) return;
    const BridgeTimes search_bridge =
        through_bridge(app, "search_clips_cmd", {{"query", kRareWord}}, rounds);
    const double search_alone = in_process(*dir, rounds, [](db::Connection& conn) {
      return db::search_clips(conn, kRareWord, std::nullopt, 20);
    });
    const InProcess search_command = command_in_process(
        rounds, [&] { return commands::search_clips_cmd(app, kRareWord, std::nullopt); });
    report("search_clips_cmd, a rare word in 100,000 entries", search_bridge, search_command,
           search_alone);
    status = list_bridge.call < 0 || search_bridge.call < 0 ? 1 : 0;
  });
  if (auto ran = lib::build_and_run(shell); !ran) {
    fmt::print("the application did not run: {}\n", ran.error());
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  bench::enter_private_session(argc, argv, "bench_commands");
  ::setenv("NO_AT_BRIDGE", "1", 0);
  const int status = run(argc > 1 ? std::max(3, std::atoi(argv[1])) : 30);
  // Capture and the clip writer are still running: end without tearing them down.
  std::fflush(nullptr);
  std::_Exit(status);
}
