/*
 * Tests that db::open and sqlite::open create, upgrade or refuse a history file. They cover a
 * missing directory that is made with empty tables in WAL mode, an open that waits out another
 * writer, and unusable files that are refused and left untouched. They also cover read-only files,
 * legacy groups migrated into tags, indexes added once, and one missing piece restored. The last
 * tests check that ordered statements are served from indexes, and that settings parse strictly
 * and fall back to defaults. Each test works in its own TempDir, so no file carries over from one
 * test to the next.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "kit/shared_kit/sqlite.hpp"
#include "src/db.hpp"
#include "tests/support/unprivileged.hpp"
#include "tests/unit/db_test_support.hpp"

namespace {

using db_test::open_db;
using db_test::scalar;
using db_test::TempDir;

// The nested "a/b" path checks that every missing parent directory is made, not just the last one.
// A count of 0 from each table shows the table exists and that nothing is seeded into it.
TEST(DbOpen, CreatesMissingDataDirectoryWithEmptyTablesInWalMode) {
  TempDir tmp;
  const auto dir = tmp.path() / "a" / "b";
  auto conn = open_db(dir);
  ASSERT_TRUE(std::filesystem::exists(dir / "tavrin_app.db"));
  for (const char* table : {"clips", "tags", "clip_tags", "settings"}) {
    EXPECT_EQ(scalar(conn, std::string{"SELECT COUNT(*) FROM "} + table), 0) << table;
  }
  auto mode = conn.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->step().value_or(false));
  EXPECT_EQ(mode->get_text(0).value_or(""), "wal");
  EXPECT_EQ(scalar(conn, "PRAGMA busy_timeout"), 5000);
}

// The test calls sqlite::open directly, without the db layer. The raw writer holds an exclusive
// lock in rollback mode, so the open must wait until the commit instead of failing with a busy
// error.
TEST(SqliteOpen, WaitsForAnotherWriterBeforeSwitchingToWal) {
  TempDir tmp;
  const auto path = tmp.path() / "busy.db";
  // Another program writes a database still in rollback mode; the switch to
  // WAL needs that writer to finish first.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The commit comes 300 ms later, so the open starts while the lock is still held.
  std::thread finish([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
  });
  auto conn = sqlite::open(path);
  // The thread is joined before the writer is closed, so its COMMIT never runs on a closed handle.
  finish.join();
  sqlite3_close(writer);
  ASSERT_TRUE(conn) << conn.error().message;
  auto mode = conn->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->step().value_or(false));
  EXPECT_EQ(mode->get_text(0).value_or(""), "wal");
}

// A directory at the file's path makes SQLite's own open fail. The error keeps SQLite's nonzero
// code and its text, and display() passes both through unchanged.
TEST(DbOpen, AnswersSqliteMessageWhenTheFileCannotBeOpened) {
  TempDir tmp;
  // A folder where the database file should be.
  std::filesystem::create_directories(tmp.path() / "tavrin_app.db");
  auto conn = db::open(tmp.path());
  ASSERT_FALSE(conn.has_value());
  EXPECT_NE(conn.error().code, 0);
  EXPECT_EQ(conn.error().display(), "unable to open database file");
}

// The file is read in binary mode, so the before and after comparisons see every byte exactly as
// stored.
std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes exactly bytes.size() bytes, including any NULs, over a new or truncated file.
void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out{path, std::ios::binary};
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A history of three entries, closed again.
void three_entries(const std::filesystem::path& dir) {
  // An ASSERT inside this helper returns only from the helper, not from the test that called it.
  auto conn = open_db(dir);
  for (const char* text : {"one", "two", "three"})
    ASSERT_TRUE(db::insert_clip(conn, {.clip_type = "text", .text = text}));
}

// label names the instance, make builds the file at db_file, and error is the exact text db::open
// must answer.
struct UnusableCase {
  const char* label;
  std::function<void(const std::filesystem::path& db_file)> make;
  std::string error;
};
// GoogleTest prints a parameter through this, so failures show the label instead of the raw bytes
// of the std::function.
void PrintTo(const UnusableCase& c, std::ostream* os) {
  *os << c.label;
}

class Unusable : public ::testing::TestWithParam<UnusableCase> {};

// A file that is no history is answered with SQLite's or our own refusal, and
// left byte for byte as it was: no journal switch, no tables added.
TEST_P(Unusable, IsRefusedAndLeftAsItWas) {
  TempDir tmp;
  const auto db_file = tmp.path() / "tavrin_app.db";
  GetParam().make(db_file);
  // The snapshot is taken after make, so it holds the unusable file exactly as the case built it.
  const std::string before = bytes_of(db_file);
  auto conn = db::open(tmp.path());
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().display(), GetParam().error);
  // The result is reset before the file is reread, so nothing from the failed open is still held
  // during the comparison.
  conn = {};
  EXPECT_EQ(bytes_of(db_file), before);
  // A missing -wal file shows the refused open never switched the journal mode.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "tavrin_app.db-wal"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, Unusable,
    ::testing::Values(
        UnusableCase{"header_damaged",
                     [](const auto& db_file) {
                       // A real history with rows is built and closed first, so only its header is
                       // damaged.
                       three_entries(db_file.parent_path());
                       // The 16 bytes that name the format, written over.
                       std::fstream f{db_file, std::ios::binary | std::ios::in | std::ios::out};
                       // The literal has 15 characters plus its terminating NUL, so exactly the
                       // first 16 bytes are replaced.
                       f.write("not a database!", 16);
                     },
                     "file is not a database"},
        UnusableCase{"random_bytes",
                     [](const auto& db_file) {
                       // Two pages' worth of noise come from a fixed seed and a linear
                       // congruential step, so every run writes the same bytes. Each byte takes
                       // bits 16 to 23 of the state.
                       std::string noise(8192, '\0');
                       unsigned x = 12345;
                       for (char& c : noise)
                         c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
                       write_bytes(db_file, noise);
                     },
                     "file is not a database"},
        UnusableCase{"another_programs_database",
                     [](const auto& db_file) {
                       // This is a valid SQLite file that SQLite opens without complaint, so the
                       // refusal has to come from db::open's own check for a clips table.
                       sqlite3* raw = nullptr;
                       ASSERT_EQ(sqlite3_open(db_file.c_str(), &raw), SQLITE_OK);
                       ASSERT_EQ(sqlite3_exec(raw,
                                              "CREATE TABLE notes (id INTEGER PRIMARY KEY, body); "
                                              "INSERT INTO notes (body) VALUES ('theirs');",
                                              nullptr, nullptr, nullptr),
                                 SQLITE_OK);
                       sqlite3_close(raw);
                     },
                     "not a history: the database holds other tables and no clips table"}),
    [](const auto& info) { return std::string(info.param.label); });

struct ReadOnlyCase {
  const char* label;
  bool folder_writable;  // false: as on a read-only mount, nothing may be made beside it
};
void PrintTo(const ReadOnlyCase& c, std::ostream* os) {
  *os << c.label;
}

class ReadOnly : public ::testing::TestWithParam<ReadOnlyCase> {};

// A history its user may read but not write opens as it stands: every entry
// reads, and a write is refused instead of the whole history.
TEST_P(ReadOnly, OpensForReadingWithEveryEntry) {
  TempDir tmp;
  const auto dir = tmp.path() / "data";
  three_entries(dir);
  // The close must have removed the shared-memory file, so the read-only open starts without one.
  ASSERT_FALSE(std::filesystem::exists(dir / "tavrin_app.db-shm"));
  // Root writes anywhere: the step runs as nobody then, who must reach the folder.
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod((dir / "tavrin_app.db").c_str(), 0444);
  // Mode 0755 lets only the owner create files. As root, the folder is handed to uid and gid
  // 65534; otherwise the test's own user already owns it.
  if (GetParam().folder_writable) {
    if (::geteuid() == 0) ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    ::chmod(dir.c_str(), 0755);
  } else {
    ::chmod(dir.c_str(), 0555);
  }
  // The three outcomes are packed into one string, so a single comparison checks the read-only
  // flag, the count and the refused insert together.
  auto seen = test_support::as_unprivileged_user([&] {
    auto conn = db::open(dir);
    if (!conn) return "open failed: " + conn.error().display();
    auto count = db::count_clips(*conn);
    auto insert = db::insert_clip(*conn, {.clip_type = "text", .text = "four"});
    return fmt::format("read_only={} count={} insert={}", conn->read_only(),
                       count ? std::to_string(*count) : count.error().display(),
                       insert ? "stored" : insert.error().display());
  });
  ::chmod(dir.c_str(), 0700);
  ASSERT_TRUE(seen);
  // The open succeeds read-only, all three entries count, and only the insert fails, with SQLite's
  // readonly message.
  EXPECT_EQ(*seen, "read_only=true count=3 insert=attempt to write a readonly database");
}

INSTANTIATE_TEST_SUITE_P(History, ReadOnly,
                         ::testing::Values(ReadOnlyCase{"read_only_file", true},
                                           ReadOnlyCase{"read_only_folder_and_file", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The entries of a history an older version wrote: every version had them.
const std::string kOlderClips =
    "CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, text TEXT NOT "
    "NULL DEFAULT '', source_app TEXT NOT NULL DEFAULT '', pinned INTEGER NOT NULL DEFAULT 0);";

// The first block builds a tags table without a colour column through raw sqlite::open, holding
// two tags.
TEST(DbOpen, AddsColorColumnToOldTagsTableOnce) {
  TempDir tmp;
  {
    auto raw = sqlite::open(tmp.path() / "tavrin_app.db");
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->execute_batch(
        kOlderClips +
        "CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
        "created_at INTEGER NOT NULL);"
        "INSERT INTO tags (name, created_at) VALUES ('work', 1), ('home', 2);"));
  }
  {
    auto conn = open_db(tmp.path());
    auto tags = db::list_tags(conn);
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 2u);
    // The added column's default of 0 fills both existing rows.
    EXPECT_EQ((*tags)[0].color, 0);
    EXPECT_EQ((*tags)[1].color, 0);
    ASSERT_TRUE(db::set_tag_color(conn, (*tags)[1].id, 5));
  }
  // A second open neither fails on the existing column nor resets colours.
  auto conn = open_db(tmp.path());
  // Exactly one column named color after the second open shows it was not added twice. The 5 that
  // was set survives the reopen.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM pragma_table_info('tags') WHERE name = 'color'"), 1);
  EXPECT_EQ(scalar(conn, "SELECT color FROM tags WHERE name = 'home'"), 5);
}

// Groups get ids 1 to 10, the name g<id> and created_at 100 + id, so id 3 is 'g3' with 103. The
// optional link table repeats the pair (8, 2).
void build_legacy(const std::filesystem::path& dir, bool with_links_table) {
  auto raw = sqlite::open(dir / "tavrin_app.db");
  ASSERT_TRUE(raw);
  std::string sql =
      kOlderClips +
      "CREATE TABLE groups (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, created_at "
      "INTEGER NOT NULL);";
  for (int id = 1; id <= 10; ++id) {
    sql += "INSERT INTO groups (id, name, created_at) VALUES (" + std::to_string(id) + ", 'g" +
           std::to_string(id) + "', " + std::to_string(100 + id) + ");";
  }
  if (with_links_table) {
    sql +=
        "CREATE TABLE clip_groups (clip_id INTEGER NOT NULL, group_id INTEGER NOT NULL);"
        "INSERT INTO clip_groups VALUES (7, 1), (7, 9), (8, 2), (8, 2);";
  }
  ASSERT_TRUE(raw->execute_batch(sql));
}

// Colours cycle through eight values: id 1 gives 0, id 8 gives 7, id 9 gives 0 and id 10 gives 1.
TEST(DbOpen, LegacyGroupsBecomeTagsWithTheirIdsAndCycledColours) {
  TempDir tmp;
  build_legacy(tmp.path(), true);
  auto conn = open_db(tmp.path());
  auto tags = db::list_tags(conn);
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->size(), 10u);
  for (const auto& tag : *tags) {
    EXPECT_EQ(tag.name, "g" + std::to_string(tag.id));
    EXPECT_EQ(tag.color, (tag.id - 1) % 8) << tag.id;
  }
  EXPECT_EQ(scalar(conn, "SELECT created_at FROM tags WHERE id = 3"), 103);
  auto map = db::get_tag_map(conn);
  ASSERT_TRUE(map);
  // Clip 8's duplicate link to group 2 collapses to a single tag.
  EXPECT_EQ((*map)[7], (std::vector<std::int64_t>{1, 9}));
  EXPECT_EQ((*map)[8], (std::vector<std::int64_t>{2}));
  // Both legacy tables are dropped once their rows have moved.
  EXPECT_EQ(
      scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('groups', 'clip_groups')"),
      0);
}

// Tag 2 already exists as 'mine' with colour 6, so group 2 is not written over it. Nine migrated
// groups plus 'mine' make the 10 rows.
TEST(DbOpen, LegacyMigrationKeepsExistingTagOfTheSameId) {
  TempDir tmp;
  build_legacy(tmp.path(), true);
  {
    auto raw = sqlite::open(tmp.path() / "tavrin_app.db");
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->execute_batch(
        "CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, created_at "
        "INTEGER NOT NULL, color INTEGER NOT NULL DEFAULT 0);"
        "INSERT INTO tags (id, name, created_at, color) VALUES (2, 'mine', 5, 6);"));
  }
  auto conn = open_db(tmp.path());
  EXPECT_EQ(scalar(conn, "SELECT color FROM tags WHERE id = 2"), 6);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tags WHERE id = 2 AND name = 'mine'"), 1);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tags"), 10);
}

// Without a clip_groups table nothing is migrated: tags stays empty and all 10 groups remain.
TEST(DbOpen, OnlyGroupsTableIsLeftAlone) {
  TempDir tmp;
  build_legacy(tmp.path(), false);
  auto conn = open_db(tmp.path());
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tags"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM groups"), 10);
}

// This older clips table already has every column but no indexes, and holds one pinned row.
TEST(DbOpen, OlderFileGainsTheIndexesOnceAndKeepsItsRows) {
  TempDir tmp;
  {
    auto raw = sqlite::open(tmp.path() / "tavrin_app.db");
    ASSERT_TRUE(raw);
    ASSERT_TRUE(raw->execute_batch(
        "CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, text TEXT "
        "NOT NULL DEFAULT '', html TEXT, image_path TEXT, thumb_path TEXT, file_paths TEXT, "
        "source_app TEXT NOT NULL DEFAULT '', source_title TEXT NOT NULL DEFAULT '', pinned "
        "INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);"
        "INSERT INTO clips (type, text, pinned, created_at) VALUES ('text', 'old', 1, 7);"));
  }
  const std::string indexes =
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'clips'";
  std::int64_t schema_version = 0;
  {
    auto conn = open_db(tmp.path());
    EXPECT_EQ(scalar(conn, indexes), 2);
    EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clips WHERE text = 'old' AND pinned = 1"), 1);
    // SQLite raises schema_version on every schema change, so an equal value after the second open
    // proves that open ran no DDL at all.
    schema_version = scalar(conn, "PRAGMA schema_version");
  }
  auto conn = open_db(tmp.path());
  EXPECT_EQ(scalar(conn, indexes), 2);
  EXPECT_EQ(scalar(conn, "PRAGMA schema_version"), schema_version);
}

// A file that is up to date but for one thing: open still finds and does
// that one thing, whatever shortcut it takes on files that lack nothing.
struct OneShortCase {
  // name becomes the test name suffix and is what PrintTo shows.
  const char* name;
  const char* change;  // run on a current file
  const char* check;   // a count that must be 1 after the next open
};

void PrintTo(const OneShortCase& c, std::ostream* os) {
  *os << c.name;
}

class OneShort : public ::testing::TestWithParam<OneShortCase> {};

// The first open makes a current file, change removes one piece of it, and the second open must
// bring that piece back.
TEST_P(OneShort, NextOpenBringsItBack) {
  TempDir tmp;
  {
    auto conn = open_db(tmp.path());
    ASSERT_TRUE(conn.execute_batch(GetParam().change));
  }
  auto conn = open_db(tmp.path());
  EXPECT_EQ(scalar(conn, GetParam().check), 1);
}

// In the legacy case, group 3 becomes tag 3 with colour (3 - 1) % 8 = 2. The groups table must be
// gone afterwards.
INSTANTIATE_TEST_SUITE_P(
    Table, OneShort,
    ::testing::Values(
        OneShortCase{"settings_table", "DROP TABLE settings;",
                     "SELECT COUNT(*) FROM sqlite_master WHERE name = 'settings'"},
        OneShortCase{"links_table", "DROP TABLE clip_tags;",
                     "SELECT COUNT(*) FROM sqlite_master WHERE name = 'clip_tags'"},
        OneShortCase{"time_index", "DROP INDEX clips_created_at;",
                     "SELECT COUNT(*) FROM sqlite_master WHERE name = 'clips_created_at'"},
        OneShortCase{"list_index", "DROP INDEX clips_pinned_id;",
                     "SELECT COUNT(*) FROM sqlite_master WHERE name = 'clips_pinned_id'"},
        OneShortCase{"colour_column",
                     "DROP TABLE tags; CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "name TEXT NOT NULL, created_at INTEGER NOT NULL);",
                     "SELECT COUNT(*) FROM pragma_table_info('tags') WHERE name = 'color'"},
        OneShortCase{"legacy_tables",
                     "CREATE TABLE groups (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                     "created_at INTEGER NOT NULL); INSERT INTO groups VALUES (3, 'g', 9);"
                     "CREATE TABLE clip_groups (clip_id INTEGER, group_id INTEGER);",
                     "SELECT COUNT(*) FROM tags WHERE id = 3 AND name = 'g' AND color = 2 AND "
                     "NOT EXISTS (SELECT 1 FROM sqlite_master WHERE name = 'groups')"}));

// The colour column is looked for by its exact name: a column "Color" is not
// it, and adding "color" beside it fails the open as it always has.
TEST(DbOpen, ColourColumnOfAnotherCaseIsNotTaken) {
  TempDir tmp;
  {
    auto conn = open_db(tmp.path());
    ASSERT_TRUE(conn.execute_batch(
        "DROP TABLE tags; CREATE TABLE tags (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
        "NULL, created_at INTEGER NOT NULL, Color INTEGER NOT NULL DEFAULT 0);"));
  }
  // db::open is called directly because the open is expected to fail. SQLite treats column names
  // case-insensitively, so adding color beside Color fails with a duplicate column error.
  auto conn = db::open(tmp.path());
  ASSERT_FALSE(conn.has_value());
  EXPECT_NE(conn.error().display().find("duplicate column name"), std::string::npos)
      << conn.error().display();
}

// Every ordered or time-windowed statement of the store is answered from an
// index: no full scan of the entries and no sort of them.
TEST(DbOpen, OrderedStatementsNeitherScanNorSortTheEntries) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  // The statements are kept with their whitespace and line breaks as written.
  const char* statements[] = {
      "SELECT id, type, text, source_app, created_at, pinned FROM clips\n"
      "         ORDER BY pinned DESC, id DESC LIMIT ?1",
      "SELECT id, type, text, html, image_path, thumb_path, file_paths,\n"
      "                source_app, source_title, created_at, pinned\n"
      "         FROM clips WHERE pinned = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2",
      "SELECT COUNT(*) FROM clips WHERE pinned = 0",
      "SELECT image_path, thumb_path FROM clips WHERE pinned = 0 ORDER BY id ASC LIMIT ?1",
      "DELETE FROM clips WHERE pinned = 0 AND id IN\n"
      "         (SELECT id FROM clips WHERE pinned = 0 ORDER BY id ASC LIMIT ?1)",
      "SELECT COUNT(*) FROM clips WHERE created_at >= ?1",
      "SELECT type, text, source_app, created_at FROM clips WHERE created_at >= ?1 ORDER BY "
      "created_at ASC",
  };
  for (const char* sql : statements) {
    // Each EXPLAIN QUERY PLAN row carries its step text in column 3. The steps are joined with ';'
    // so they can be searched as one string.
    auto plan = conn.prepare(std::string{"EXPLAIN QUERY PLAN "} + sql);
    ASSERT_TRUE(plan) << sql;
    std::string steps;
    while (plan->step().value_or(false)) steps += std::string{plan->get_text(3).value_or("")} + ";";
    // A TEMP B-TREE step means SQLite sorts rows itself instead of reading them in index order.
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << steps;
    // The leading "; " lets the first step match too, and the trailing ';' matches only a bare
    // full scan, not "SCAN clips USING INDEX ...".
    EXPECT_EQ(("; " + steps).find("; SCAN clips;"), std::string::npos) << sql << "\n" << steps;
    // At least one step must name an index whose name starts with clips_.
    EXPECT_NE(steps.find("INDEX clips_"), std::string::npos) << sql << "\n" << steps;
  }
}

struct I64Case {
  const char* stored;
  std::int64_t expected;
};

// The stored text is quoted, so the empty and space-padded cases stay visible in the output.
void PrintTo(const I64Case& c, std::ostream* os) {
  *os << "'" << c.stored << "'";
}

class SettingI64 : public ::testing::TestWithParam<I64Case> {};

// Anything other than an optional sign followed by decimal digits that fits in 64 bits answers the
// default 42. So "007" gives 7 and "+5" gives 5, while " 5", "1e3" and "9223372036854775808" all
// give 42.
TEST_P(SettingI64, ParsesOnlyPlainDecimalIntegers) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  ASSERT_TRUE(db::set_setting(conn, "max_clips", GetParam().stored));
  EXPECT_EQ(db::get_setting_i64(conn, "max_clips", 42), GetParam().expected)
      << "stored: '" << GetParam().stored << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingI64,
    ::testing::Values(I64Case{"500", 500}, I64Case{"+5", 5}, I64Case{"-7", -7}, I64Case{"007", 7},
                      I64Case{"", 42}, I64Case{" 5", 42}, I64Case{"5 ", 42}, I64Case{"+", 42},
                      I64Case{"-", 42}, I64Case{"+-5", 42}, I64Case{"--5", 42}, I64Case{"1.0", 42},
                      I64Case{"1e3", 42}, I64Case{"0x10", 42},
                      I64Case{"9223372036854775807", INT64_MAX},
                      I64Case{"-9223372036854775808", INT64_MIN},
                      I64Case{"9223372036854775808", 42}, I64Case{"-9223372036854775809", 42},
                      I64Case{"\xd9\xa3", 42}, I64Case{"true", 42}));

// A missing key gives nullopt or the passed default, while a stored empty string still reads back
// as "". Each set reports 1, and a second set on the same key replaces the row instead of adding
// one.
TEST(Settings, MissingKeyAndStoredValues) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  EXPECT_EQ(db::get_setting_str(conn, "never"), std::nullopt);
  EXPECT_EQ(db::get_setting_i64(conn, "never", -3), -3);
  ASSERT_EQ(db::set_setting(conn, "empty", "").value_or(0), 1u);
  EXPECT_EQ(db::get_setting_str(conn, "empty"), std::optional<std::string>{""});
  ASSERT_EQ(db::set_setting(conn, "theme", "dark").value_or(0), 1u);
  ASSERT_EQ(db::set_setting(conn, "theme", "light").value_or(0), 1u);
  EXPECT_EQ(db::get_setting_str(conn, "theme"), std::optional<std::string>{"light"});
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM settings WHERE key = 'theme'"), 1);
}

// Reads fall back to their defaults once the table is gone, but the write fails with SQLite's own
// message.
TEST(Settings, ReadsAnswerDefaultsWhenTheTableIsGone) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  ASSERT_TRUE(db::set_setting(conn, "max_clips", "10"));
  ASSERT_TRUE(conn.execute_batch("DROP TABLE settings;"));
  EXPECT_EQ(db::get_setting_str(conn, "max_clips"), std::nullopt);
  EXPECT_EQ(db::get_setting_i64(conn, "max_clips", 500), 500);
  auto written = db::set_setting(conn, "max_clips", "10");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "no such table: settings");
}

}  // namespace
