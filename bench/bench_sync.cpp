// Timings of the day file: building and queueing it for a day of 2,000
// entries of realistic size (in a history of 10,000), the run of the
// day-payload thread while sync is off, and the whole minute's upload pass
// (day file queued, then uploaded) against rclone on loopback.
//
// Usage: bench_sync [entries-today]   (default: 2000)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/timing.hpp"
#include "platform/fake/fake_app.hpp"
#include "src/db.hpp"
#include "src/sync_commands.hpp"
#include "tests/integration/sync_rclone_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using sync_commands::SyncStateHolder;

// Runs `op` once untimed, then `reps` timed runs, and returns the median of those. With 21 reps
// the count is odd, so the result is the 11th sorted sample rather than an average of two.
double median_ms(int reps, const std::function<void()>& op) {
  op();  // warm the page cache
  std::vector<double> samples;
  for (int i = 0; i < reps; ++i) {
    const auto start = bench::Clock::now();
    op();
    samples.push_back(bench::ms_since(start));
  }
  return bench::median(std::move(samples));
}

// ASCII and Chinese words mixed, so the generated texts carry multi-byte UTF-8 as well as plain
// ASCII.
const std::vector<std::string> kWords = {
    "the",    "clipboard", "history", "meeting", "notes",  "server", "deploy", "function",
    "return", "value",     "error",   "please",  "review", "budget", "会议",   "剪贴板",
    "历史",   "文件",      "服务器",  "今天",    "谢谢",   "报告",   "项目",   "数据库"};

// Lengths spread evenly on a log scale from 10 bytes to 5 KB, with line
// breaks and quotes that the JSON writer has to escape.
std::string make_text(std::mt19937_64& rng) {
  // Draws a length uniformly between ln 10 and ln 5000 and exponentiates it. A draw at the
  // midpoint, about 5.41, gives exp(5.41), about 224 bytes, so short texts are as common as long
  // ones per decade.
  std::uniform_real_distribution<double> log_len(std::log(10.0), std::log(5000.0));
  const auto target = static_cast<std::size_t>(std::exp(log_len(rng)));
  std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
  // Values 0, 1 and 2 each come up 1 time in 16 and add a break, a quoted word or a code line; the
  // other 13 in 16 add a random word.
  std::uniform_int_distribution<int> shape(0, 15);
  std::string text;
  // The target is a floor, not an exact size: the last piece can carry the text past it by up to
  // one piece.
  while (text.size() < target) {
    switch (shape(rng)) {
      case 0:
        text += "\n";
        break;
      case 1:
        text += "\"quoted\" ";
        break;
      case 2:
        text += "\tif (x) { return; }\n";
        break;
      default:
        text += kWords[pick(rng)] + " ";
    }
  }
  return text;
}

void populate(db::Connection& conn, int today, int older, std::int64_t day_start) {
  // A fixed seed, so every run builds the same history and timings compare between runs.
  std::mt19937_64 rng(7);
  const std::int64_t now = db::now_ms();
  std::uniform_int_distribution<std::int64_t> in_today(day_start, now);
  // Older entries fall in the 30 days before the day's start, ending 1 ms before it, so none of
  // them lands in today's day file.
  std::uniform_int_distribution<std::int64_t> before(day_start - 30LL * 86'400'000, day_start - 1);
  (void)conn.execute_batch("BEGIN;");
  auto stmt = conn.prepare(
      "INSERT INTO clips (type, text, source_app, created_at) VALUES ('text', ?1, 'Editor', ?2)");
  // The first `today` rows get today's stamps and the rest older ones; with the defaults that is
  // 2,000 plus 8,000.
  for (int i = 0; i < today + older; ++i) {
    // Reset before binding again, so the one prepared statement is reused for every row.
    stmt->reset();
    (void)stmt->bind(1, make_text(rng));
    (void)stmt->bind(2, i < today ? in_today(rng) : before(rng));
    (void)stmt->execute();
  }
  (void)conn.execute_batch("COMMIT;");
}

// A target that takes every upload and keeps nothing: the build alone is timed.
class NullTarget final : public sync_engine::SyncTarget {
 public:
  // Each call returns an empty result and keeps nothing, so no transfer enters the timing.
  sync_engine::SyncResult test_connection() override { return {}; }
  sync_engine::SyncResult ensure_dir(std::string_view) override { return {}; }
  sync_engine::SyncResult put_file(std::string_view, std::span<const std::uint8_t>) override {
    return {};
  }
};

// Polls every 200 µs until the manager reports no flush in progress.
void wait_idle(const SyncStateHolder& state) {
  while (state.manager->flushing()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

int main(int argc, char** argv) {
  // `atoi` gives 0 for an argument that is not a number.
  const int today = argc > 1 ? std::atoi(argv[1]) : 2000;
  constexpr int kOlder = 8000;
  constexpr int kReps = 21;
  ::setenv("no_proxy", "127.0.0.1", 1);

  test_support::TempDir tmp;
  platform::fake::FakeApp app;
  app.data_dir = tmp.path() / "com.tavrin.app";
  const auto day = sync_commands::local_day(std::chrono::system_clock::now()).value();
  {
    // This connection lives in its own block, so it is closed before the connection used for the
    // measurements opens.
    auto conn = db::open(*app.data_dir).value();
    populate(conn, today, kOlder, day.start_ms);
  }
  auto conn = db::open(*app.data_dir).value();
  // The rows and the day file are built once outside any timing, only to report their count and
  // size.
  const auto rows = db::clips_for_day(conn, day.start_ms).value();
  const std::string file = sync_commands::day_file_text(day.date, rows);
  fmt::print("{} entries today ({:.2f} MB day file) in a history of {}\n", rows.size(),
             file.size() / 1e6, today + kOlder);

  // The same user and password that the rclone server below is started with.
  auto passwords = std::make_shared<sync_engine::MemoryCredentialStore>();
  (void)passwords->set_password("bench", "bench-pass");
  // The target factory ignores the config and the password and always hands out a NullTarget, so
  // the URL on port 9 is never contacted.
  const auto null_state = std::make_shared<SyncStateHolder>(sync_engine::SyncManager::create(
      passwords,
      {.make_target = [](const sync_engine::SyncConfigView&, const std::string&)
           -> std::expected<std::unique_ptr<sync_engine::SyncTarget>, sync_engine::SyncError> {
        return std::make_unique<NullTarget>();
      }}));

  // Sync off: what the day-payload thread does each minute.
  sync_commands::save_sync_config(app, {false, "http://127.0.0.1:9/", "bench", "Tavrin"});
  const double off =
      median_ms(kReps, [&] { (void)sync_commands::enqueue_day_payload(app, *null_state); });

  sync_commands::save_sync_config(app, {true, "http://127.0.0.1:9/", "bench", "Tavrin"});
  // The query and the JSON are timed apart, so the full build below can be set against their
  // parts.
  const double query = median_ms(kReps, [&] { (void)db::clips_for_day(conn, day.start_ms); });
  const double json = median_ms(kReps, [&] { (void)sync_commands::day_file_text(day.date, rows); });
  const double build = median_ms(kReps, [&] {
    (void)sync_commands::enqueue_day_payload(app, *null_state);
    wait_idle(*null_state);  // the flush of the null target, outside the next sample
  });

  fmt::print("{:<52} {:>9}\n", "operation", "median");
  fmt::print("{:<52} {:>7.3f} ms\n", "day-payload run, sync off", off);
  fmt::print("{:<52} {:>7.2f} ms\n", "clips_for_day (query and rows)", query);
  fmt::print("{:<52} {:>7.2f} ms\n", "day_file_text (pretty JSON)", json);
  fmt::print("{:<52} {:>7.2f} ms\n", "enqueue_day_payload (settings, query, JSON, queue)", build);

  // A WebDAV server on loopback that accepts the "bench" user with the password stored above.
  sync_test::RcloneWebDav server("bench", "bench-pass");
  // An empty URL means rclone did not come up; the bench still ends with 0 after printing its
  // server output.
  if (server.url().empty()) {
    fmt::print("rclone did not start; upload pass not measured\n{}", server.output());
    return 0;
  }
  // This manager is given no target factory, unlike `null_state`.
  const auto dav_state =
      std::make_shared<SyncStateHolder>(sync_engine::SyncManager::create(passwords));
  sync_commands::save_sync_config(app, {true, server.url(), "bench", "Tavrin"});
  // Each sample queues the day file, asks for a sync with the saved config, then waits for the
  // flush to end, so the upload falls inside the sample.
  const double pass = median_ms(kReps, [&] {
    (void)sync_commands::enqueue_day_payload(app, *dav_state);
    (void)dav_state->manager->sync_now(sync_commands::load_sync_config(app));
    wait_idle(*dav_state);
  });
  fmt::print("{:<52} {:>7.2f} ms\n", "minute's pass: queue + upload to rclone (loopback)", pass);
  return 0;
}
