// Timings of the history store on generated histories of 10,000 and 100,000
// entries, beside the same SQL run through the sqlite3 shell on the same file
// (the floor: plain SQLite with nothing of ours around it).
//
// Usage: bench_db [entries ...]   (default: 10000 100000)
//        bench_db --fill DIR N      (write a generated history and stop)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/db.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// For an even count this takes the upper of the two middle values, e.g. 4 samples give index 2,
// the third smallest; no samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// populate appends this word to at most three entries, fewer if its random picks coincide, so the
// search line times a LIKE scan that matches almost nothing.
constexpr const char* kRareWord = "quizzaciousness";

// Latin and CJK words are mixed so the generated texts hold multi-byte UTF-8 as well as ASCII.
const std::vector<std::string> kWords = {
    "the",      "clipboard", "history", "meeting", "notes",  "server", "deploy",  "function",
    "return",   "value",     "error",   "please",  "review", "budget", "report",  "tomorrow",
    "customer", "invoice",   "config",  "branch",  "merge",  "update", "release", "password",
    "address",  "street",    "London",  "Berlin",  "email",  "thanks", "regards", "schedule",
    "会议",     "剪贴板",    "历史",    "文件",    "服务器", "今天",   "明天",    "谢谢",
    "请查看",   "报告",      "项目",    "用户",    "数据库", "搜索",   "复制",    "粘贴"};

// The last entry is an empty source app, so some rows carry no app name.
const std::vector<std::string> kApps = {"Firefox", "Terminal",    "Code", "Slack",    "Thunderbird",
                                        "Gedit",   "LibreOffice", "微信", "Chromium", ""};

// Tokens are appended until the text reaches its target length, so a text may run past it by one
// token; out of 20 shapes, one is a newline, one a URL, one a line of code and 17 a word.
std::string make_text(std::mt19937_64& rng) {
  // Lengths spread evenly on a log scale from 10 bytes to 5 KB.
  std::uniform_real_distribution<double> log_len(std::log(10.0), std::log(5000.0));
  // Example: the log of the target is uniform between log 10 and log 5000, so half the texts are
  // shorter than about sqrt(10 × 5000) ≈ 224 bytes.
  const auto target = static_cast<std::size_t>(std::exp(log_len(rng)));
  std::uniform_int_distribution<std::size_t> pick(0, kWords.size() - 1);
  std::uniform_int_distribution<int> shape(0, 19);
  std::string text;
  while (text.size() < target) {
    switch (shape(rng)) {
      case 0:
        text += "\n";
        break;
      case 1:
        text += "https://example.org/path/" + std::to_string(rng() % 100000) + " ";
        break;
      case 2:
        text += "if (x == " + std::to_string(rng() % 100) + ") { return; }\n";
        break;
      default:
        // A second draw of shape ends the word with ". " one time in 20.
        text += kWords[pick(rng)] + (shape(rng) == 0 ? ". " : " ");
    }
  }
  return text;
}

void populate(db::Connection& conn, int entries) {
  // The fixed seed gives the same texts, apps and rare-word positions for a given count on every
  // run; created_at still moves with the current time.
  std::mt19937_64 rng(42);
  const std::int64_t now = db::now_ms();
  std::uniform_int_distribution<std::int64_t> age(0, 30LL * 86'400'000);
  std::uniform_int_distribution<std::size_t> app(0, kApps.size() - 1);
  // The three rare-word indices are drawn before any text, so they depend only on the seed and the
  // entry count.
  std::uniform_int_distribution<int> rare(0, entries - 1);
  const int rare_a = rare(rng), rare_b = rare(rng), rare_c = rare(rng);
  (void)conn.execute_batch("BEGIN;");
  auto stmt = conn.prepare(
      "INSERT INTO clips (type, text, source_app, source_title, pinned, created_at) "
      "VALUES ('text', ?1, ?2, '', ?3, ?4)");
  for (int i = 0; i < entries; ++i) {
    std::string text = make_text(rng);
    if (i == rare_a || i == rare_b || i == rare_c) text += std::string(" ") + kRareWord;
    // The statement is reset before it is bound again, so each pass runs it afresh with the new
    // row's values.
    stmt->reset();
    (void)stmt->bind(1, text);
    (void)stmt->bind(2, kApps[app(rng)]);
    (void)stmt->bind(3, std::int64_t{i % 97 == 0 ? 1 : 0});
    (void)stmt->bind(4, now - age(rng));
    (void)stmt->execute();
  }
  (void)conn.execute_batch("COMMIT;");
}

// The first unmeasured call warms the caches; the result is the median of reps further calls.
double time_ours(int reps, const std::function<void()>& op) {
  op();  // warm the page cache
  std::vector<double> samples;
  for (int i = 0; i < reps; ++i) {
    auto start = Clock::now();
    op();
    samples.push_back(ms_since(start));
  }
  return median(samples);
}

// Per-statement time of the sqlite3 shell: whole runs with `copies` copies of
// the statement, less an empty run, divided by `copies`; the median of `runs`.
double time_shell(const std::filesystem::path& db_file, const std::filesystem::path& work,
                  const std::string& sql, int copies, int runs) {
  // Each run starts a new sqlite3 process that opens the file and reads a script whose query
  // output goes to /dev/null, so the time counts start-up, opening and the statements.
  auto run_script = [&](int n) {
    const auto script = work / "shell.sql";
    {
      std::ofstream out{script};
      out << ".output /dev/null\n";
      for (int i = 0; i < n; ++i) out << sql << ";\n";
    }
    const std::string cmd =
        fmt::format("sqlite3 '{}' < '{}' > /dev/null", db_file.string(), script.string());
    auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1.0;
    return ms_since(start);
  };
  std::vector<double> empty, full;
  run_script(copies);  // warm
  for (int i = 0; i < runs; ++i) {
    empty.push_back(run_script(0));
    full.push_back(run_script(copies));
  }
  // Example: full runs at 320 ms, empty runs at 20 ms and 100 copies give 3 ms a statement; noise
  // that puts full below empty is clamped to 0.
  return std::max(0.0, (median(full) - median(empty)) / copies);
}

// Single quotes are doubled inside the quotes, so it's becomes 'it''s'.
std::string sql_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

void run(int entries, bool have_shell) {
  // Each size gets a fresh temporary directory, and run removes it at the end.
  std::string pattern = std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return;
  const std::filesystem::path dir = pattern;
  {
    auto conn = db::open(dir);
    if (!conn) {
      fmt::print("open failed: {}\n", conn.error().message);
      return;
    }
    auto start = Clock::now();
    populate(*conn, entries);
    const auto db_bytes = std::filesystem::file_size(dir / "tavrin_app.db");
    fmt::print("\n{} entries ({:.1f} MB, filled in {:.0f} ms)\n", entries, db_bytes / 1e6,
               ms_since(start));
    fmt::print("{:<34} {:>14} {:>16} {:>8}\n", "operation", "tavrin ms", "sqlite3 shell ms",
               "ratio");

    auto& c = *conn;
    const bool big = entries >= 50'000;
    // Odd counts give the median a single middle sample; big histories get 9 and 5 rounds instead
    // of 31 and 11.
    const int fast = big ? 9 : 31, slow = big ? 5 : 11;
    const auto db_file = dir / "tavrin_app.db";
    const std::string list_sql =
        "SELECT id, type, text, source_app, created_at, pinned FROM clips\n"
        "         ORDER BY pinned DESC, id DESC LIMIT ";
    // The C++ text "\\" puts ESCAPE '\' into the SQL; NULL IS NULL holds, so the type test passes
    // every row.
    const std::string search_sql = fmt::format(
        "SELECT id, type, text, source_app, created_at, pinned FROM clips\n"
        "         WHERE (text LIKE {0} ESCAPE '\\' OR source_app LIKE {0} ESCAPE '\\')\n"
        "         AND (NULL IS NULL OR type = NULL)\n"
        "         ORDER BY pinned DESC, id DESC LIMIT 20",
        sql_quote(fmt::format("%{}%", kRareWord)));

    struct Line {
      std::string name;
      double ours;
      // An empty shell_sql leaves the shell column blank for that line.
      std::string shell_sql;
    };
    std::vector<Line> lines;
    // Every call adds a row, so the lines after this one see fast + 1 more rows than the count
    // printed in the heading.
    lines.push_back({"insert_clip (one entry)",
                     time_ours(fast,
                               [&] {
                                 (void)db::insert_clip(c, {.clip_type = "text",
                                                           .text = "benchmark entry 你好",
                                                           .source_app = "Bench",
                                                           .source_title = "title"});
                               }),
                     ""});
    lines.push_back({"fetch_clips limit 50", time_ours(fast, [&] { (void)db::fetch_clips(c, 50); }),
                     list_sql + "50"});
    lines.push_back({"fetch_clips limit 10000",
                     time_ours(slow, [&] { (void)db::fetch_clips(c, 10'000); }),
                     list_sql + "10000"});
    lines.push_back(
        {"search_clips rare word limit 20",
         time_ours(slow, [&] { (void)db::search_clips(c, kRareWord, std::nullopt, 20); }),
         search_sql});
    lines.push_back({"count_clips", time_ours(fast, [&] { (void)db::count_clips(c); }), ""});
    // The export file is written in the temporary directory and is removed with it.
    const auto out = dir / "export.txt";
    lines.push_back(
        {"export_all_texts", time_ours(slow, [&] { (void)db::export_all_texts(c, out); }), ""});
    lines.push_back({"get_stats", time_ours(slow, [&] { (void)db::get_stats(c, dir); }), ""});

    for (const auto& line : lines) {
      if (line.shell_sql.empty() || !have_shell) {
        fmt::print("{:<34} {:>14.3f} {:>16} {:>8}\n", line.name, line.ours, "-", "-");
        continue;
      }
      // Enough copies per shell run that its start-up is small beside them.
      const int copies = std::clamp(static_cast<int>(300.0 / std::max(line.ours, 0.01)), 1, 200);
      const double shell = time_shell(db_file, dir, line.shell_sql, copies, 3);
      fmt::print("{:<34} {:>14.3f} {:>16.3f} {:>8.2f}\n", line.name, line.ours, shell,
                 shell > 0 ? line.ours / shell : 0.0);
    }
  }
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  // "--fill DIR N": only write a generated history of N entries into DIR (for bench_cli.sh).
  if (argc == 4 && std::string_view{argv[1]} == "--fill") {
    // Only exactly three arguments select this mode; any other count is read as a list of sizes.
    auto conn = db::open(argv[2]);
    if (!conn) {
      fmt::print(stderr, "open failed: {}\n", conn.error().message);
      return 1;
    }
    populate(*conn, std::atoi(argv[3]));
    return 0;
  }
  std::vector<int> sizes;
  // Each argument is read with atoi, so text that is not a number gives a size of 0.
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10'000, 100'000};
  // The shell is looked up once, and the answer applies to every size.
  const bool have_shell = std::system("command -v sqlite3 > /dev/null 2>&1") == 0;
  if (!have_shell) fmt::print("sqlite3 shell not found: shell column left empty\n");
  fmt::print("medians; the shell column is per statement, its start-up subtracted\n");
  for (int n : sizes) run(n, have_shell);
  return 0;
}
