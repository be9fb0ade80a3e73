// The main window on a long history, in the real application of this process
// in a private X session, used as a heavy user does: shown with its hotkey,
// searched, hidden with Escape, over and over. Keys go through xdotool; what
// the user would see is read from the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "src/db.hpp"
#include "tests/support/application_tests.hpp"
#include "tests/support/page_calls.hpp"
#include "tests/support/receiver.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

platform::App* g_app = nullptr;

constexpr int kEntries = 10'000;
constexpr int kCycles = 40;
constexpr int kWarmCycles = 5;

std::string entry_text(int n) {
  return fmt::format("entry {:05} {}", n, std::string(90, 'x'));
}

void fill_history() {
  auto dir = g_app->app_data_dir();
  ASSERT_TRUE(dir.has_value());
  auto conn = db::open(*dir);
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(db::set_setting(*conn, "max_clips", std::to_string(kEntries)).has_value());
  ASSERT_TRUE(conn->execute_batch("BEGIN;").has_value());
  for (int n = 0; n < kEntries; ++n)
    ASSERT_TRUE(
        db::insert_clip(*conn, {.clip_type = "text", .text = entry_text(n), .source_app = "Editor"})
            .has_value());
  ASSERT_TRUE(conn->execute_batch("COMMIT;").has_value());
}

// The user's keys; the event loop turns while xdotool works.
void xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = tavrin_test::ChildProcess::spawn(argv, tavrin_test::ChildProcess::Stream::Null,
                                                tavrin_test::ChildProcess::Stream::Null);
  ASSERT_TRUE(child.has_value());
  std::optional<int> status;
  tavrin_test::spin_until(
      [&] {
        status = child->wait_exit(0ms);
        return status.has_value();
      },
      30s);
  ASSERT_EQ(status, 0) << "xdotool " << args.front();
}

// What the page of `main` shows: the count line (digits only), the previews
// of the history rows built, the search field's text, and whether what the
// user types now goes into it (it has the focus, or it is empty and typing
// in the page moves the focus there).
struct Shown {
  std::string count;
  std::vector<std::string> previews;
  std::string query;
  bool typing_searches = false;
};

std::optional<Shown> shown() {
  auto r = tavrin_test::run_in_page(*g_app, "main", R"(
    const count = document.querySelector('.tv-count')?.textContent ?? '';
    const previews = [...document.querySelectorAll('.tv-row .tv-row-preview')]
        .map((e) => e.textContent);
    const field = document.querySelector('.tv-search-field');
    const query = field?.value ?? '';
    const typingSearches = document.hasFocus() &&
        (document.activeElement === field || query === '');
    return { count: count.replace(/\D/g, ''), previews, query, typingSearches };
  )");
  if (!r || !r->is_object()) return std::nullopt;
  return Shown{(*r)["count"], (*r)["previews"], (*r)["query"], (*r)["typingSearches"]};
}

// Waits (with the loop turning) until what `main` shows passes `check`; on
// failure, says what it showed last.
::testing::AssertionResult main_shows(const std::function<bool(const Shown&)>& check,
                                      std::chrono::seconds limit = 60s) {
  std::optional<Shown> last;
  if (tavrin_test::spin_until(
          [&] {
            last = shown();
            return last && check(*last);
          },
          limit))
    return ::testing::AssertionSuccess();
  if (!last) return ::testing::AssertionFailure() << "the page did not answer";
  return ::testing::AssertionFailure()
         << "count \"" << last->count << "\", query \"" << last->query << "\", typing searches "
         << last->typing_searches << ", " << last->previews.size() << " rows, first \""
         << (last->previews.empty() ? "" : last->previews.front().substr(0, 40)) << "\"";
}

// Anonymous resident memory (what the processes allocated, not the file pages
// of libraries and fonts they happen to touch) of this process and of the web
// engine's processes it started, in MiB.
double resident_mib() {
  const auto rss_kib = [](const fs::path& status) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("RssAnon:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr);
    return 0.0;
  };
  const std::string self = std::to_string(::getpid());
  double kib = rss_kib("/proc/self/status");
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the name may hold spaces, so read after its ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self) kib += rss_kib(e.path() / "status");
  }
  return kib / 1024.0;
}

TEST(MainWindowOnALongHistory, ShowSearchHideFortyTimes) {
  ASSERT_TRUE(
      tavrin_test::spin_until([] { return platform::gtk::page_loaded(*g_app, "main"); }, 60s));
  fill_history();
  auto main = g_app->get_window("main");
  ASSERT_TRUE(main);
  const std::string total = std::to_string(kEntries);
  const std::string newest = entry_text(kEntries - 1);

  double first = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(fmt::format("cycle {}", cycle));
    // On a machine this busy a press can be lost before the window is up (seen
    // once in a whole-suite run on eight loaded cores); the user presses again.
    // Each press has long enough to show the window on any machine.
    bool shown = false;
    for (int press = 0; press < 2 && !shown; ++press) {
      if (press > 0) RecordProperty("pressed_again", cycle);
      xdotool({"key", "ctrl+grave"});
      shown = tavrin_test::spin_until([&] { return main->is_visible() == true; }, 20s);
    }
    ASSERT_TRUE(shown) << "the hotkey did not show the window, twice";
    std::string left;
    ASSERT_TRUE(main_shows([&](const Shown& s) {
      left = s.query;
      return s.count == total && s.typing_searches;
    }));

    // The whole history, newest first, then one entry found among them.
    if (!left.empty()) xdotool({"key", "ctrl+a", "BackSpace"});
    ASSERT_TRUE(main_shows([&](const Shown& s) {
      return !s.previews.empty() && s.previews.front() == newest;
    })) << "the unfiltered list";
    const int wanted = (cycle * 7919) % kEntries;
    const std::string word = fmt::format("{:05}", wanted);
    xdotool({"type", "--delay", "20", word});
    ASSERT_TRUE(main_shows([&](const Shown& s) {
      return s.previews == std::vector<std::string>{entry_text(wanted)};
    })) << "the search for "
        << word;

    xdotool({"key", "Escape"});
    ASSERT_TRUE(tavrin_test::spin_until([&] { return main->is_visible() == false; }, 30s));
    xdotool({"key", "Escape"});  // a second one reaches whatever is in front: nothing happens
    // The first cycles warm the engines (compiled code, caches, the list's
    // records); what a leak adds shows in the cycles after.
    if (cycle == kWarmCycles - 1) first = resident_mib();
  }
  const double grown = resident_mib() - first;
  RecordProperty("grown_mib", std::to_string(grown));
#ifndef __SANITIZE_ADDRESS__
  // Under AddressSanitizer freed memory waits in its quarantine, so the
  // resident size tells nothing; its leak check looks at the end instead.
  EXPECT_LT(grown, 100.0) << "MiB grown over the cycles after the warm ones";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tavrin_test::run_tests_in_application(g_app);
}
