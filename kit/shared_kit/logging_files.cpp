// The daily log files: their names, the clean-up of old ones, and the sink
// that appends lines to the file of their UTC date.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "kit/shared_kit/logging_internal.hpp"
#include "kit/shared_kit/private_files.hpp"
#include "kit/shared_kit/text.hpp"

namespace logging::detail {

using std::chrono::days;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::system_clock;

namespace {

constexpr int kKeepDays = 15;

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

}  // namespace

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
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
    // The file was removed, with its folder perhaps: lines written there would
    // never be read. The day's file is made anew.
    (void)private_files::make_dir(dir_);
    if (open_day(day)) last_failed_open_ = {};
  }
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

}  // namespace logging::detail
