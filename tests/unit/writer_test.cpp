/*
 * Runs writer::flush, writer::collect_batch and writer::run against a real database in a temporary
 * folder. The cases cover dropping repeats, storing every payload field, and holding copies while
 * the store refuses writes, then storing them in order. They also cover losing copies the store
 * refuses for themselves, the bound on waiting copies, a full disk, a removed data folder, cutting
 * back the write-ahead log, pruning by count and age, batching from a channel, and the thread
 * body. The WriterTest fixture keeps one connection and one writer::State across flush calls, so
 * the repeat key and any waiting copies carry from batch to batch. Its LossReport reads the static
 * now, which tests move forward by hand to cross the once-a-minute reporting window.
 */
#include "src/writer.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/fake/fake_platform.hpp"
#include "tests/support/eventually.hpp"
#include "tests/unit/capture_support.hpp"

namespace {

using namespace std::chrono_literals;
using capture::ClipPayload;

// Builds a text payload from Terminal by default. The source_not_in_key case shows the source is
// not part of the repeat key.
ClipPayload text(std::string t, std::string source = "Terminal") {
  return ClipPayload{.clip_type = "text", .text = std::move(t), .source_app = std::move(source)};
}

// Builds a w by h picture of one fill value. The text carries the size so expectations can tell
// stored pictures apart, while fill changes the pixels without changing the text.
ClipPayload image(std::size_t w, std::size_t h, std::uint8_t fill = 0x80) {
  return ClipPayload{.clip_type = "image",
                     .text = "[图片 " + std::to_string(w) + "x" + std::to_string(h) + "]",
                     .source_app = "Viewer",
                     .image = platform::fake::solid_image(w, h, fill)};
}

// Counts matches that do not overlap, because the search resumes after the end of each match. For
// example, "aa" in "aaaa" counts 2, not 3.
std::size_t count_of(std::string_view haystack, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size()))
    ++count;
  return count;
}

// Every files payload has the text "files", so expectations tell such entries apart only by how
// many there are.
ClipPayload files(std::vector<std::string> paths) {
  return ClipPayload{
      .clip_type = "files", .text = "files", .source_app = "Files", .file_paths = std::move(paths)};
}

class WriterTest : public ::testing::Test {
 protected:
  // Opens the database in the temporary folder. An ASSERT failure here stops the test before conn
  // is used.
  void SetUp() override {
    auto opened = db::open(dir.path());
    ASSERT_TRUE(opened);
    conn = std::move(*opened);
  }

  void set(const char* key, const char* value) { ASSERT_TRUE(db::set_setting(conn, key, value)); }

  // Stored entries, oldest first.
  std::vector<db::ClipDetail> stored() {
    std::vector<db::ClipDetail> all;
    // The limit of 100000 is far above what any test stores. The list comes back newest first, so
    // it is walked in reverse to give oldest first.
    auto list = db::fetch_clips(conn, 100000);
    EXPECT_TRUE(list);
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
      auto detail = db::fetch_clip_detail(conn, it->id);
      // Rows whose detail cannot be loaded are skipped rather than failing the test.
      if (detail && *detail) all.push_back(**detail);
    }
    return all;
  }

  std::vector<std::string> stored_texts() {
    std::vector<std::string> texts;
    for (const auto& clip : stored()) texts.push_back(clip.text);
    return texts;
  }

  // Passes the fixture's state, so a repeat or a waiting copy from an earlier call still affects
  // this one.
  void flush(std::vector<ClipPayload> batch) { writer::flush(conn, dir.path(), batch, state); }

  // Static because the clock lambda below captures nothing. It is never reset between tests, so
  // only how far a test moves it counts.
  static inline writer::LossReport::Clock::time_point now{};
  engine_test::TempDir dir;
  db::Connection conn;
  writer::State state{.losses = writer::LossReport([] { return now; })};
};

// ---- de-duplication ---------------------------------------------------------

struct DedupCase {
  const char* label;
  std::vector<ClipPayload> batch;
  // When set, this value is written to the "dedup" setting before the flush. nullopt keeps the
  // default.
  std::optional<std::string> dedup_setting;
  std::vector<std::string> stored;
};
void PrintTo(const DedupCase& c, std::ostream* os) {
  *os << c.label;
}

class Dedup : public WriterTest, public ::testing::WithParamInterface<DedupCase> {};

TEST_P(Dedup, DropsOnlyARepeatOfThePreviousPayload) {
  if (GetParam().dedup_setting) set("dedup", GetParam().dedup_setting->c_str());
  flush(GetParam().batch);
  EXPECT_EQ(stored_texts(), GetParam().stored);
}

// Only the exact value "false" turns dropping off; "FALSE", "0" and "true" keep it on. The repeat
// key covers the type, the picture's pixels and shape, and the file list as a list. The last case
// shows two lists are not compared by joining their paths with "|".
INSTANTIATE_TEST_SUITE_P(
    Cases, Dedup,
    ::testing::Values(
        DedupCase{"same_twice", {text("A"), text("A")}, std::nullopt, {"A"}},
        DedupCase{"a_b_a", {text("A"), text("B"), text("A")}, std::nullopt, {"A", "B", "A"}},
        DedupCase{
            "source_not_in_key", {text("A", "Notes"), text("A", "Mail")}, std::nullopt, {"A"}},
        DedupCase{"white_space_matters", {text("A"), text("A ")}, std::nullopt, {"A", "A "}},
        DedupCase{"dedup_false", {text("A"), text("A")}, "false", {"A", "A"}},
        DedupCase{"dedup_upper_case_false", {text("A"), text("A")}, "FALSE", {"A"}},
        DedupCase{"dedup_zero", {text("A"), text("A")}, "0", {"A"}},
        DedupCase{"dedup_true", {text("A"), text("A")}, "true", {"A"}},
        DedupCase{"same_picture_twice",
                  {image(4, 4, 0x10), image(4, 4, 0x10)},
                  std::nullopt,
                  {"[图片 4x4]"}},
        DedupCase{"other_picture_of_the_same_size",
                  {image(4, 4, 0x00), image(4, 4, 0xFF)},
                  std::nullopt,
                  {"[图片 4x4]", "[图片 4x4]"}},
        DedupCase{"same_pixels_other_shape",
                  {image(2, 8, 0x10), image(8, 2, 0x10)},
                  std::nullopt,
                  {"[图片 2x8]", "[图片 8x2]"}},
        DedupCase{"images_of_other_size",
                  {image(4, 4), image(4, 5)},
                  std::nullopt,
                  {"[图片 4x4]", "[图片 4x5]"}},
        DedupCase{"type_is_in_key",
                  {text("[图片 4x4]"), image(4, 4)},
                  std::nullopt,
                  {"[图片 4x4]", "[图片 4x4]"}},
        DedupCase{
            "same_files", {files({"/a", "/b"}), files({"/a", "/b"})}, std::nullopt, {"files"}},
        DedupCase{
            "other_files", {files({"/a", "/b"}), files({"/a"})}, std::nullopt, {"files", "files"}},
        DedupCase{"separator_inside_a_path",
                  {files({"/a|/b"}), files({"/a", "/b"})},
                  std::nullopt,
                  {"files", "files"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Only the previous payload counts, even across flush calls. The second A is dropped, but the
// fourth is kept because B came between.
TEST_F(WriterTest, RepeatIsCaughtAcrossBatches) {
  flush({text("A")});
  flush({text("A")});
  flush({text("B")});
  flush({text("A")});
  EXPECT_EQ(stored_texts(), (std::vector<std::string>{"A", "B", "A"}));
}

// The first batch stores both A copies with dropping off. The lone A in the next batch matches the
// last stored A, so it is dropped once dropping is on again.
TEST_F(WriterTest, SettingsAreReadForEachBatch) {
  set("dedup", "false");
  flush({text("A"), text("A")});
  set("dedup", "true");
  flush({text("A")});
  EXPECT_EQ(stored_texts(), (std::vector<std::string>{"A", "A"}));
}

TEST_F(WriterTest, StoresEveryFieldOfThePayload) {
  ClipPayload rich{.clip_type = "rich",
                   .text = "é中",
                   .source_app = "Browser",
                   .source_title = "Page",
                   .html = "<b>é中</b>"};
  // One batch mixing rich text, a file list and a picture. Each entry must keep its own fields and
  // nothing from its neighbours.
  flush({rich, files({"/tmp/a b", "/tmp/\"q\""}), image(8, 6)});
  const auto clips = stored();
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].clip_type, "rich");
  EXPECT_EQ(clips[0].html, "<b>é中</b>");
  EXPECT_EQ(clips[0].source_app, "Browser");
  EXPECT_EQ(clips[0].source_title, "Page");
  // Fields the payload did not carry are stored empty, not as empty strings.
  EXPECT_FALSE(clips[0].file_paths);
  EXPECT_FALSE(clips[0].image_path);
  // File paths are stored as a JSON array, with the space kept and the inner quotes escaped.
  EXPECT_EQ(clips[1].file_paths, R"(["/tmp/a b","/tmp/\"q\""])");
  ASSERT_TRUE(clips[2].image_path && clips[2].thumb_path);
  EXPECT_TRUE(std::filesystem::exists(*clips[2].image_path));
  EXPECT_TRUE(std::filesystem::exists(*clips[2].thumb_path));
  EXPECT_FALSE(clips[2].html);
}

TEST_F(WriterTest, FileNameThatIsNotUtf8IsStoredReplaced) {
  // 0xE9 alone is not valid UTF-8. It is stored as U+FFFD, and the following text copy is still
  // stored.
  flush({files({"/tmp/caf\xE9.txt"}), text("after")});
  const auto clips = stored();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].file_paths, "[\"/tmp/caf\uFFFD.txt\"]");
}

TEST_F(WriterTest, InsertIsLoggedWithCharactersNotBytes) {
  const engine_test::LogMark log;
  flush({text("é中📋", "Notes")});
  // "é中📋" is 9 bytes in UTF-8 (2 + 3 + 4), but the log must count 3 characters.
  EXPECT_TRUE(log.wait_for("clip inserted: type=text, chars=3, source=Notes"));
}

// ---- copies the store does not take ----------------------------------------

// Large enough to need new pages of the file.
std::string big(const char* name) {
  // 200,000 dots follow the name, so payloads stay distinct by name while each one is large.
  return name + std::string(200'000, '.');
}

struct WaitCase {
  const char* label;
  // Run on a second connection to the same file when set, else on the writer's.
  bool other_writer;
  // Run on the refusing connection before the refused flushes; it makes the store reject writes.
  const char* refuse_sql;
  // Undoes refuse_sql, after which an empty flush must store everything that waited.
  const char* accept_sql;
  // The store's error text, expected in the waiting log line.
  const char* failure;
};
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.label;
}

class StoreRefuses : public WriterTest, public ::testing::WithParamInterface<WaitCase> {
 protected:
  void run_sql(db::Connection& on, std::string sql) {
    // "{pages}" is 7 characters. It is replaced by the current page count, so max_page_count is
    // pinned at the file's present size and any growth fails.
    if (auto at = sql.find("{pages}"); at != std::string::npos) sql.replace(at, 7, page_count());
    ASSERT_TRUE(on.execute_batch(sql)) << sql;
  }
  std::string page_count() {
    // The page count is read on the writer's connection, the one the limit applies to.
    auto pages = conn.prepare("PRAGMA page_count");
    EXPECT_TRUE(pages && *pages->step());
    return std::to_string(*pages->get_i64(0));
  }
};

// What the store does not take for now waits, in order, and is stored once it
// takes writes again, with no new copy needed to bring that about.
TEST_P(StoreRefuses, CopiesWaitInOrderUntilItTakesWritesAgain) {
  const WaitCase& c = GetParam();
  const engine_test::LogMark log;
  auto other = db::open(dir.path());
  ASSERT_TRUE(other);
  // busy needs a second connection to hold the write lock. read_only and full change the writer's
  // own connection.
  db::Connection& refuser = c.other_writer ? *other : conn;
  // The writer's own busy wait, shortened: the store stays busy past it.
  ASSERT_TRUE(conn.execute_batch("PRAGMA busy_timeout = 50"));
  // "before" is stored first so there is a stored entry that the refused copies must not disturb.
  flush({text("before")});

  run_sql(refuser, c.refuse_sql);
  flush({text(big("A")), text(big("B"))});
  // big("A") here follows big("B"), not big("A"), so it is no repeat and must wait as well.
  flush({text(big("A")), text(big("C"))});
  EXPECT_EQ(stored_texts(), std::vector<std::string>{"before"});
  EXPECT_TRUE(log.wait_for(fmt::format("clips waiting for the store: {} (2 waiting)", c.failure)));
  run_sql(refuser, c.accept_sql);
  // An empty batch is enough to retry the waiting copies.
  flush({});

  EXPECT_EQ(stored_texts(),
            (std::vector<std::string>{"before", big("A"), big("B"), big("A"), big("C")}));
  EXPECT_TRUE(log.wait_for("clips stored again after waiting: "));
  // Nothing that waited counts as lost.
  EXPECT_FALSE(log.contains("clip not stored")) << log.since();
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreRefuses,
    ::testing::Values(WaitCase{"busy", true, "BEGIN IMMEDIATE", "ROLLBACK", "database is locked"},
                      WaitCase{"read_only", false, "PRAGMA query_only = 1", "PRAGMA query_only = 0",
                               "attempt to write a readonly database"},
                      WaitCase{"full", false, "PRAGMA max_page_count = {pages}",
                               "PRAGMA max_page_count = 1073741823", "database or disk is full"}),
    [](const auto& info) { return std::string(info.param.label); });

// A copy the store refuses for itself is lost, not the repeat key (copying it
// again stores it), and reported at most once a minute with a count.
TEST_F(WriterTest, CopyRefusedForItselfIsLostAndReportedOnceAMinute) {
  const engine_test::LogMark log;
  // The trigger rejects every insert with the message 'refused'. The failure belongs to each copy,
  // not to a store that is busy, read-only or full.
  ASSERT_TRUE(conn.execute_batch(
      "CREATE TRIGGER refuse BEFORE INSERT ON clips BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  flush({text("A")});  // warned
  flush({text("A")});  // tried again, counted
  // Moves the clock past the one-minute window, so the next loss is logged with the count since
  // the last warning. A warned (1), A counted, B warned (2), C counted, then the stored C reports
  // that 1.
  now += 61s;
  flush({text("B")});  // warned with the count
  flush({text("C")});  // counted
  ASSERT_TRUE(conn.execute_batch("DROP TRIGGER refuse"));
  flush({text("C")});

  EXPECT_EQ(stored_texts(), std::vector<std::string>{"C"});
  ASSERT_TRUE(log.wait_for("clips stored again; 1 lost since the last warning to: refused"));
  const std::string lines = log.since();
  EXPECT_EQ(count_of(lines, "clip not stored: "), 2u) << lines;
  EXPECT_EQ(count_of(lines, "clip not stored: refused (1 lost since the last warning)"), 1u);
  EXPECT_EQ(count_of(lines, "clip not stored: refused (2 lost since the last warning)"), 1u);
  // Copies refused for themselves never join the waiting copies.
  EXPECT_EQ(count_of(lines, "clips waiting for the store"), 0u);
}

struct BoundCase {
  const char* label;
  // Passed with max_bytes to writer::Waiting as its bounds.
  std::size_t max_copies;
  std::size_t max_bytes;
};

// Past the bound the oldest waiting copies give way, each loss reported.
TEST_F(WriterTest, PastTheBoundTheOldestWaitingCopiesGiveWay) {
  // Weight of one big payload. All five differ only by one digit, so each weighs about the same.
  const std::size_t one = writer::Waiting::weight(text(big("1")));
  for (const BoundCase& c :
       {BoundCase{"copies", 3, std::size_t{1} << 30}, BoundCase{"bytes", 100, 3 * one + one / 2}}) {
    SCOPED_TRACE(c.label);
    // Both loop passes share one database, so each pass empties it.
    ASSERT_TRUE(conn.execute_batch("DELETE FROM clips"));
    const engine_test::LogMark log;
    // A fresh state, so each pass starts with no waiting copies and no counted losses.
    state = writer::State{.losses = writer::LossReport([] { return now; }),
                          .waiting = writer::Waiting(c.max_copies, c.max_bytes)};
    ASSERT_TRUE(conn.execute_batch("PRAGMA query_only = 1"));
    flush({text(big("1")), text(big("2"))});
    flush({text(big("3")), text(big("4")), text(big("5"))});
    ASSERT_TRUE(conn.execute_batch("PRAGMA query_only = 0"));
    flush({});
    // Five copies waited against a bound of three, so 1 and 2 gave way. The first loss was warned
    // about and the second counted into the recovery line.
    EXPECT_EQ(stored_texts(), (std::vector<std::string>{big("3"), big("4"), big("5")}));
    const std::string gave_way =
        "the oldest copy waiting for the store gave way (attempt to write a readonly database)";
    EXPECT_TRUE(
        log.wait_for(fmt::format("clip not stored: {} (1 lost since the last warning)", gave_way)));
    EXPECT_TRUE(log.wait_for(
        fmt::format("clips stored again; 1 lost since the last warning to: {}", gave_way)));
  }
}

// A small file system of its own, mounted for the test: root only.
class FullDisk : public WriterTest {
 protected:
  void SetUp() override {
    // Mounts a 2 MiB tmpfs over the temporary folder. Without root, or if the mount fails, the
    // test is skipped.
    if (::geteuid() != 0 ||
        ::mount("tavrin-test", dir.path().c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0)
      GTEST_SKIP() << "needs root to mount a small file system";
    // Set only after a successful mount, so TearDown unmounts only what this test mounted.
    mounted = true;
    // Opened after the mount, so the database lives on the small file system.
    WriterTest::SetUp();
  }
  void TearDown() override {
    // Closes the database before the lazy detach unmount.
    conn = {};
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
  // Fills the file system to the last byte.
  void fill() {
    std::ofstream out(filler, std::ios::binary);
    const std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) out.flush();
    out.close();
    for (std::size_t size = 512; size > 0; size /= 2) {
      std::ofstream more(filler, std::ios::binary | std::ios::app);
      more.write(block.data(), static_cast<std::streamsize>(size));
    }
  }
  bool mounted = false;
  std::filesystem::path filler = dir.path() / "filler";
};

TEST_F(FullDisk, TextsAndPicturesWaitUntilThereIsRoomAgain) {
  const engine_test::LogMark log;
  flush({text("before")});
  fill();
  // Both texts and the picture files need disk space, so text and pictures wait alike.
  flush({text(big("A")), image(64, 64, 0x11), text(big("B"))});
  flush({image(32, 32, 0x22)});
  EXPECT_EQ(stored_texts(), std::vector<std::string>{"before"});
  EXPECT_TRUE(log.wait_for("clips waiting for the store: "));
  std::filesystem::remove(filler);
  // Deleting the filler frees room, and the empty batch replays the four waiting copies.
  flush({});

  const auto clips = stored();
  // before plus the four copies, in order. The picture files are written when the copies are
  // replayed.
  ASSERT_EQ(clips.size(), 5u);
  EXPECT_EQ(clips[1].text, big("A"));
  EXPECT_EQ(clips[2].text, "[图片 64x64]");
  EXPECT_EQ(clips[3].text, big("B"));
  EXPECT_EQ(clips[4].text, "[图片 32x32]");
  for (const auto& clip : {clips[2], clips[4]}) {
    ASSERT_TRUE(clip.image_path && clip.thumb_path);
    EXPECT_TRUE(std::filesystem::exists(*clip.image_path));
    EXPECT_TRUE(std::filesystem::exists(*clip.thumb_path));
  }
  EXPECT_FALSE(log.contains("clip not stored")) << log.since();
}

// ---- the data folder removed -----------------------------------------------

TEST_F(WriterTest, RemovedDataFolderStartsANewHistoryWithTheCopyThatFoundIt) {
  const engine_test::LogMark log;
  flush({text("old")});
  // Deletes the database and its folder while the fixture's connection is still open.
  std::filesystem::remove_all(dir.path());
  // The first flush to find the database gone reports it and starts a new one. It stores both
  // copies from this batch, including the picture's thumbnail.
  flush({text("first after"), image(4, 4)});
  flush({text("second after")});

  EXPECT_TRUE(log.wait_for("the history database " + (dir.path() / "tavrin_app.db").string() +
                           " was removed; new copies go to a new history"));
  // The fixture's connection still refers to the removed file, so a new one is opened to read the
  // new history.
  auto fresh = db::open(dir.path());
  ASSERT_TRUE(fresh);
  conn = std::move(*fresh);
  const auto clips = stored();
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].text, "first after");
  EXPECT_EQ(clips[2].text, "second after");
  ASSERT_TRUE(clips[1].thumb_path);
  EXPECT_TRUE(std::filesystem::exists(*clips[1].thumb_path));
  // Reported once, though two flushes ran after the removal.
  EXPECT_EQ(count_of(log.since(), " was removed; "), 1u);
}

// ---- the write-ahead log ----------------------------------------------------

// A reader that overlaps the writes keeps the log from starting over; once it
// is gone the next batch cuts the log back.
TEST_F(WriterTest, WriteAheadLogIsCutBackOnceReadersAllow) {
  const auto wal = dir.path() / "tavrin_app.db-wal";
  auto reader = db::open(dir.path());
  ASSERT_TRUE(reader);
  auto snapshot = reader->prepare("SELECT id FROM clips");
  ASSERT_TRUE(snapshot);
  // BEGIN plus one step keeps a read snapshot open, so the writer cannot restart the log while it
  // lasts.
  ASSERT_TRUE(reader->execute_batch("BEGIN"));
  ASSERT_TRUE(snapshot->step());  // holds its read snapshot
  // 200 distinct texts of about 2000 bytes each. None is a repeat, so all are written and the log
  // grows.
  for (int i = 0; i < 200; ++i) flush({text(std::to_string(i) + std::string(2000, 'x'))});
  ASSERT_GT(std::filesystem::file_size(wal), 2u * writer::kWalLimit);
  // The statement is released before COMMIT ends the read.
  snapshot = {};
  ASSERT_TRUE(reader->execute_batch("COMMIT"));

  flush({text("after the reader")});
  // With no reader left, one more batch must bring the log down to kWalLimit or below.
  EXPECT_LE(std::filesystem::file_size(wal), static_cast<std::uintmax_t>(writer::kWalLimit));
}

// ---- pruning ---------------------------------------------------------------

struct PruneCase {
  const char* label;
  std::optional<std::string> max_clips;
  std::optional<std::string> expire_days;
  std::size_t kept;  // of 4 entries: two stored 10 days ago, two now
};
void PrintTo(const PruneCase& c, std::ostream* os) {
  *os << c.label;
}

class Prune : public WriterTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(Prune, KeepsTheConfiguredSizeAndAge) {
  const PruneCase& c = GetParam();
  flush({text("old 1"), text("old 2")});
  // created_at is in milliseconds: 10 × 86,400,000 ms is ten days.
  const std::int64_t ten_days_ago = db::now_ms() - 10LL * 86'400'000;
  ASSERT_TRUE(conn.execute_batch("UPDATE clips SET created_at = " + std::to_string(ten_days_ago)));
  // Settings are written after the old rows exist, so pruning runs in the second flush.
  if (c.max_clips) set("max_clips", c.max_clips->c_str());
  if (c.expire_days) set("expire_days", c.expire_days->c_str());
  flush({text("new 1"), text("new 2")});
  EXPECT_EQ(stored().size(), c.kept);
}

// expire 9 drops the two ten-day-old rows and 11 drops none. An expire value of 0, a negative
// number or a non-number keeps everything. A max of 0 drops even the new rows. A max_clips of
// "abc" falls back to the default.
INSTANTIATE_TEST_SUITE_P(Settings, Prune,
                         ::testing::Values(PruneCase{"defaults", std::nullopt, std::nullopt, 4},
                                           PruneCase{"max_three", "3", std::nullopt, 3},
                                           PruneCase{"max_zero_drops_all", "0", std::nullopt, 0},
                                           PruneCase{"max_not_a_number", "abc", std::nullopt, 4},
                                           PruneCase{"expire_nine_days", std::nullopt, "9", 2},
                                           PruneCase{"expire_eleven_days", std::nullopt, "11", 4},
                                           PruneCase{"expire_zero", std::nullopt, "0", 4},
                                           PruneCase{"expire_negative", std::nullopt, "-3", 4},
                                           PruneCase{"expire_not_a_number", std::nullopt, "abc", 4},
                                           PruneCase{"both_limits", "1", "9", 1}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(WriterTest, DefaultMaximumIsFiveHundred) {
  for (int i = 0; i < 500; ++i) {
    // 500 rows are inserted directly, bypassing the writer, to fill the default maximum.
    ASSERT_TRUE(db::insert_clip(
        conn, {.clip_type = "text", .text = std::to_string(i), .source_app = "seed"}));
  }
  set("max_clips", "abc");
  flush({text("newest")});
  const auto texts = stored_texts();
  ASSERT_EQ(texts.size(), 500u);
  // With "abc" the default of 500 holds, so adding "newest" prunes the oldest row, "0".
  EXPECT_EQ(texts.front(), "1");
  EXPECT_EQ(texts.back(), "newest");
}

TEST_F(WriterTest, FilesOfPrunedEntriesAreDeleted) {
  set("max_clips", "1");
  flush({image(4, 4)});
  const auto first = stored();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].image_path && first[0].thumb_path);

  // With max_clips 1, storing this picture prunes the first one, and its image and thumbnail go
  // with it.
  flush({image(5, 5)});
  const auto second = stored();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].text, "[图片 5x5]");
  EXPECT_FALSE(std::filesystem::exists(*first[0].image_path));
  EXPECT_FALSE(std::filesystem::exists(*first[0].thumb_path));
  EXPECT_TRUE(std::filesystem::exists(*second[0].image_path));
  EXPECT_TRUE(std::filesystem::exists(*second[0].thumb_path));
}

TEST_F(WriterTest, ExpiredEntriesLoseTheirFilesToo) {
  flush({image(4, 4)});
  const auto old = stored();
  ASSERT_TRUE(old.size() == 1 && old[0].thumb_path);
  // created_at 0 is far older than the one day allowed below.
  ASSERT_TRUE(conn.execute_batch("UPDATE clips SET created_at = 0"));
  set("expire_days", "1");
  flush({text("fresh")});
  EXPECT_EQ(stored_texts(), std::vector<std::string>{"fresh"});
  EXPECT_FALSE(std::filesystem::exists(*old[0].thumb_path));
}

// ---- batching --------------------------------------------------------------

TEST(CollectBatch, FortyPayloadsMakeBatchesOfThirtyTwoAndEight) {
  auto [tx, rx] = channel::unbounded<ClipPayload>();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(tx.send(text(std::to_string(i))));
  // Dropping the sender closes the channel; the 40 payloads already sent stay readable.
  tx = {};
  std::vector<ClipPayload> batch;
  ASSERT_TRUE(writer::collect_batch(rx, batch));
  // A batch holds at most 32 payloads.
  ASSERT_EQ(batch.size(), 32u);
  EXPECT_EQ(batch.front().text, "0");
  EXPECT_EQ(batch.back().text, "31");
  ASSERT_TRUE(writer::collect_batch(rx, batch));
  // The second call's batch holds only its own 8, not the earlier 32.
  ASSERT_EQ(batch.size(), 8u);
  EXPECT_EQ(batch.front().text, "32");
  // Returns false once the channel is closed and empty, leaving the batch empty.
  EXPECT_FALSE(writer::collect_batch(rx, batch));
  EXPECT_TRUE(batch.empty());
}

TEST(CollectBatch, SilenceClosesTheBatchAndIdleWaitHasNoTimeOut) {
  auto [tx, rx] = channel::unbounded<ClipPayload>();
  std::vector<ClipPayload> first;
  std::vector<ClipPayload> second;
  std::thread consumer([&] {
    writer::collect_batch(rx, first);
    writer::collect_batch(rx, second);
  });
  std::this_thread::sleep_for(200ms);  // far beyond 10 ms: still waiting
  ASSERT_TRUE(tx.send(text("a")));
  ASSERT_TRUE(tx.send(text("b")));
  // The second collect_batch takes "c" alone; the sender stays open throughout.
  std::this_thread::sleep_for(100ms);  // this silence closes the first batch
  ASSERT_TRUE(tx.send(text("c")));
  consumer.join();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].text, "c");
}

// ---- the thread body --------------------------------------------------------

TEST(WriterRun, WritesEverythingThenEndsWhenCaptureIsGone) {
  engine_test::TempDir dir;
  {
    auto conn = db::open(dir.path());
    ASSERT_TRUE(conn);
    // max_clips is set before run starts, so only the ten newest rows remain.
    ASSERT_TRUE(db::set_setting(*conn, "max_clips", "10"));
  }
  auto [tx, rx] = channel::unbounded<ClipPayload>();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(tx.send(text(std::to_string(i))));
  // Dropped as a repeat of the previous "39", so the tenth newest is "30", not "31".
  ASSERT_TRUE(tx.send(text("39")));  // a repeat of the last one
  tx = {};
  writer::run(std::move(rx), dir.path());

  auto conn = db::open(dir.path());
  ASSERT_TRUE(conn);
  auto clips = db::fetch_clips(*conn, 100);
  ASSERT_TRUE(clips);
  ASSERT_EQ(clips->size(), 10u);
  EXPECT_EQ(clips->front().preview, "39");
  EXPECT_EQ(clips->back().preview, "30");
}

TEST(WriterRun, RemovesWhatACrashLeftBeforeWriting) {
  engine_test::TempDir dir;
  const auto images = dir.path() / "images";
  std::filesystem::create_directories(images);
  for (const char* name : {"100.png", "100_thumb.png", "200_thumb.png", "300.png", "300_thumb.png",
                           ".partial-Ab12Cd", "notes.txt"}) {
    // 300.png and 300_thumb.png have no row, and .partial-Ab12Cd is a leftover. All three are
    // removed. notes.txt is left alone.
    std::ofstream(images / name) << "bytes";
  }
  {
    auto conn = db::open(dir.path());
    ASSERT_TRUE(conn);
    // Rows name their files by the path of the day; a moved folder still counts.
    ASSERT_TRUE(db::insert_clip(*conn, {.clip_type = "image",
                                        .text = "[图片 1x1]",
                                        .image_path = "/old/place/images/100.png",
                                        .thumb_path = "/old/place/images/100_thumb.png",
                                        .source_app = "Viewer"}));
    // A pinned entry of an older version that kept only a thumbnail.
    ASSERT_TRUE(conn->execute_batch(
        fmt::format("INSERT INTO clips (type, text, thumb_path, source_app, pinned, created_at) "
                    "VALUES ('image', '[图片 9x9]', '{}', 'Viewer', 1, 1)",
                    (images / "200_thumb.png").string())));
  }
  auto [tx, rx] = channel::unbounded<ClipPayload>();
  // A closed, empty channel makes run do its start-up work and return.
  tx = {};
  writer::run(std::move(rx), dir.path());

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(images))
    left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"100.png", "100_thumb.png", "200_thumb.png", "notes.txt"}));
}

// The thread tries the store again by itself once it is no longer busy: no
// new copy is needed to bring the waiting ones in.
TEST(WriterRun, StoresWhatWaitedOnceAnotherWriterLetsGo) {
  const engine_test::LogMark log;
  engine_test::TempDir dir;
  auto holder = db::open(dir.path());
  ASSERT_TRUE(holder);
  auto [tx, rx] = channel::unbounded<ClipPayload>();
  // The writer thread starts before holder takes the write lock, so the three sends meet a busy
  // store.
  std::thread writer_thread(writer::run, std::move(rx), dir.path());
  ASSERT_TRUE(holder->execute_batch("BEGIN IMMEDIATE"));
  for (const char* t : {"one", "two", "three"}) ASSERT_TRUE(tx.send(text(t)));
  // The result is kept and checked after join, so the thread is always joined even if the log line
  // never comes.
  const bool waited = log.wait_for("clips waiting for the store: database is locked");
  ASSERT_TRUE(holder->execute_batch("ROLLBACK"));
  const auto texts = [&] {
    std::vector<std::string> all;
    if (auto clips = db::fetch_clips(*holder, 10))
      for (auto it = clips->rbegin(); it != clips->rend(); ++it) all.push_back(it->preview);
    return all;
  };
  // Polls until the thread has stored all three copies by itself, with no further sends.
  EXPECT_TRUE(tavrin_test::eventually([&] {
    return texts() == std::vector<std::string>{"one", "two", "three"};
  }));
  // Closing the channel lets run end, so join returns.
  tx = {};
  writer_thread.join();
  EXPECT_TRUE(waited);
  EXPECT_TRUE(log.contains("clips stored again after waiting: database is locked"));
}

TEST(WriterRun, RetriesOpeningTheDatabaseAndLosesNothing) {
  const engine_test::LogMark log;
  engine_test::TempDir root;
  const auto blocker = root.path() / "data";
  { std::ofstream(blocker) << "a file where the data folder should be"; }

  auto [tx, rx] = channel::unbounded<ClipPayload>();
  ASSERT_TRUE(tx.send(text("waits in the channel")));
  std::thread writer_thread(writer::run, std::move(rx), blocker);
  const bool reported = log.wait_for("writer db open failed: ");
  // With the file gone, the retry can create the data folder there.
  std::filesystem::remove(blocker);
  // The channel is closed, but run still drains the waiting payload before it ends.
  tx = {};
  writer_thread.join();  // the retry comes 3 s later, then the channel is drained
  EXPECT_TRUE(reported);
  EXPECT_TRUE(log.contains(", retrying in 3s"));

  // Opens the same path, now a folder, to find the payload stored.
  auto conn = db::open(blocker);
  ASSERT_TRUE(conn);
  auto clips = db::fetch_clips(*conn, 10);
  ASSERT_TRUE(clips && clips->size() == 1);
  EXPECT_EQ(clips->front().preview, "waits in the channel");
}

}  // namespace
