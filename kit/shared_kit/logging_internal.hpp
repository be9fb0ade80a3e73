#pragma once
// The pieces behind logging::init, open to the module's own tests: line
// format, target filter, file names and clean-up, the daily file sink and the
// writer thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/shared_kit/logging.hpp"

namespace logging::detail {

// The target of lines this module writes itself (emit, start, panic).
inline constexpr std::string_view kOwnTarget = "shared_kit::logging";

// The local offset as the logger uses it: zero when its size is 26 hours or more.
std::chrono::seconds sane_offset(long offset_seconds);
// The local offset at `when` from the system's local-time conversion (TZ).
std::chrono::seconds local_offset_at(std::chrono::system_clock::time_point when);

// "YYYY-MM-DD HH:MM:SS.mmm" of `when` shifted by `offset`, milliseconds truncated.
// Pure arithmetic, so the fatal-signal handler can use it.
inline constexpr std::size_t kStampSize = 23;
void put_stamp(char* out, std::int64_t utc_ms, std::int64_t offset_seconds);
std::string format_stamp(std::chrono::system_clock::time_point when, std::chrono::seconds offset);
std::string format_stamp(LocalTime when);

// "target: message name=value ..." as it follows the level in a file line.
std::string event_text(std::string_view target, std::string_view message, Fields fields);
// A whole file line, line break included.
std::string format_line(std::chrono::system_clock::time_point when, std::chrono::seconds offset,
                        Level level, std::string_view event);

// A parsed filter directive such as "tavrin_app=info,info".
class Filter {
 public:
  bool admits(std::string_view target, Level level) const;

 private:
  friend Filter parse_directive(std::string_view directive);
  struct Rule {
    std::string prefix;
    int min;  // the least Level admitted; kOff admits nothing
  };
  static constexpr int kOff = 5;
  std::vector<Rule> rules_;
  int fallback_ = kOff;
};
// Comma-separated entries, each "target=level", a bare level (every other
// target) or a bare target (all its levels). Unreadable entries are skipped.
Filter parse_directive(std::string_view directive);

// "{app}.log.{YYYY-MM-DD}".
std::string file_name(std::string_view app_name, std::chrono::sys_days date);
// The UTC day of `when`; 1970-01-01 for moments before it.
std::chrono::sys_days utc_day(std::chrono::system_clock::time_point when);
// The date at the end of a log file name, when it has one.
std::optional<std::chrono::sys_days> date_of_name(std::string_view name);
// Deletes the entries of `dir` whose name ends in a date 15 or more days before `today`.
void remove_old_files(const std::filesystem::path& dir, std::chrono::sys_days today);

// Appends lines to "{prefix}.{UTC date of the line}" in `dir`, moving to a new
// file when a line's UTC date changes. The descriptor number stays the same
// across files, so the fatal-signal handler can write to it at any moment.
class DailyFileSink {
 public:
  DailyFileSink(std::filesystem::path dir, std::string prefix, std::chrono::seconds offset);
  ~DailyFileSink();
  DailyFileSink(const DailyFileSink&) = delete;
  DailyFileSink& operator=(const DailyFileSink&) = delete;

  // Opens the file of `when`'s UTC date; false when it cannot be created.
  bool open_for(std::chrono::system_clock::time_point when);
  int fd() const { return fd_; }

  // Writes the line of `event` ("target: message ...") at `when`.
  void write(std::chrono::system_clock::time_point when, Level level, std::string_view event);

 private:
  bool open_day(std::chrono::sys_days day);

  std::mutex mutex_;
  std::filesystem::path dir_;
  std::string prefix_;
  std::chrono::seconds offset_;
  int fd_ = -1;
  std::chrono::sys_days day_{};
  std::chrono::system_clock::time_point last_failed_open_{};
};

// The one thread that writes the lines every other thread hands in. It sleeps
// until a line comes: a pool that looks at its queue every few seconds would
// wake the idle application for nothing. It runs until the process ends.
class LineWriter {
 public:
  explicit LineWriter(std::shared_ptr<DailyFileSink> sink);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Waits only while the queue is full.
  void hand_in(Level level, std::string text);

 private:
  struct Line {
    std::chrono::system_clock::time_point time;
    Level level;
    std::string text;
  };
  [[noreturn]] void run();

  std::shared_ptr<DailyFileSink> sink_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Line> queue_;
};

// Waits until every line handed to the writer thread so far is in the file,
// at most `timeout`; false on time-out. Returns at once on the writer thread.
bool drain(std::chrono::milliseconds timeout);

}  // namespace logging::detail
