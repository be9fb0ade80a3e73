// File names, the clean-up of old files and the daily file sink.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "kit/shared_kit/logging.hpp"
#include "kit/shared_kit/logging_internal.hpp"
#include "tests/unit/logging_test_support.hpp"

namespace {

using namespace std::chrono;
using logging_test::read_file;
using logging_test::TempDir;

// Only the direct entries are listed, by file name, without going into subfolders.
std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Each touched file holds one byte, "x".
void touch(const std::filesystem::path& p) {
  std::ofstream(p).put('x');
}

TEST(LoggingFileNames, DailyFileIsNamedByDate) {
  EXPECT_EQ(logging::detail::file_name("tavrin_app", 2026y / 12 / 14), "tavrin_app.log.2026-12-14");
  // The year is padded to four digits, so year 987 becomes "0987".
  EXPECT_EQ(logging::detail::file_name("tavrin_app", 987y / 1 / 2), "tavrin_app.log.0987-01-02");
  EXPECT_EQ(logging::detail::utc_day(system_clock::time_point{} - 1h), sys_days{1970y / 1 / 1});
  EXPECT_EQ(logging::detail::utc_day(sys_days{2026y / 12 / 14} + 23h + 59min),
            sys_days{2026y / 12 / 14});
}

// Leading plus signs are accepted on each field, while a minus sign, a zero month or day, a month
// above 12, a day above 31, or a year outside 1 to 9999 gives no date. A name with no dot is read
// whole, and ".gz" fails because its last part is "gz".
TEST(LoggingFileNames, DateIsReadFromThePartAfterTheLastDot) {
  const std::pair<const char*, std::optional<sys_days>> cases[] = {
      {"tavrin_app.log.2026-12-14", 2026y / 12 / 14},
      {"2026-11-29", 2026y / 11 / 29},
      {"a.b.c.2020-1-2", 2020y / 1 / 2},
      {"x.+2020-+3-+01", 2020y / 3 / 1},
      {"x.9999-12-31", 9999y / 12 / 31},
      // Days past the month's end run on into the next month.
      {"x.2020-02-31", 2020y / 3 / 2},
      {"x.2026-11-31", 2026y / 12 / 1},
      {"x.1999-13-01", std::nullopt},
      {"x.2020-02-30-1", std::nullopt},
      {"x.2020-02", std::nullopt},
      {"tavrin_app.log", std::nullopt},
      {"tavrin_app.log.2026-12-14.gz", std::nullopt},
      {"x.0-01-01", std::nullopt},
      {"x.10000-01-01", std::nullopt},
      {"x.-2020-01-01", std::nullopt},
      {"x.--5-01-01", std::nullopt},
      {"x.+-5-01-01", std::nullopt},
      {"x.5-+-1-01", std::nullopt},
      {"x.2020--1-01", std::nullopt},
      {"x.2020-00-10", std::nullopt},
      {"x.2020-01-32", std::nullopt},
      {"x.2020-01-00", std::nullopt},
      {"x.2020-01-+", std::nullopt},
      {"x.2020- 1-01", std::nullopt},
      {"x.2020-1a-01", std::nullopt},
      {"x.2020-01-99999999999", std::nullopt},
      {"x.", std::nullopt},
  };
  for (const auto& [name, date] : cases) {
    EXPECT_EQ(logging::detail::date_of_name(name), date) << name;
  }
}

// Today is 2026-12-14, so i from 0 to 14 covers 2026-11-30 through 2026-12-14, which are kept; i
// from 15 to 19 covers 2026-11-25 through 2026-11-29, which are removed.
TEST(LoggingCleanUp, KeepsTodayAndTheFourteenDaysBefore) {
  TempDir dir;
  const sys_days today = 2026y / 12 / 14;
  std::set<std::string> kept;
  for (int i = 0; i < 20; ++i) {
    const std::string name = logging::detail::file_name("tavrin_app", today - days{i});
    touch(dir.path() / name);
    if (i < 15) kept.insert(name);
  }
  for (const char* name :
       {"tavrin_app.log.1999-13-01", "tavrin_app.log.2020-02-30-1", "tavrin_app.log", "notes.txt",
        "tavrin_app.log.2099-01-01", "b.2026-11-30", "b.2026-11-31"}) {
    touch(dir.path() / name);
    kept.insert(name);
  }
  // Removal goes by the date after the last dot, whatever comes before it. For example,
  // "other.2020-02-31" reads as 2020-03-02 and "x.+2000-+1-+1" reads as 2000-01-01, both too old,
  // while "b.2026-11-31" reads as 2026-12-01 and stays.
  for (const char* name : {"other.2020-02-31", "2026-11-29", "b.2026-11-29", "x.+2000-+1-+1"}) {
    touch(dir.path() / name);
  }
  // Only files go: a folder and a name that is not UTF-8 stay whatever their date.
  std::filesystem::create_directory(dir.path() / "archive.2000-01-01");
  kept.insert("archive.2000-01-01");
  const std::string not_utf8 = "\xff\xfe.2000-01-01";
  touch(dir.path() / not_utf8);
  kept.insert(not_utf8);

  logging::detail::remove_old_files(dir.path(), today);
  EXPECT_EQ(names_in(dir.path()), kept);
}

// A folder that does not exist is neither created nor treated as an error.
TEST(LoggingCleanUp, MissingFolderIsSkipped) {
  TempDir dir;
  logging::detail::remove_old_files(dir.path() / "absent", 2026y / 12 / 14);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The day that picks the file is the UTC day, while the stamp in each line uses the fixed offset
// of 9 hours given to the sink.
TEST(LoggingDailySink, LinesGoToTheFileOfTheirUtcDateStampedInLocalTime) {
  TempDir dir;
  logging::detail::DailyFileSink sink(dir.path(), "tavrin_app.log", 9h);
  // 00:30 on 15 December in a zone nine hours ahead is still 14 December in UTC.
  const auto just_after_local_midnight = sys_days{2026y / 12 / 14} + 15h + 30min;
  // 23:59:59.999 UTC on the 14th is 08:59:59.999 local on the 15th, yet it still belongs to the
  // 14th's file.
  const auto utc_midnight = sys_days{2026y / 12 / 15} + 0h;
  ASSERT_TRUE(sink.open_for(just_after_local_midnight));
  const int fd = sink.fd();

  sink.write(just_after_local_midnight, logging::Level::Info, "tavrin_app: first");
  sink.write(utc_midnight - 1ms, logging::Level::Info, "tavrin_app: last of the utc day");
  // The next day's file does not exist until a line of that UTC day is written.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"tavrin_app.log.2026-12-14"});

  sink.write(utc_midnight, logging::Level::Info, "tavrin_app: next utc day");
  // After the switch to the new day's file, the sink's descriptor keeps the same number.
  EXPECT_EQ(sink.fd(), fd);
  EXPECT_EQ(read_file(dir.path() / "tavrin_app.log.2026-12-14"),
            "2026-12-15 00:30:00.000  INFO tavrin_app: first\n"
            "2026-12-15 08:59:59.999  INFO tavrin_app: last of the utc day\n");
  EXPECT_EQ(read_file(dir.path() / "tavrin_app.log.2026-12-15"),
            "2026-12-15 09:00:00.000  INFO tavrin_app: next utc day\n");
}

TEST(LoggingDailySink, FolderRemovedUnderItIsMadeAnewForTheNextLine) {
  TempDir dir;
  const auto logs = dir.path() / "logs";
  std::filesystem::create_directory(logs);
  logging::detail::DailyFileSink sink(logs, "tavrin_app.log", 0s);
  const auto at = sys_days{2026y / 12 / 14} + 10h;
  ASSERT_TRUE(sink.open_for(at));
  const int fd = sink.fd();
  sink.write(at, logging::Level::Info, "tavrin_app: before");
  std::filesystem::remove_all(logs);

  // The "before" line was lost with the removed folder, so the recreated file holds only this
  // line. "ERROR" fills all five level characters, so no padding is added.
  sink.write(at + 1s, logging::Level::Error, "tavrin_app: after");
  EXPECT_EQ(sink.fd(), fd);
  EXPECT_EQ(read_file(logs / "tavrin_app.log.2026-12-14"),
            "2026-12-14 10:00:01.000 ERROR tavrin_app: after\n");
}

// open_for returns false when it cannot create the file in a folder that does not exist.
TEST(LoggingDailySink, UncreatableFileIsReported) {
  TempDir dir;
  logging::detail::DailyFileSink sink(dir.path() / "absent", "tavrin_app.log", 0s);
  EXPECT_FALSE(sink.open_for(system_clock::now()));
}

// A zone whose date differs from the UTC date right now (there always is one).
const char* zone_on_another_date(int utc_hour) {
  // POSIX TZ signs are inverted, so "AHEAD-13" is UTC+13 and "BEHIND+12" is UTC−12. At UTC hour 12
  // or later, adding 13 hours passes midnight (12 + 13 = 25); before 12, subtracting 12 hours goes
  // back before midnight (11 − 12 = −1).
  return utc_hour >= 12 ? "AHEAD-13" : "BEHIND+12";
}

TEST(LoggingInit, StartUpFileOfTheLocalDateStaysEmptyWhileTheUtcDateDiffers) {
  TempDir dir;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  const char* zone = zone_on_another_date(utc.tm_hour);
  const sys_days utc_date = logging_test::utc_today();
  const sys_days local_date = utc_date + days{utc.tm_hour >= 12 ? 1 : -1};

  // The child process keeps the TZ and umask changes, and the once-per-process init, out of the
  // test runner.
  const auto child = logging_test::run_in_child([&] {
    ::setenv("TZ", zone, 1);
    ::umask(000);
    // With umask 000 the files would be world-readable unless init sets their modes itself; the
    // checks below expect 0600 for files and 0700 for the folder.
    logging::init(dir.path() / "logs", "tavrin_app", "tavrin_app=info,info");
  });
  ASSERT_TRUE(WIFEXITED(child.status));
  EXPECT_EQ(child.err, "");
  // Both file names depend on utc_date, so a day change in the middle of the test makes the checks
  // meaningless.
  if (logging_test::utc_today() != utc_date) GTEST_SKIP() << "UTC midnight passed during the test";

  const auto logs = dir.path() / "logs";
  const auto startup_file = logs / logging::detail::file_name("tavrin_app", local_date);
  const auto daily_file = logs / logging::detail::file_name("tavrin_app", utc_date);
  ASSERT_TRUE(std::filesystem::exists(startup_file));
  EXPECT_EQ(read_file(startup_file), "");
  const auto perms = std::filesystem::status(startup_file).permissions();
  // Private whatever the umask, like every file of the data folder.
  EXPECT_EQ(perms, std::filesystem::perms(0600));
  EXPECT_EQ(std::filesystem::status(daily_file).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(std::filesystem::status(logs).permissions(), std::filesystem::perms(0700));
  const auto lines = logging_test::lines_of(read_file(daily_file));
  ASSERT_EQ(lines.size(), 1u);
  // The first 23 characters are the time stamp "YYYY-MM-DD HH:MM:SS.mmm", which is left out of the
  // comparison.
  EXPECT_EQ(lines[0].substr(23), "  INFO shared_kit::logging: app start version=0.1.1");
}

}  // namespace
