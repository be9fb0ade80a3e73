// logging::init in a real process: standard error before it, the file after
// it, the directive it is given, and fatal errors. Each case runs in a child
// process because init happens once a process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/logging_internal.hpp"
#include "tests/unit/logging_test_support.hpp"

namespace {

using logging_test::lines_of;
using logging_test::read_file;
using logging_test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// This matches the 23-character stamp that starts each file line.
const std::regex kStamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})");

// The lines of today's daily file with their time stamps checked and cut off.
std::vector<std::string> logged(const std::filesystem::path& dir) {
  const auto file = dir / logging::detail::file_name("tavrin_app", logging_test::utc_today());
  std::vector<std::string> events;
  for (const std::string& line : lines_of(read_file(file))) {
    // Cutting at position 24 keeps the level's left padding, which is why the expected events
    // start with " INFO" or "ERROR".
    EXPECT_TRUE(line.size() > 24 && std::regex_match(line.substr(0, 23), kStamp) && line[23] == ' ')
        << line;
    events.push_back(line.size() > 24 ? line.substr(24) : line);
  }
  return events;
}

// These targets live at namespace scope, so every child process and thread logs through the same
// two objects.
const logging::Target capture_log{"tavrin_app::capture"};
const logging::Target sync_log{"tavrin_app::sync"};

// Before init, a plain log line goes to standard error in a "[INFO]" form, while the capture
// target's line is dropped entirely. After init, lines go only to the file, which starts with
// init's own "app start" line.
TEST(LoggingProcess, StandardErrorBeforeInitOnlyTheFileAfter) {
  TempDir dir;
  TempDir second;
  const auto child = logging_test::run_in_child([&] {
    logging::log_info("history window opened");
    capture_log.info("dropped: nobody listens yet");
    logging::init(dir.path(), "tavrin_app", "tavrin_app=info,info");
    logging::log_info("log folder opened");
    logging::emit("WARN", "careful");
    logging::log_error("open failed");
    // An unknown level text such as "debug" is written as INFO.
    logging::emit("debug", "odd level text");
    capture_log.info("clipboard listener started (poll changeCount)");
    capture_log.debug("too detailed");
    sync_log.warn("sync: task scheduled for retry", {{"path", "2026-12-14/clips.json"},
                                                     {"attempts", 3},
                                                     {"retry_in", "5s"},
                                                     {"error", "timeout"}});
    // A later init only makes its start-up file; the lines stay where they were.
    logging::init(second.path(), "tavrin_app", "off");
    // This line still lands in the first folder at info level, so the second init changed neither
    // the file nor the filter.
    capture_log.info("after the second init");
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_TRUE(std::regex_match(
      child.err,
      std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[INFO\] history window opened\n)")))
      << child.err;
  EXPECT_THAT(
      logged(dir.path()),
      ElementsAre(" INFO shared_kit::logging: app start version=0.1.1",
                  " INFO shared_kit::logging: log folder opened",
                  " WARN shared_kit::logging: careful", "ERROR shared_kit::logging: open failed",
                  " INFO shared_kit::logging: odd level text",
                  " INFO tavrin_app::capture: clipboard listener started (poll changeCount)",
                  " WARN tavrin_app::sync: sync: task scheduled for retry "
                  "path=2026-12-14/clips.json attempts=3 retry_in=5s error=timeout",
                  " INFO tavrin_app::capture: after the second init"));
  for (const auto& entry : std::filesystem::directory_iterator(second.path())) {
    EXPECT_EQ(read_file(entry.path()), "") << entry.path();
  }
  EXPECT_FALSE(std::filesystem::is_empty(second.path()));
}

// With a default of warn, "tavrin_apples" at info, the trace line and log_info are all dropped,
// and so is init's own "app start" info line.
TEST(LoggingProcess, InitFiltersByTheDirectiveItIsGiven) {
  TempDir dir;
  const auto child = logging_test::run_in_child([&] {
    logging::init(dir.path(), "tavrin_app", "tavrin_app=debug,warn");
    logging::Target{"tavrin_app::paste"}.debug("paste: keystroke sent");
    logging::Target{"tavrin_app::paste"}.trace("paste: too detailed");
    logging::Target{"tavrin_apples"}.info("not under the prefix");
    logging::Target{"model_kit"}.warn("model: slow answer", {{"ms", 5400}});
    logging::log_info("below warn for this module");
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(child.err, "");
  EXPECT_THAT(logged(dir.path()), ElementsAre("DEBUG tavrin_app::paste: paste: keystroke sent",
                                              " WARN model_kit: model: slow answer ms=5400"));
}

// A regular file stands where the folder would go, so the folder cannot be created. The child
// still writes nothing to standard error and exits with status 0.
TEST(LoggingProcess, UncreatableLogFolderLeavesTheStartQuiet) {
  TempDir dir;
  std::ofstream(dir.path() / "blocker").put('x');
  const auto child = logging_test::run_in_child([&] {
    logging::init(dir.path() / "blocker" / "logs", "tavrin_app", "tavrin_app=info,info");
    logging::log_error("goes nowhere");
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(WEXITSTATUS(child.status), 0);
  EXPECT_EQ(child.err, "");
}

TEST(LoggingProcess, LinesFromManyThreadsArriveWholeAndAllOfThem) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  const auto child = logging_test::run_in_child([&] {
    logging::init(dir.path(), "tavrin_app", "tavrin_app=info,info");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) capture_log.info("clip stored", {{"t", t}, {"i", i}});
      });
    }
    for (std::thread& t : threads) t.join();
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  const auto events = logged(dir.path());
  // 8 threads × 2000 lines gives 16000 lines, plus the one start line, for 16001.
  ASSERT_EQ(events.size(), 1u + kThreads * kLines);
  std::set<std::string> seen(events.begin() + 1, events.end());
  // Every (t, i) pair is unique, so a set this size means no line was lost, duplicated or split.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_TRUE(seen.contains(" INFO tavrin_app::capture: clip stored t=7 i=1999"));
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::string& e) {
    return e.starts_with(" INFO tavrin_app::capture: clip stored t=");
  }));
}

// Fatal errors: each child logs a line, fails, and dies as it would have
// without the hook; the file then ends in one "panic: " line.
void start_logging(const std::filesystem::path& dir) {
  // A core limit of zero keeps the deliberate crashes below from writing core files.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  logging::init(dir, "tavrin_app", "tavrin_app=info,info");
  capture_log.info("clip stored", {{"id", 7}});
}

[[noreturn]] void throw_runtime_error() {
  throw std::runtime_error("disk on fire");
}
// An exception leaving a noexcept function calls std::terminate.
void escape_noexcept() noexcept {
  throw_runtime_error();
}

// volatile keeps the compiler from bounding the recursion. 1 << 30 frames of at least 512 bytes
// each is far more than any stack, so the recursion ends in an overflow.
volatile int g_depth_limit = 1 << 30;  // far beyond any stack

int recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= g_depth_limit) return frame[0];
  // Adding frame[0] after the call keeps this from being a tail call, so every level holds a real
  // frame.
  return recurse(depth + 1) + frame[0];
}

// A real SIGSEGV, even in a build that checks pointers before they are used.
__attribute__((noinline, no_sanitize("null"))) void write_through_null() {
  // The volatile pointer stops the compiler from removing or folding the write.
  volatile int* volatile target = nullptr;
  *target = 1;
}

void expect_panic_line(const std::filesystem::path& dir, const std::string& description) {
  const auto events = logged(dir);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], " INFO shared_kit::logging: app start version=0.1.1");
  EXPECT_EQ(events[1], " INFO tavrin_app::capture: clip stored id=7");
  EXPECT_THAT(events.back(), HasSubstr("ERROR shared_kit::logging: panic: "));
  EXPECT_THAT(events.back(), HasSubstr(description));
  // Exactly three lines are expected: the start line, the stored clip, and one panic line.
  EXPECT_EQ(events.size(), 3u) << "one panic line for one failure";
}

using LoggingFatalDeathTest = ::testing::Test;

// Each case dies in its own EXPECT_EXIT child process by the named signal, and its file is then
// checked for the signal's description.
TEST_F(LoggingFatalDeathTest, FatalSignalsLeaveAPanicLine) {
  struct Case {
    const char* name;
    int signal;
    void (*fail)();
    const char* description;
  };
  const Case cases[] = {
      {"null write", SIGSEGV, write_through_null,
       "fatal signal SIGSEGV (invalid memory reference) at address 0x0, pc 0x"},
      {"stack overflow", SIGSEGV, [] { (void)recurse(0); },
       "fatal signal SIGSEGV (invalid memory reference) at address 0x"},
      {"abort", SIGABRT, [] { std::abort(); }, "fatal signal SIGABRT (abort)"},
      {"trap", SIGILL, [] { __builtin_trap(); }, "fatal signal SIGILL (illegal instruction)"},
      {"raised SIGFPE", SIGFPE, [] { ::raise(SIGFPE); }, "fatal signal SIGFPE (arithmetic error)"},
      {"raised SIGBUS", SIGBUS, [] { ::raise(SIGBUS); }, "fatal signal SIGBUS (bus error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    EXPECT_EXIT(
        {
          start_logging(dir.path());
          c.fail();
        },
        ::testing::KilledBySignal(c.signal), "");
    expect_panic_line(dir.path(), c.description);
  }
}

// The three cases are a runtime_error in a thread named "sync-flush", the same error escaping a
// noexcept function, and terminate with no exception. Each still prints the standard library's
// terminate message to standard error.
TEST_F(LoggingFatalDeathTest, UncaughtExceptionsLeaveAPanicLineAndTheUsualMessage) {
  {
    TempDir dir;
    EXPECT_EXIT(
        {
          start_logging(dir.path());
          std::thread worker([] {
            ::pthread_setname_np(::pthread_self(), "sync-flush");
            throw_runtime_error();
          });
          worker.join();
        },
        ::testing::KilledBySignal(SIGABRT),
        "terminate called after throwing an instance of 'std::runtime_error'\n  what\\(\\):  disk "
        "on fire");
    expect_panic_line(
        dir.path(),
        "panic: thread \"sync-flush\": uncaught exception std::runtime_error: disk on fire");
  }
  {
    TempDir dir;
    EXPECT_EXIT(
        {
          start_logging(dir.path());
          escape_noexcept();
        },
        ::testing::KilledBySignal(SIGABRT), "what\\(\\):  disk on fire");
    expect_panic_line(dir.path(), "uncaught exception std::runtime_error: disk on fire");
  }
  {
    TempDir dir;
    EXPECT_EXIT(
        {
          start_logging(dir.path());
          std::terminate();
        },
        ::testing::KilledBySignal(SIGABRT), "terminate called without an active exception");
    expect_panic_line(dir.path(), "std::terminate called without an active exception");
  }
}

// This handler uses only write and _exit, and its exit code of 3 shows that it, and not the
// default action, ended the process.
void old_segv_handler(int) {
  constexpr char kText[] = "old handler ran\n";
  (void)::write(STDERR_FILENO, kText, sizeof(kText) - 1);
  ::_exit(3);
}

// The handler installed before init still runs after the panic line is written, and standard error
// holds only its text, because the panic line goes to the file.
TEST_F(LoggingFatalDeathTest, HandlerInPlaceBeforeInitStillRuns) {
  TempDir dir;
  EXPECT_EXIT(
      {
        ::signal(SIGSEGV, old_segv_handler);
        start_logging(dir.path());
        write_through_null();
      },
      ::testing::ExitedWithCode(3), "^old handler ran\n$");
  expect_panic_line(dir.path(), "fatal signal SIGSEGV");
}

}  // namespace
