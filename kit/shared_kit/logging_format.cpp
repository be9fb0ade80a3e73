// The line format: time stamps in the local offset, the level column and the event text.
#include <time.h>

#include <algorithm>
#include <ctime>
#include <iterator>

#include "kit/shared_kit/logging_internal.hpp"

namespace logging::detail {

using std::chrono::days;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

namespace {

// Offsets of 26 hours or more in either direction are taken as unreadable and replaced by zero in
// sane_offset; the bound is exclusive on both sides.
constexpr long kMaxOffsetSeconds = 26L * 3600;

// Writes exactly `width` decimal digits right to left, padding with leading zeros and dropping
// higher digits, with no terminator; put_stamp passes only values that are not negative, such as 7
// with width 2 giving "07".
void put_digits(char* out, std::int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Rounds toward negative infinity rather than toward zero, so a moment before the epoch falls on
// the previous day: ms = -1 gives day -1 and in_day 86,399,999, printed as 1969-12-31
// 23:59:59.999.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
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
  // When the conversion fails the stamp falls back to UTC.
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
  // The year is clamped to 0..9999 so four digits always hold it; for day 0, z = 719468, era 4,
  // doe 135080, yoe 369, doy 306, mp 10 and m 1, so y = 369 + 1600 + 1 = 1970 and d = 1.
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
  // Flooring keeps instants before 1970 from rounding up into the next millisecond.
  const auto ms = std::chrono::floor<milliseconds>(when.time_since_epoch()).count();
  put_stamp(out.data(), ms, offset.count());
  return out;
}

std::string format_stamp(LocalTime when) {
  // A LocalTime already counts local time, so it is printed without a shift.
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
  // The level column is five characters wide, with a leading space for INFO and WARN, so the event
  // texts line up.
  return fmt::format("{} {} {}\n", format_stamp(when, offset), level_column(level), event);
}

}  // namespace logging::detail
