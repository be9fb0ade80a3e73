// Line format, local offset and directive filter of the logging module.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "kit/shared_kit/logging_internal.hpp"

namespace {

using namespace std::chrono;
using logging::Level;
using logging::detail::format_line;
using logging::detail::format_stamp;

// duration_cast truncates any nanoseconds finer than system_clock's resolution.
constexpr system_clock::time_point at(sys_days day, nanoseconds time_of_day) {
  return system_clock::time_point{
      duration_cast<system_clock::duration>(day.time_since_epoch() + time_of_day)};
}

// Milliseconds are truncated, not rounded: .987654321 becomes .987, and 23:59:59.999999999 stays
// on the same day. An offset of −5 hours on 00:30 goes back to 19:30 of the previous day. Half a
// second before the epoch prints as 1969-12-31 23:59:59.500.
TEST(LoggingLineFormat, StampsWithTheFixedOffsetAndTruncatesMilliseconds) {
  struct Case {
    system_clock::time_point when;
    seconds offset;
    const char* stamp;
  };
  const sys_days day = 2026y / 12 / 14;
  const Case cases[] = {
      {at(day, 8h + 5min + 3s + 987654321ns), 9h, "2026-12-14 17:05:03.987"},
      {at(day, 8h + 5min + 3s + 987654321ns), 5h + 30min, "2026-12-14 13:35:03.987"},
      {at(day, 30min), -5h, "2026-12-13 19:30:00.000"},
      {at(day, 15h + 30min), 9h, "2026-12-15 00:30:00.000"},
      {at(day, 23h + 59min + 59s + 999999999ns), 0s, "2026-12-14 23:59:59.999"},
      {at(2024y / 2 / 28, 23h + 1ms), 1h, "2024-02-29 00:00:00.001"},
      {at(2023y / 12 / 31, 23h + 30min), 1h, "2024-01-01 00:30:00.000"},
      {system_clock::time_point{} - 500ms, 0s, "1969-12-31 23:59:59.500"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_stamp(c.when, c.offset), c.stamp) << c.stamp;
  }
}

// The level is padded on the left to five characters, so "INFO" prints as " INFO", after one space
// that follows the stamp.
TEST(LoggingLineFormat, LevelIsRightAlignedInFiveCharacters) {
  const auto when = at(2026y / 12 / 14, 8h + 5min + 3s + 42ms);
  const std::pair<Level, const char*> cases[] = {
      {Level::Error, "2026-12-14 08:05:03.042 ERROR t: m\n"},
      {Level::Warn, "2026-12-14 08:05:03.042  WARN t: m\n"},
      {Level::Info, "2026-12-14 08:05:03.042  INFO t: m\n"},
      {Level::Debug, "2026-12-14 08:05:03.042 DEBUG t: m\n"},
      {Level::Trace, "2026-12-14 08:05:03.042 TRACE t: m\n"},
  };
  for (const auto& [level, line] : cases) EXPECT_EQ(format_line(when, 0s, level, "t: m"), line);
}

// Fields follow the message as " key=value" in the order given, with no quoting even when a value
// holds a space, as in "timed out".
TEST(LoggingLineFormat, TargetMessageAndNamedFields) {
  using logging::detail::event_text;
  EXPECT_EQ(event_text("tavrin_app::capture", "clipboard listener started (poll changeCount)", {}),
            "tavrin_app::capture: clipboard listener started (poll changeCount)");
  const std::string path = "2026-12-14/clips.json";
  EXPECT_EQ(
      event_text("tavrin_app::sync", "sync: task scheduled for retry",
                 {{"path", path}, {"attempts", 3}, {"retry_in", "5s"}, {"error", "timed out"}}),
      "tavrin_app::sync: sync: task scheduled for retry path=2026-12-14/clips.json "
      "attempts=3 retry_in=5s error=timed out");

  const auto when = at(2026y / 12 / 14, 15h + 30min);
  EXPECT_EQ(format_line(when, 9h, Level::Info, event_text("tavrin_app", "ready", {{"n", 2}})),
            "2026-12-15 00:30:00.000  INFO tavrin_app: ready n=2\n");
}

// Offsets below 26 hours (93600 seconds) in either direction are kept as they are; 93600 or more
// becomes 0.
TEST(LoggingLocalOffset, OffsetsOf26HoursOrMoreCountAsUtc) {
  const std::pair<long, long> cases[] = {
      {0, 0},           {32400, 32400}, {-18000, -18000}, {93599, 93599},
      {-93599, -93599}, {93600, 0},     {-93600, 0},      {200000, 0},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(logging::detail::sane_offset(in), seconds{out}) << in;
  }
}

// The fixture saves TZ, then restores it or unsets it, and calls tzset so that later tests see the
// original zone again.
class LoggingTimeZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // use only sets TZ, so these tests depend on the functions under test picking up the new zone
  // without a tzset call here.
  static void use(const char* tz) { ::setenv("TZ", tz, 1); }

 private:
  std::optional<std::string> saved_;
};

TEST_F(LoggingTimeZone, OffsetFollowsTheZoneOfThatMoment) {
  using logging::detail::local_offset_at;
  const auto winter = at(2026y / 12 / 14, 12h);
  const auto summer = at(2026y / 7 / 1, 12h);
  use("JST-9");
  EXPECT_EQ(local_offset_at(winter), 9h);
  use("EST+5");
  EXPECT_EQ(local_offset_at(winter), -5h);
  // With the CET rule, summer time runs from the last Sunday of March to the last Sunday of
  // October, so December gives +1 hour and July gives +2.
  use("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(local_offset_at(winter), 1h);
  EXPECT_EQ(local_offset_at(summer), 2h);
  use("UTC0");
  EXPECT_EQ(local_offset_at(winter), 0s);
}

TEST_F(LoggingTimeZone, LocalNowIsReadAnewAtEachCall) {
  use("JST-9");
  const auto tokyo =
      logging::local_now().time_since_epoch() - system_clock::now().time_since_epoch();
  use("EST+5");
  const auto new_york =
      logging::local_now().time_since_epoch() - system_clock::now().time_since_epoch();
  // Two seconds of slack cover the time that passes between local_now and system_clock::now.
  EXPECT_NEAR(duration_cast<duration<double>>(tokyo).count(), 9 * 3600, 2.0);
  EXPECT_NEAR(duration_cast<duration<double>>(new_york).count(), -5 * 3600, 2.0);
}

// Entries are separated by commas; "target=level" sets a level for a target, and a bare level sets
// the default. The longest matching prefix decides, and an entry's position does not matter. "off"
// silences even errors. For example, "tavrin_apples" does not match "tavrin_app", so it falls to
// the default of warn.
TEST(LoggingFilter, DirectiveAdmitsByLongestTargetPrefix) {
  struct Case {
    const char* directive;
    const char* target;
    Level level;
    bool admitted;
  };
  const Case cases[] = {
      {"tavrin_app=info,info", "tavrin_app", Level::Info, true},
      {"tavrin_app=info,info", "tavrin_app::capture", Level::Warn, true},
      {"tavrin_app=info,info", "tavrin_app::capture", Level::Debug, false},
      {"tavrin_app=info,info", "shared_kit::logging", Level::Info, true},
      {"tavrin_app=info,info", "shared_kit::logging", Level::Trace, false},
      // A prefix matches whole path segments only.
      {"tavrin_app=debug,warn", "tavrin_app::capture", Level::Debug, true},
      {"tavrin_app=debug,warn", "tavrin_apples", Level::Info, false},
      {"tavrin_app=debug,warn", "tavrin_apples", Level::Warn, true},
      {"tavrin_app=debug,warn", "tavrin_app:", Level::Debug, false},
      // The most specific prefix wins, wherever it stands.
      {"tavrin_app::sync=trace,tavrin_app=info,error", "tavrin_app::sync::retry", Level::Trace,
       true},
      {"tavrin_app::sync=trace,tavrin_app=info,error", "tavrin_app::capture", Level::Debug, false},
      {"tavrin_app::sync=trace,tavrin_app=info,error", "tavrin_app::capture", Level::Info, true},
      {"tavrin_app::sync=trace,tavrin_app=info,error", "other", Level::Warn, false},
      {"tavrin_app=off,info", "tavrin_app", Level::Error, false},
      {"tavrin_app=off,info", "other", Level::Info, true},
      // Level words in any case, spaces around entries.
      {" tavrin_app = WARN , Debug ", "tavrin_app", Level::Info, false},
      {" tavrin_app = WARN , Debug ", "other", Level::Debug, true},
      // A bare target admits all its levels; without a default other targets stay silent.
      {"tavrin_app", "tavrin_app::x", Level::Trace, true},
      {"tavrin_app", "other", Level::Error, false},
      // Nothing readable: errors only.
      {"", "other", Level::Error, true},
      {"", "other", Level::Warn, false},
      // An unreadable entry is skipped, the rest still applies.
      {"tavrin_app=loud,info", "tavrin_app", Level::Info, true},
      {"tavrin_app=loud,info", "tavrin_app", Level::Debug, false},
      {"=debug,warn", "other", Level::Info, false},
      {"info,tavrin_app=error", "tavrin_app", Level::Warn, false},
      {"info,tavrin_app=error", "other", Level::Info, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logging::detail::parse_directive(c.directive).admits(c.target, c.level), c.admitted)
        << '"' << c.directive << "\" " << c.target << " level " << static_cast<int>(c.level);
  }
}

}  // namespace
