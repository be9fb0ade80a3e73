#include "kit/shared_kit/logging.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "kit/shared_kit/logging_fatal.hpp"
#include "kit/shared_kit/logging_internal.hpp"
#include "kit/shared_kit/private_files.hpp"
#include "kit/shared_kit/text.hpp"

namespace logging {
namespace detail {

using std::chrono::days;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::system_clock;

namespace {

constexpr long kMaxOffsetSeconds = 26L * 3600;
constexpr int kKeepDays = 15;
// Lines waiting for the writer; a caller blocks only when this many are queued.
constexpr std::size_t kQueueCapacity = 8192;

// Lines handed to the writer thread, and lines it has put in the file.
std::atomic<std::uint64_t> g_submitted{0};
std::atomic<std::uint64_t> g_written{0};
std::atomic<long> g_writer_tid{0};

long current_tid() {
  return static_cast<long>(::syscall(SYS_gettid));
}

void put_digits(char* out, std::int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The least level a directive word admits, or nothing when it names no level.
std::optional<int> level_word(std::string_view word) {
  std::string lower(word);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, int> kWords[] = {
      {"trace", 0}, {"debug", 1}, {"info", 2}, {"warn", 3}, {"error", 4}, {"off", 5}};
  for (const auto& [name, min] : kWords) {
    if (lower == name) return min;
  }
  return std::nullopt;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string_view level_column(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return " INFO";
}

}  // namespace

seconds sane_offset(long offset_seconds) {
  if (offset_seconds >= kMaxOffsetSeconds || offset_seconds <= -kMaxOffsetSeconds)
    return seconds{0};
  return seconds{offset_seconds};
}

seconds local_offset_at(system_clock::time_point when) {
  // localtime_r alone may keep a stale TZ; the offset must follow the environment.
  ::tzset();
  const std::time_t t = system_clock::to_time_t(when);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return seconds{0};
  return sane_offset(tm.tm_gmtoff);
}

void put_stamp(char* out, std::int64_t utc_ms, std::int64_t offset_seconds) {
  const std::int64_t ms = utc_ms + offset_seconds * 1000;
  const std::int64_t day = floor_div(ms, 86'400'000);
  const std::int64_t in_day = ms - day * 86'400'000;
  // Civil date of a day number (days since 1970-01-01), proleptic Gregorian.
  const std::int64_t z = day + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = std::clamp<std::int64_t>(yoe + era * 400 + (m <= 2 ? 1 : 0), 0, 9999);
  put_digits(out, y, 4);
  out[4] = '-';
  put_digits(out + 5, m, 2);
  out[7] = '-';
  put_digits(out + 8, d, 2);
  out[10] = ' ';
  put_digits(out + 11, in_day / 3'600'000, 2);
  out[13] = ':';
  put_digits(out + 14, in_day / 60'000 % 60, 2);
  out[16] = ':';
  put_digits(out + 17, in_day / 1000 % 60, 2);
  out[19] = '.';
  put_digits(out + 20, in_day % 1000, 3);
}

std::string format_stamp(system_clock::time_point when, seconds offset) {
  std::string out(kStampSize, ' ');
  const auto ms = std::chrono::floor<milliseconds>(when.time_since_epoch()).count();
  put_stamp(out.data(), ms, offset.count());
  return out;
}

std::string format_stamp(LocalTime when) {
  return format_stamp(system_clock::time_point{when.time_since_epoch()}, seconds{0});
}

std::string event_text(std::string_view target, std::string_view message, Fields fields) {
  fmt::memory_buffer out;
  fmt::format_to(std::back_inserter(out), "{}: {}", target, message);
  for (const Field& f : fields) fmt::format_to(std::back_inserter(out), " {}={}", f.name, f.value);
  return fmt::to_string(out);
}

std::string format_line(system_clock::time_point when, seconds offset, Level level,
                        std::string_view event) {
  return fmt::format("{} {} {}\n", format_stamp(when, offset), level_column(level), event);
}

bool Filter::admits(std::string_view target, Level level) const {
  int min = fallback_;
  std::size_t best = 0;
  bool matched = false;
  for (const Rule& r : rules_) {
    const bool hit = target == r.prefix ||
                     (target.size() > r.prefix.size() + 1 && target.starts_with(r.prefix) &&
                      target.substr(r.prefix.size(), 2) == "::");
    // The longest matching prefix decides; a later rule for the same prefix wins.
    if (hit && (!matched || r.prefix.size() >= best)) {
      matched = true;
      best = r.prefix.size();
      min = r.min;
    }
  }
  return static_cast<int>(level) >= min;
}

Filter parse_directive(std::string_view directive) {
  Filter filter;
  std::optional<int> fallback;
  while (!directive.empty()) {
    const std::size_t comma = directive.find(',');
    const std::string_view entry = trim(directive.substr(0, comma));
    directive = comma == std::string_view::npos ? std::string_view{} : directive.substr(comma + 1);
    if (entry.empty()) continue;
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (const auto min = level_word(entry)) {
        fallback = *min;
      } else if (entry.find_first_of("[]{}") == std::string_view::npos) {
        filter.rules_.push_back({std::string(entry), 0});
      }
      continue;
    }
    const std::string_view target = trim(entry.substr(0, eq));
    const auto min = level_word(trim(entry.substr(eq + 1)));
    if (target.empty() || !min || target.find_first_of("[]{}") != std::string_view::npos) continue;
    filter.rules_.push_back({std::string(target), *min});
  }
  // With no readable entry at all only errors pass; otherwise unlisted targets stay silent.
  filter.fallback_ = fallback.value_or(filter.rules_.empty() ? 4 : Filter::kOff);
  return filter;
}

std::string file_name(std::string_view app_name, sys_days date) {
  const std::chrono::year_month_day ymd{date};
  return fmt::format("{}.log.{:04}-{:02}-{:02}", app_name, static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

sys_days utc_day(system_clock::time_point when) {
  const auto day = std::chrono::floor<days>(when);
  return std::max(day, sys_days{});
}

std::optional<sys_days> date_of_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::string_view tail = dot == std::string_view::npos ? name : name.substr(dot + 1);
  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = tail.find('-', start);
    if (count == 3) return std::nullopt;
    parts[count++] = tail.substr(start, dash == std::string_view::npos ? dash : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (count != 3) return std::nullopt;
  const auto year = text::parse_decimal<std::int32_t>(parts[0]);
  const auto month = text::parse_decimal<std::uint32_t>(parts[1]);
  const auto day = text::parse_decimal<std::uint32_t>(parts[2]);
  if (!year || *year < 1 || *year > 9999) return std::nullopt;
  if (!month || *month < 1 || *month > 12) return std::nullopt;
  if (!day || *day < 1 || *day > 31) return std::nullopt;
  // Days past the month's end run on into the next month.
  const sys_days first{std::chrono::year{*year} / std::chrono::month{*month} / 1};
  return first + days{*day - 1};
}

void remove_old_files(const std::filesystem::path& dir, sys_days today) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().native();
    if (!text::valid_utf8(name)) continue;
    const auto date = date_of_name(name);
    if (!date || (today - *date).count() < kKeepDays) continue;
    // unlink leaves directories alone: only files are log files.
    (void)::unlink(it->path().c_str());
  }
}

DailyFileSink::DailyFileSink(std::filesystem::path dir, std::string prefix, seconds offset)
    : dir_(std::move(dir)), prefix_(std::move(prefix)), offset_(offset) {}

DailyFileSink::~DailyFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool DailyFileSink::open_for(system_clock::time_point when) {
  std::lock_guard lock(mutex_);
  return open_day(utc_day(when));
}

bool DailyFileSink::open_day(sys_days day) {
  const std::chrono::year_month_day ymd{day};
  const std::string name =
      fmt::format("{}.{:04}-{:02}-{:02}", prefix_, static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  const int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                        private_files::kFileMode);
  if (fd < 0) return false;
  if (fd_ < 0) {
    fd_ = fd;
  } else {
    // Keep the descriptor number: the fatal-signal handler may be writing to it.
    const int kept = ::dup3(fd, fd_, O_CLOEXEC);
    ::close(fd);
    if (kept < 0) return false;
  }
  day_ = day;
  return true;
}

void DailyFileSink::write(system_clock::time_point when, Level level, std::string_view event) {
  std::lock_guard lock(mutex_);
  const sys_days day = utc_day(when);
  if (fd_ < 0 || day != day_) {
    // A day whose file cannot be created keeps the previous file; retry now and then.
    if (fd_ < 0 || when - last_failed_open_ >= std::chrono::minutes{1}) {
      if (!open_day(day)) last_failed_open_ = when;
    }
  }
  if (fd_ < 0) return;
  const std::string line = format_line(when, offset_, level, event);
  (void)write_all(fd_, line.data(), line.size());
}

bool drain(milliseconds timeout) {
  if (current_tid() == g_writer_tid.load(std::memory_order_relaxed)) return true;
  const std::uint64_t target = g_submitted.load(std::memory_order_acquire);
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  const std::int64_t limit_ns = static_cast<std::int64_t>(timeout.count()) * 1'000'000;
  while (g_written.load(std::memory_order_acquire) < target) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t waited =
        (now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec);
    if (waited >= limit_ns) return false;
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

namespace {

// The one thread that writes the lines every other thread hands in. It sleeps
// until a line comes: a pool that looks at its queue every few seconds would
// wake the idle application for nothing.
class LineWriter {
 public:
  explicit LineWriter(std::shared_ptr<DailyFileSink> sink) : sink_(std::move(sink)) {
    std::thread([this] { run(); }).detach();
  }

  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Waits only while kQueueCapacity lines are queued.
  void hand_in(Level level, std::string text) {
    const auto now = system_clock::now();
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < kQueueCapacity; });
    queue_.push_back({now, level, std::move(text)});
    lock.unlock();
    ready_.notify_one();
  }

 private:
  struct Line {
    system_clock::time_point time;
    Level level;
    std::string text;
  };

  [[noreturn]] void run() {
    g_writer_tid.store(current_tid(), std::memory_order_relaxed);
    ::pthread_setname_np(::pthread_self(), "log-writer");
    for (;;) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !queue_.empty(); });
      Line line = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      room_.notify_one();
      try {
        sink_->write(line.time, line.level, line.text);
      } catch (...) {
        // A line that cannot be written is dropped.
      }
      g_written.fetch_add(1, std::memory_order_release);
    }
  }

  std::shared_ptr<DailyFileSink> sink_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Line> queue_;
};

struct Logger {
  Logger(Filter admitted, std::shared_ptr<DailyFileSink> file)
      : filter(std::move(admitted)), sink(std::move(file)), writer(sink) {}
  Filter filter;
  std::shared_ptr<DailyFileSink> sink;
  LineWriter writer;
};

// Never destroyed: threads may still log while the process exits.
alignas(Logger) unsigned char g_logger_storage[sizeof(Logger)];
std::atomic<Logger*> g_logger{nullptr};
std::atomic<bool> g_initialised{false};
std::once_flag g_once;

void drain_at_exit() {
  (void)drain(milliseconds{1000});
}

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
    fatal::install(-1, offset, false);
  }
  g_initialised.store(true, std::memory_order_release);
  emit("INFO", "app start version=0.1.1");
}

}  // namespace

void submit(Level level, std::string_view target, std::string_view message, Fields fields) {
  Logger* state = g_logger.load(std::memory_order_acquire);
  if (state == nullptr || !state->filter.admits(target, level)) return;
  const std::string text = event_text(target, message, fields);
  g_submitted.fetch_add(1, std::memory_order_acq_rel);
  try {
    state->writer.hand_in(level, text);
  } catch (...) {
    g_written.fetch_add(1, std::memory_order_release);
  }
}

void initialise(const std::filesystem::path& log_dir, std::string_view app_name,
                std::string_view directive) {
  (void)private_files::make_dir(log_dir);
  const std::chrono::sys_days local_day =
      std::chrono::floor<days>(sys_days{} + local_now().time_since_epoch());
  const int fd = ::open((log_dir / file_name(app_name, local_day)).c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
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
  const Level parsed = level == "WARN"    ? Level::Warn
                       : level == "ERROR" ? Level::Error
                                          : Level::Info;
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
