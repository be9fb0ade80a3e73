// Page commands of the running application on large histories, in a private X
// session of their own: `get_clips` with limit 10,000 on 10,000 entries and
// `search_clips_cmd` on 100,000 entries, each timed from the page's call to
// its resolved promise through the real bridge, beside the store query plus
// the JSON writing alone in this process.
//
// Usage: bench_commands [rounds]   (default 30)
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

// The median time from the page's call to its resolved answer, one warm-up call first.
double through_bridge(platform::App& app, const std::string& cmd, const nlohmann::json& args,
                      int rounds) {
  const nlohmann::json message = {{"cmd", cmd}, {"args", args}};
  const auto body = fmt::format(
      "const post = async () =>"
      " JSON.parse(await window.webkit.messageHandlers.tavrin.postMessage({}));"
      " const first = await post(); if (!('ok' in first)) return first;"
      " const times = [];"
      " for (let i = 0; i < {}; i++) {{ const t = performance.now(); await post();"
      " times.push(performance.now() - t); }}"
      " times.sort((a, b) => a - b); return times[times.length >> 1];",
      message.dump(), rounds);
  auto result = tavrin_test::run_in_page(app, "main", body, std::chrono::minutes(5));
  if (!result || !result->is_number()) {
    fmt::print("{}: {}\n", cmd, result ? result->dump() : result.error());
    return -1;
  }
  return result->get<double>();
}

// The median time of the command's body with its answer written as JSON text,
// in this process: connection, query and answer conversion.
template <typename Body>
double command_in_process(int rounds, Body body) {
  std::vector<double> samples;
  for (int i = 0; i <= rounds; ++i) {
    const auto start = Clock::now();
    const auto answer = commands::answer::of(body());
    if (!answer.ok) return -1;
    const auto text = answer.value.dump();
    if (i > 0)
      samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median(samples);
}

void report(const char* what, double bridge, double command, double alone) {
  fmt::print(
      "{}: page call to resolved promise median {:.1f} ms; the command in-process {:.1f} ms; "
      "store query + JSON alone {:.1f} ms; bridge and command add {:.0f}% "
      "(goal <= 50%, whole call < 100 ms)\n",
      what, bridge, command, alone, alone > 0 ? (bridge / alone - 1) * 100 : 0.0);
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
    const double list_bridge = through_bridge(app, "get_clips", {{"limit", 10'000}}, rounds);
    const double list_alone = in_process(
        *dir, rounds, [](db::Connection& conn) { return db::fetch_clips(conn, 10'000); });
    const double list_command =
        command_in_process(rounds, [&] { return commands::get_clips(app, 10'000); });
    report("get_clips, limit 10,000 of 10,000 entries", list_bridge, list_command, list_alone);

    if (!fill(*dir, 90'000)) return;
    const double search_bridge =
        through_bridge(app, "search_clips_cmd", {{"query", kRareWord}}, rounds);
    const double search_alone = in_process(*dir, rounds, [](db::Connection& conn) {
      return db::search_clips(conn, kRareWord, std::nullopt, 20);
    });
    const double search_command = command_in_process(
        rounds, [&] { return commands::search_clips_cmd(app, kRareWord, std::nullopt); });
    report("search_clips_cmd, a rare word in 100,000 entries", search_bridge, search_command,
           search_alone);
    status = list_bridge < 0 || search_bridge < 0 ? 1 : 0;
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
