/*
 * Checks db::get_stats on a fresh store per test: total, day and week counts over created_at, the
 * top source apps, the database file size and the byte size of the images folder, plus their JSON
 * form. The readdir defined here replaces the C library's for the whole test binary and forwards
 * to it through dlsym, so a test can arm readdir_entries_before_error to make a folder listing
 * fail part-way. Tests that need exact window edges pass their own clock to get_stats; the others
 * use now_ms with rows placed far from each edge.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <fstream>

#include "src/db.hpp"
#include "tests/unit/db_test_support.hpp"

// A folder listing that fails part-way: while armed, readdir answers this many
// entries and then fails with EIO, as a failing disk would.
std::atomic<int> readdir_entries_before_error{-1};

// Armed only while the counter is zero or more: fetch_sub returns the value before the decrement,
// so with 3 the first three calls reach the real readdir and the fourth fails, leaving the counter
// at -1, which disarms it again.
extern "C" struct dirent* readdir(DIR* dir) {
  using Readdir = struct dirent* (*)(DIR*);
  // Resolved once, on the first call, to the next readdir after this one in lookup order, the C
  // library's.
  static const auto real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  if (readdir_entries_before_error.load() >= 0 && readdir_entries_before_error.fetch_sub(1) == 0) {
    errno = EIO;
    return nullptr;
  }
  return real(dir);
}

namespace {

using db_test::insert_row;
using db_test::open_db;
using db_test::Row;
using db_test::TempDir;

// One day in milliseconds: 24 × 60 × 60 × 1000.
constexpr std::int64_t kDay = 86'400'000;

// The stream closes when the function returns, so the file holds exactly n bytes before get_stats
// reads its size.
void write_bytes(const std::filesystem::path& path, std::size_t n) {
  std::ofstream out{path, std::ios::binary};
  out << std::string(n, 'x');
}

TEST(Stats, EmptyHistoryWithoutImageFolder) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  auto stats = db::get_stats(conn, tmp.path());
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total, 0);
  EXPECT_EQ(stats->day, 0);
  EXPECT_EQ(stats->week, 0);
  EXPECT_TRUE(stats->top_apps.empty());
  EXPECT_EQ(stats->images_bytes, 0);
  // db_bytes is the size of the database file itself, which is already above zero for an empty
  // history.
  EXPECT_EQ(stats->db_bytes,
            static_cast<std::int64_t>(std::filesystem::file_size(tmp.path() / "tavrin_app.db")));
  EXPECT_GT(stats->db_bytes, 0);
  // ordered_json keeps the key order of the conversion; db_bytes is overwritten so the expected
  // text need not carry the file size.
  nlohmann::ordered_json j = *stats;
  j["db_bytes"] = 0;
  EXPECT_EQ(j.dump(),
            "{\"total\":0,\"day\":0,\"week\":0,\"top_apps\":[],\"db_bytes\":0,\"images_bytes\":0}");
}

TEST(Stats, RollingWindowsAndTopApps) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  // Far enough inside or outside each window that the call's own clock cannot move them.
  const auto now = db::now_ms();
  struct Entry {
    std::string app;
    std::int64_t age_ms;
    int copies;
  };
  // Trace: total is 6+5+4+3+2+1 = 21; day takes only ages under a day, 6+5 = 11; week adds the
  // rows between one and seven days, 11+4+3 = 18. Mail, older than a week, still appears in
  // top_apps while Rare with one row does not, so the list holds five apps by count, descending.
  const std::vector<Entry> entries{{"Editor", 1000, 6},
                                   {"Browser", kDay - 60'000, 5},
                                   {"", kDay + 60'000, 4},
                                   {"Term", 7 * kDay - 60'000, 3},
                                   {"Mail", 7 * kDay + 60'000, 2},
                                   {"Rare", 30 * kDay, 1}};
  for (const auto& e : entries) {
    for (int i = 0; i < e.copies; ++i) {
      // The first copy in each group is pinned, so pinned rows are counted like any other.
      insert_row(conn, Row{.source_app = e.app, .created_at = now - e.age_ms, .pinned = i == 0});
    }
  }
  auto stats = db::get_stats(conn, tmp.path());
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total, 21);
  EXPECT_EQ(stats->day, 11);
  EXPECT_EQ(stats->week, 18);
  using Pair = std::pair<std::string, std::int64_t>;
  EXPECT_EQ(stats->top_apps,
            (std::vector<Pair>{{"Editor", 6}, {"Browser", 5}, {"", 4}, {"Term", 3}, {"Mail", 2}}));
  nlohmann::ordered_json j = *stats;
  // An app stored as the empty string is still reported, serialised as a name-count pair.
  EXPECT_EQ(j["top_apps"][2].dump(), "[\"\",4]");
}

TEST(Stats, DayWindowBoundIsInclusive) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  // Rows 24 h and 24 h + 1 ms before the given clock.
  const std::int64_t now = 1'765'880'000'123;
  // Exactly kDay old counts for the day; one millisecond older falls out of the day but stays in
  // the week.
  insert_row(conn, Row{.created_at = now - kDay});
  insert_row(conn, Row{.created_at = now - kDay - 1});
  // Passing now fixes the clock, so the bound is tested to the millisecond.
  auto stats = db::get_stats(conn, tmp.path(), now);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->day, 1);
  EXPECT_EQ(stats->week, 2);
}

TEST(Stats, WeekWindowBoundIsInclusive) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  const std::int64_t now = 1'765'880'000'123;
  // Same edge for the week: exactly seven days old is in, one millisecond more is out, and neither
  // is within a day.
  insert_row(conn, Row{.created_at = now - 7 * kDay});
  insert_row(conn, Row{.created_at = now - 7 * kDay - 1});
  auto stats = db::get_stats(conn, tmp.path(), now);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->total, 2);
  EXPECT_EQ(stats->day, 0);
  EXPECT_EQ(stats->week, 1);
}

TEST(Stats, ImageBytesCountDirectEntriesOnly) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  const auto images = tmp.path() / "images";
  std::filesystem::create_directories(images / "sub");
  write_bytes(images / "1.png", 1000);
  write_bytes(images / "1_thumb.png", 200);
  write_bytes(images / "sub" / "big.png", 50'000);
  const std::string target = "1.png";
  // A symlink counts at its own size, the length of its target text (5 bytes), not the 1000 bytes
  // of 1.png.
  std::filesystem::create_symlink(target, images / "link.png");
  struct stat sub {};
  // lstat gives the size the filesystem reports for the subfolder's own entry, which varies
  // between filesystems; the 50,000 bytes inside it are not counted.
  ASSERT_EQ(::lstat((images / "sub").c_str(), &sub), 0);
  auto stats = db::get_stats(conn, tmp.path());
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->images_bytes, 1000 + 200 + static_cast<std::int64_t>(target.size()) +
                                     static_cast<std::int64_t>(sub.st_size));
}

TEST(Stats, ImageFolderThatFailsWhileListedDoesNotEndTheCall) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  insert_row(conn, Row{.text = "a"});
  const auto images = tmp.path() / "images";
  std::filesystem::create_directories(images);
  for (const char* name : {"1.png", "2.png", "3.png"}) write_bytes(images / name, 100);
  // Three entries are listed (dots included); the next read fails.
  readdir_entries_before_error = 3;
  // An optional so the call can sit inside EXPECT_NO_THROW and still be read afterwards.
  std::optional<db::Result<db::Stats>> stats;
  EXPECT_NO_THROW(stats = db::get_stats(conn, tmp.path()));
  // Reset in case fewer than four reads happened, which would leave the counter armed for later
  // tests.
  readdir_entries_before_error = -1;
  ASSERT_TRUE(stats && *stats);
  EXPECT_EQ((*stats)->total, 1);
  // Whatever was listed before the failure counts; nothing is counted twice.
  EXPECT_LE((*stats)->images_bytes, 300);
  // The order of entries is not fixed, so anywhere from none to three pictures may be read before
  // the failure; each counts whole, in steps of 100.
  EXPECT_EQ((*stats)->images_bytes % 100, 0);
}

}  // namespace
