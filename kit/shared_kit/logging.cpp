// Starting file logging, and the module's public calls.
#include "kit/shared_kit/logging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "kit/shared_kit/logging_fatal.hpp"
#include "kit/shared_kit/logging_internal.hpp"
#include "kit/shared_kit/private_files.hpp"

namespace logging {
namespace detail {

using std::chrono::days;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::system_clock;

namespace {

// `writer` is built from the `sink` member, so it must stay declared after `sink` to be
// initialised after it.
struct Logger {
  Logger(Filter admitted, std::shared_ptr<DailyFileSink> file)
      : filter(std::move(admitted)), sink(std::move(file)), writer(sink) {}
  Filter filter;
  std::shared_ptr<DailyFileSink> sink;
  LineWriter writer;
};

// Never destroyed: threads may still log while the process exits.
alignas(Logger) unsigned char g_logger_storage[sizeof(Logger)];
// Stays null until start publishes a fully built Logger with release ordering, paired with the
// acquire load in submit.
std::atomic<Logger*> g_logger{nullptr};
// Set after start whether file logging works or not. emit reads it to choose between standard
// error and the logger.
std::atomic<bool> g_initialised{false};
std::once_flag g_once;

// At exit, waits up to one second for queued lines to be written.
void drain_at_exit() {
  (void)drain(milliseconds{1000});
}

// Runs once per process. It removes old files by UTC day, opens the sink, builds the Logger in
// static storage that is never destroyed, publishes it, registers the exit drain and installs the
// fatal hook. The hook is told whether the filter admits this module's own Error lines.
void start(const std::filesystem::path& log_dir, std::string_view app_name,
           std::string_view directive) {
  const auto now = system_clock::now();
  remove_old_files(log_dir, utc_day(now));

  const seconds offset = local_offset_at(now);
  auto sink = std::make_shared<DailyFileSink>(log_dir, fmt::format("{}.log", app_name), offset);
  if (sink->open_for(now)) {
    try {
      auto* state =
          ::new (static_cast<void*>(g_logger_storage)) Logger(parse_directive(directive), sink);
      g_logger.store(state, std::memory_order_release);
      std::atexit(drain_at_exit);
      fatal::install(sink->fd(), offset, state->filter.admits(kOwnTarget, Level::Error));
    } catch (...) {
      // No writer thread: the run goes on without file logging.
      fatal::install(-1, offset, false);
    }
  } else {
    // Without a file, the fatal hook is still installed so that it passes fatal errors on to the
    // previous handlers.
    fatal::install(-1, offset, false);
  }
  // Set even when file logging failed. After that, emit no longer prints to standard error, and
  // submit drops lines because g_logger is null.
  g_initialised.store(true, std::memory_order_release);
  // The first line goes through submit, now that initialisation is marked.
  emit("INFO", "app start version=0.1.1");
}

}  // namespace

void submit(Level level, std::string_view target, std::string_view message, Fields fields) {
  Logger* state = g_logger.load(std::memory_order_acquire);
  // Drops everything before start publishes the logger, and always when file logging could not
  // start.
  if (state == nullptr || !state->filter.admits(target, level)) return;
  state->writer.hand_in(level, event_text(target, message, fields));
}

void initialise(const std::filesystem::path& log_dir, std::string_view app_name,
                std::string_view directive) {
  (void)private_files::make_dir(log_dir);
  // The local date decides the file name here, while the sink names its files by the UTC day.
  const std::chrono::sys_days local_day =
      std::chrono::floor<days>(sys_days{} + local_now().time_since_epoch());
  const int fd = ::open((log_dir / file_name(app_name, local_day)).c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, private_files::kFileMode);
  if (fd >= 0) ::close(fd);
  // The folder and the current file are created on every call, before call_once, so later calls
  // still create the current local date's file; start runs only once.
  std::call_once(g_once, [&] { start(log_dir, app_name, directive); });
}

bool initialised() {
  return g_initialised.load(std::memory_order_acquire);
}

}  // namespace detail

LocalTime local_now() {
  const auto now = std::chrono::system_clock::now();
  return LocalTime{now.time_since_epoch() + detail::local_offset_at(now)};
}

void init(const std::filesystem::path& log_dir, std::string_view app_name,
          std::string_view directive) {
  try {
    detail::initialise(log_dir, app_name, directive);
  } catch (...) {
    // Logging never stops the start.
  }
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
  try {
    detail::submit(level, target, message, fields);
  } catch (...) {
    // A line that cannot be built is dropped; logging never fails its caller.
  }
}

void emit(std::string_view level, std::string_view message) {
  // Any text other than "WARN" or "ERROR" maps to Info.
  const Level parsed = level == "WARN"    ? Level::Warn
                       : level == "ERROR" ? Level::Error
                                          : Level::Info;
  // Before initialisation, lines go to standard error with a local stamp, and output errors are
  // swallowed.
  if (!detail::initialised()) {
    try {
      const std::string line =
          fmt::format("{} [{}] {}\n", detail::format_stamp(local_now()), level, message);
      std::fwrite(line.data(), 1, line.size(), stderr);
    } catch (...) {
    }
    return;
  }
  write(parsed, detail::kOwnTarget, message);
}

void log_info(std::string_view message) {
  emit("INFO", message);
}
void log_error(std::string_view message) {
  emit("ERROR", message);
}

}  // namespace logging
