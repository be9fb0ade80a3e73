/*
 * Tests the clip store against a real database that db_test::open_db creates in a fresh TempDir
 * for each test, so no test shares rows or files with another. Rows enter either through
 * db::insert_clip, which stamps the current time, or through db_test::insert_row, which takes an
 * explicit created_at and pinned flag for tests that depend on times. The checks cover previews
 * cut by code points, literal substring search, list order with pinned rows first, the JSON field
 * order, counting within the pinned and unpinned groups, clearing, the text export with its
 * refusals and file rules, day ranges and timestamp clamping.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "src/db.hpp"
#include "tests/unit/db_test_support.hpp"

namespace {

using db_test::insert_row;
using db_test::open_db;
using db_test::Row;
using db_test::scalar;
using db_test::TempDir;

// Concatenates unit times; zero or a negative count gives an empty string.
std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// Inserts through insert_clip, which stamps the current time. A failed insert is recorded as a
// test failure with its message, and -1 is returned.
std::int64_t add_text(db::Connection& conn, std::string_view text, std::string_view app = "Notes") {
  auto id = db::insert_clip(conn, {.clip_type = "text", .text = text, .source_app = app});
  EXPECT_TRUE(id) << (id ? "" : id.error().message);
  return id.value_or(-1);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct PreviewCase {
  std::string name;
  std::string text;
  std::string expected;
};

// Lets gtest print the case name instead of the struct's bytes.
void PrintTo(const PreviewCase& c, std::ostream* os) {
  *os << c.name;
}

class Preview : public ::testing::TestWithParam<PreviewCase> {};

// The test cases show previews cut at 300 code points, not bytes, with newlines and spaces kept.
// In lines_kept, 200 "x\n" pairs are 400 code points, so 150 pairs remain. In emoji_first, the
// input is 301 code points and the cut drops one b.
TEST_P(Preview, CutsAfter300CodePoints) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  add_text(conn, GetParam().text);
  auto clips = db::fetch_clips(conn, 10);
  ASSERT_TRUE(clips);
  ASSERT_EQ(clips->size(), 1u);
  EXPECT_EQ((*clips)[0].preview, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Preview,
    ::testing::Values(PreviewCase{"empty", "", ""},
                      PreviewCase{"ascii300", repeat("a", 300), repeat("a", 300)},
                      PreviewCase{"ascii301", repeat("a", 301), repeat("a", 300)},
                      // A four-byte character first: 300 code points but 303 bytes.
                      PreviewCase{"emoji_first", "\xF0\x9F\x98\x80" + repeat("b", 300),
                                  "\xF0\x9F\x98\x80" + repeat("b", 299)},
                      PreviewCase{"chinese", repeat("\xE4\xB8\xAD", 400),
                                  repeat("\xE4\xB8\xAD", 300)},
                      PreviewCase{"lines_kept", repeat("x\n", 200), repeat("x\n", 150)},
                      PreviewCase{"spaces_kept", "  padded  ", "  padded  "}),
    [](const auto& info) { return info.param.name; });

// The input is 4 + 300 = 304 bytes; dropping one b leaves 303 bytes, which is past 300.
TEST(Clips, PreviewOf301CharactersIsLongerThan300Bytes) {
  const std::string text = "\xF0\x9F\x98\x80" + repeat("b", 300);
  const std::string preview = db::preview_of(text);
  EXPECT_GT(preview.size(), 300u);
  EXPECT_EQ(preview.size(), text.size() - 1);
}

struct SearchCase {
  std::string query;
  std::optional<std::string> type;
  std::vector<std::string> found;  // texts, newest first
};

void PrintTo(const SearchCase& c, std::ostream* os) {
  *os << "'" << c.query << "' type=" << c.type.value_or("any");
}

class Search : public ::testing::TestWithParam<SearchCase> {};

TEST_P(Search, MatchesSubstringsLiterally) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  for (const char* text :
       {"50% off", "500", "a_b", "axb", "C:\\temp", "abc", "\xC3\xA9t\xC3\xA9", "plain"}) {
    add_text(conn, text);
  }
  ASSERT_TRUE(db::insert_clip(
      conn, {.clip_type = "image", .image_path = "/p/1.png", .source_app = "Photo_Shop"}));
  auto clips = db::search_clips(conn, GetParam().query, GetParam().type, 100);
  ASSERT_TRUE(clips) << clips.error().message;
  std::vector<std::string> found;
  for (const auto& clip : *clips) {
    found.push_back(clip.preview.empty() ? clip.source_app : clip.preview);
  }
  EXPECT_EQ(found, GetParam().found) << "query: " << GetParam().query;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Search,
    ::testing::Values(
        SearchCase{"50%", std::nullopt, {"50% off"}}, SearchCase{"a_b", std::nullopt, {"a_b"}},
        SearchCase{"\\", std::nullopt, {"C:\\temp"}}, SearchCase{"\\t", std::nullopt, {"C:\\temp"}},
        SearchCase{"ABC", std::nullopt, {"abc"}},
        // Only ASCII letters fold: É does not find é.
        SearchCase{"\xC3\x89T\xC3\x89", std::nullopt, {}},
        SearchCase{"\xC3\xA9t\xC3\xA9", std::nullopt, {"\xC3\xA9t\xC3\xA9"}},
        // The source application is searched too.
        SearchCase{"p_s", std::nullopt, {}}, SearchCase{"o_s", std::nullopt, {"Photo_Shop"}},
        SearchCase{"photo", std::string{"image"}, {"Photo_Shop"}},
        SearchCase{"photo", std::string{"text"}, {}},
        SearchCase{
            "",
            std::string{"text"},
            {"plain", "\xC3\xA9t\xC3\xA9", "abc", "C:\\temp", "axb", "a_b", "500", "50% off"}}));

// SQLite gives up on a LIKE pattern past 50,000 bytes; up to 10,000 characters
// a query is searched however its escapes and wide characters grow it, and a
// longer one is refused with a text that says so.
TEST(Search, LongQueriesAreSearchedUpToTheBoundAndRefusedPastIt) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  // Each % is one character but needs an escape in the pattern. Each wide character is 4 bytes, so
  // 10,000 of them make 40,000 bytes. Both sit at exactly the 10,000-character bound and are
  // searched.
  const std::string escaped = repeat("%", 10'000);
  const std::string wide = repeat("\xF0\x9F\x98\x80", 10'000);
  add_text(conn, "x" + escaped + "x");
  add_text(conn, wide);
  for (const std::string& query : {escaped, wide}) {
    auto found = db::search_clips(conn, query, std::nullopt, 10);
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(found->size(), 1u);
  }
  // 10,001 characters and 100,000 plain letters are both over the bound and get the same fixed
  // refusal text.
  for (const std::string& query : {escaped + "%", repeat("a", 100'000)}) {
    auto refused = db::search_clips(conn, query, std::nullopt, 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "搜索关键词过长: 最多 10000 个字符");
  }
}

// Six texts; ids[1] and ids[3] are pinned. set_pinned returns the number of rows changed: 1 for an
// existing id, and 0 for the missing id 9999. value_or(7) tells that 0 apart from an error.
TEST(Clips, ListsPinnedFirstThenNewestAndHonoursLimit) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(add_text(conn, "t" + std::to_string(i)));
  ASSERT_EQ(db::set_pinned(conn, ids[1], true).value_or(0), 1u);
  ASSERT_EQ(db::set_pinned(conn, ids[3], true).value_or(0), 1u);
  EXPECT_EQ(db::set_pinned(conn, 9999, true).value_or(7), 0u);

  auto all = db::fetch_clips(conn, 100);
  ASSERT_TRUE(all);
  std::vector<std::int64_t> order;
  for (const auto& c : *all) order.push_back(c.id);
  // Pinned rows come first, each group later-inserted first: 3, 1, then 5, 4, 2, 0.
  EXPECT_EQ(order, (std::vector<std::int64_t>{ids[3], ids[1], ids[5], ids[4], ids[2], ids[0]}));
  EXPECT_TRUE((*all)[0].pinned);
  EXPECT_FALSE((*all)[2].pinned);

  // A limit of 1 keeps only the first pinned row, so the limit applies after the ordering.
  auto one = db::fetch_clips(conn, 1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].id, ids[3]);
  EXPECT_EQ(db::count_clips(conn).value_or(-1), 6);
}

TEST(Clips, InsertStoresEveryFieldAndDetailJsonKeepsMemberOrder) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  const auto before = db::now_ms();
  auto id = db::insert_clip(conn, {.clip_type = "image",
                                   .text = "caption",
                                   .image_path = "/i/1.png",
                                   .thumb_path = "/i/1_thumb.png",
                                   .file_paths = "[\"/a\"]",
                                   .source_app = "Gimp",
                                   .source_title = "photo.xcf"});
  ASSERT_TRUE(id);
  // The detail result is two layers: the query result, then an optional that is empty when the id
  // does not exist.
  auto detail = db::fetch_clip_detail(conn, *id);
  ASSERT_TRUE(detail && *detail);
  const auto& d = **detail;
  EXPECT_GE(d.created_at, before);
  EXPECT_LE(d.created_at, db::now_ms());
  EXPECT_FALSE(d.pinned);
  nlohmann::ordered_json j = d;
  // created_at is overwritten so the dump can be compared with a fixed string. The dump fixes the
  // field order and shows an html that was never given as null.
  j["created_at"] = 1;
  EXPECT_EQ(j.dump(), "{\"id\":" + std::to_string(*id) +
                          ",\"clip_type\":\"image\",\"text\":\"caption\",\"html\":null,"
                          "\"image_path\":\"/i/1.png\",\"thumb_path\":\"/i/1_thumb.png\","
                          "\"file_paths\":\"[\\\"/a\\\"]\",\"source_app\":\"Gimp\","
                          "\"source_title\":\"photo.xcf\",\"created_at\":1,\"pinned\":false}");

  auto list = db::fetch_clips(conn, 1);
  ASSERT_TRUE(list);
  // A list row carries preview in place of text, html, paths and title.
  nlohmann::ordered_json lj = *list;
  lj[0]["created_at"] = 1;
  EXPECT_EQ(lj.dump(), "[{\"id\":" + std::to_string(*id) +
                           ",\"clip_type\":\"image\",\"preview\":\"caption\","
                           "\"source_app\":\"Gimp\",\"created_at\":1,\"pinned\":false}]");

  // A missing id is a success holding an empty optional, not an error.
  auto missing = db::fetch_clip_detail(conn, *id + 100);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// A blob in the type column makes the whole list fail. The detail of the readable row 1 still
// succeeds, and the detail of row 2 is an error.
TEST(Clips, UnreadableRowFailsListsButNotDetailOfOthers) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  add_text(conn, "fine");
  // A blob where a text is expected cannot be read as a text.
  ASSERT_TRUE(conn.execute_batch(
      "INSERT INTO clips (type, text, source_app, created_at) VALUES (X'01', 'x', '', 0);"));
  EXPECT_FALSE(db::fetch_clips(conn, 10));
  auto fine = db::fetch_clip_detail(conn, 1);
  ASSERT_TRUE(fine && *fine);
  EXPECT_FALSE(db::fetch_clip_detail(conn, 2));
}

// t2 is pinned, so the unpinned group is t5, t4, t3, t1 newest first: n=3 gives t1 and n=4 gives
// nothing. The pinned group holds only t2, so n=1 there is empty.
TEST(Clips, FetchNthCountsWithinPinnedOrUnpinnedGroup) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  for (int i = 1; i <= 5; ++i) add_text(conn, "t" + std::to_string(i));
  ASSERT_TRUE(db::set_pinned(conn, 2, true));
  struct Case {
    std::int64_t n;
    bool pinned;
    std::optional<std::string> text;
  };
  for (const Case& c :
       {Case{0, false, "t5"}, Case{1, false, "t4"}, Case{3, false, "t1"},
        Case{4, false, std::nullopt}, Case{0, true, "t2"}, Case{1, true, std::nullopt}}) {
    auto nth = db::fetch_nth(conn, c.n, c.pinned);
    ASSERT_TRUE(nth);
    std::optional<std::string> text;
    if (*nth) text = (*nth)->text;
    EXPECT_EQ(text, c.text) << "n=" << c.n << " pinned=" << c.pinned;
  }
}

// The ids {3, 99, 3, 1} give t3, t3, t1: request order is kept, duplicates repeat and the missing
// 99 is skipped without an error.
TEST(Clips, TextsForIdsKeepOrderAndDuplicatesAndSkipMissing) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  for (int i = 1; i <= 3; ++i) add_text(conn, "t" + std::to_string(i));
  const std::vector<std::int64_t> ids{3, 99, 3, 1};
  auto texts = db::get_texts_for_ids(conn, ids);
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts, (std::vector<std::string>{"t3", "t3", "t1"}));
}

// Four rows, one pinned and tagged. clear_clips reports 4, so pinned rows are included. Tag links
// go with the rows, while the tag itself remains.
TEST(Clips, ClearDeletesPinnedEntriesAndLinksButKeepsTags) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  for (int i = 0; i < 4; ++i) add_text(conn, "t");
  ASSERT_TRUE(db::set_pinned(conn, 1, true));
  auto tag = db::create_tag(conn, "work");
  ASSERT_TRUE(tag && *tag);
  const std::vector<std::int64_t> tags{**tag};
  ASSERT_TRUE(db::set_clip_tags(conn, 1, tags));
  EXPECT_EQ(db::clear_clips(conn).value_or(0), 4u);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clips"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM clip_tags"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM tags"), 1);
  // Ids are never reused after a delete.
  EXPECT_EQ(add_text(conn, "again"), 5);
}

// Each block is "[id] type | source_app | created_at", then the text, then "---". Blocks follow id
// order, not the pinned-first order. An image with empty text leaves an empty line. The stale,
// longer file is replaced entirely.
TEST(Export, WritesOneBlockPerEntryInIdOrder) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  insert_row(conn, Row{.type = "text", .text = "abc", .source_app = "Notes", .created_at = 17});
  insert_row(conn,
             Row{.type = "image", .text = "", .source_app = "", .created_at = 18, .pinned = true});
  insert_row(conn,
             Row{.type = "text", .text = "two\nlines", .source_app = "Term", .created_at = 19});
  const auto out = tmp.path() / "export.txt";
  {
    std::ofstream stale{out};
    stale << "old content that must go away entirely";
  }
  auto written = db::export_all_texts(conn, out);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 3u);
  EXPECT_EQ(read_file(out),
            "[1] text | Notes | 17\nabc\n---\n"
            "[2] image |  | 18\n\n---\n"
            "[3] text | Term | 19\ntwo\nlines\n---\n");
}

// An empty history still creates the file, with 0 bytes and a count of 0. A missing parent folder
// fails with the system error text and is not created.
TEST(Export, EmptyHistoryGivesEmptyFileAndMissingFolderFails) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  const auto out = tmp.path() / "empty.txt";
  auto written = db::export_all_texts(conn, out);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 0u);
  ASSERT_TRUE(std::filesystem::exists(out));
  EXPECT_EQ(std::filesystem::file_size(out), 0u);

  const auto missing = tmp.path() / "no-such-folder" / "out.txt";
  auto failed = db::export_all_texts(conn, missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

TEST(Export, DamagedHistoryFailsAndWritesNothing) {
  TempDir tmp;
  // Opens the connection on a history that write_damaged_history has prepared in the folder.
  db_test::write_damaged_history(tmp.path(), 400);
  auto conn = open_db(tmp.path());
  const auto out = tmp.path() / "export.txt";
  // The export fails with SQLite's malformed-database text, and no output file appears.
  auto written = db::export_all_texts(conn, out);
  ASSERT_FALSE(written) << *written << " entries reported as exported";
  EXPECT_EQ(written.error(), "database disk image is malformed");
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Every path that leads to the history's own files is refused before anything
// is written, and the history stays usable on the same connection.
TEST(Export, TargetThatIsTheHistoryItselfIsRefused) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  add_text(conn, "keep me");
  const auto db_file = tmp.path() / "tavrin_app.db";
  std::filesystem::create_symlink(db_file, tmp.path() / "link.txt");
  std::filesystem::create_hard_link(db_file, tmp.path() / "hard.txt");
  std::filesystem::create_directory(tmp.path() / "sub");
  // The working folder moves to tmp so that the bare relative name resolves to the database
  // itself.
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  // Targets include the WAL, shared-memory and journal names, both the existing ones and the
  // absent journal, as well as a symlink, a hard link, a path through "..", and the relative name.
  // Each is refused with the fixed prefix followed by the path as given, and its content stays the
  // same.
  for (const std::filesystem::path& target :
       {db_file, tmp.path() / "tavrin_app.db-wal", tmp.path() / "tavrin_app.db-shm",
        tmp.path() / "link.txt", tmp.path() / "hard.txt",
        tmp.path() / "sub" / ".." / "tavrin_app.db", std::filesystem::path{"tavrin_app.db"},
        tmp.path() / "tavrin_app.db-journal"}) {
    SCOPED_TRACE(target.native());
    const auto before = std::filesystem::exists(target) ? read_file(target) : std::string{};
    auto written = db::export_all_texts(conn, target);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "不能导出到历史数据库文件: " + target.native());
    EXPECT_EQ(std::filesystem::exists(target) ? read_file(target) : std::string{}, before);
  }
  // Restored before the remaining checks, so later tests run from the original folder.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM clips"), 1);
  add_text(conn, "still stored");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM clips"), 2);
  // Six entries: the database, the -wal and -shm files, the two links and sub. Nothing else was
  // left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()),
                          std::filesystem::directory_iterator()),
            6);  // the database, -wal, -shm, the two links and sub: no temporary file left
}

// A write that fails part-way (here the file-size limit, as a full disk would)
// leaves the older export whole and no temporary file behind.
TEST(Export, FailedWriteKeepsTheOlderFile) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  // 50 entries of 600 bytes each, plus headers, exceed the 4096-byte limit set below.
  for (int i = 0; i < 50; ++i) add_text(conn, repeat("entry ", 100));
  const auto out = tmp.path() / "out" / "export.txt";
  std::filesystem::create_directory(out.parent_path());
  std::ofstream(out) << "older export";

  struct rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // SIGXFSZ is ignored so that passing the limit makes the write fail with EFBIG instead of
  // killing the process.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = db::export_all_texts(conn, out);
  // The limit and the handler are restored right after the call, before any assertion can end the
  // test early.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::strerror(EFBIG));
  // The older file is untouched, and the folder holds only that one entry.
  EXPECT_EQ(read_file(out), "older export");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(Export, FileIsPrivateWhateverTheUmaskAndReplacesAnOlderOne) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  add_text(conn, "secret");
  const auto fresh = tmp.path() / "fresh.txt";
  const auto older = tmp.path() / "older.txt";
  std::ofstream(older) << "older export, much longer than the new one";
  std::filesystem::permissions(older, std::filesystem::perms(0644));
  // A umask of 0 would let a plain create give wider permissions than 0600. Both the new file and
  // the replaced 0644 file end at 0600.
  const mode_t old_umask = ::umask(0);
  auto first = db::export_all_texts(conn, fresh);
  auto second = db::export_all_texts(conn, older);
  ::umask(old_umask);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  for (const auto& path : {fresh, older}) {
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600))
        << path.native();
    // The replaced file matches the fresh export byte for byte, so none of its longer old content
    // remains.
    EXPECT_EQ(read_file(path), read_file(fresh));
  }
}

// Exporting through a symlink writes to its target and leaves the link in place. /dev/null accepts
// the write and stays a character device. A folder as the target fails with the EISDIR text.
TEST(Export, LinksAreFollowedAndDevicesWrittenInPlace) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  add_text(conn, "abc");
  const auto real = tmp.path() / "real.txt";
  const auto link = tmp.path() / "link.txt";
  std::ofstream(real) << "old";
  std::filesystem::create_symlink(real, link);
  ASSERT_TRUE(db::export_all_texts(conn, link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_THAT(read_file(real), ::testing::EndsWith("\nabc\n---\n"));

  auto to_null = db::export_all_texts(conn, "/dev/null");
  ASSERT_TRUE(to_null) << to_null.error();
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  auto to_folder = db::export_all_texts(conn, tmp.path());
  ASSERT_FALSE(to_folder);
  EXPECT_EQ(to_folder.error(), std::strerror(EISDIR));
}

TEST(Export, PathWithNulByteIsRefused) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  add_text(conn, "abc");
  // The path holds a NUL byte followed by more characters.
  const std::string raw = (tmp.path() / "out.txt").native() + std::string("\0.evil", 6);
  auto written = db::export_all_texts(conn, std::filesystem::path{raw});
  ASSERT_FALSE(written);
  // The NUL path is refused with a fixed text, and nothing is created at the part before the NUL.
  EXPECT_EQ(written.error(), "导出路径无效: 含有 NUL 字节");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "out.txt"));
}

// Rows are inserted out of time order. From 200 the result is 200 and 300, oldest first, so 100 is
// excluded. The dump uses a plain json, whose object keys come out in sorted order.
TEST(DayRows, LowerBoundInclusiveUpperBoundExclusiveOldestFirstAsSortedObjects) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  insert_row(conn, Row{.text = "late", .source_app = "B", .created_at = 300});
  insert_row(conn, Row{.text = "early", .source_app = "A", .created_at = 100});
  insert_row(conn, Row{.text = "bound", .source_app = "A", .created_at = 200});
  auto rows = db::clips_for_day(conn, 200);
  ASSERT_TRUE(rows.has_value());
  nlohmann::json j = *rows;
  EXPECT_EQ(j.dump(),
            "[{\"createdAt\":200,\"sourceApp\":\"A\",\"text\":\"bound\",\"type\":\"text\"},"
            "{\"createdAt\":300,\"sourceApp\":\"B\",\"text\":\"late\",\"type\":\"text\"}]");

  // With bounds 100 to 300, rows at 100 and 200 are included and the row at 300 is excluded.
  auto bounded = db::clips_for_day(conn, 100, 300);
  ASSERT_TRUE(bounded.has_value());
  ASSERT_EQ(bounded->size(), 2u);
  EXPECT_EQ((*bounded)[0].text, "early");
  EXPECT_EQ((*bounded)[1].text, "bound");
}

// With the table dropped, the failure is returned as an error carrying SQLite's text, not as an
// empty day.
TEST(DayRows, FailedQueryIsAnErrorNotAnEmptyDay) {
  TempDir tmp;
  auto conn = open_db(tmp.path());
  ASSERT_TRUE(conn.execute_batch("DROP TABLE clips;"));
  auto rows = db::clips_for_day(conn, 0);
  ASSERT_FALSE(rows.has_value());
  EXPECT_THAT(rows.error().message, ::testing::HasSubstr("no such table"));
}

TEST(Clock, TimeBeforeTheEpochIsZero) {
  using std::chrono::system_clock;
  // A time before the epoch clamps to 0.
  EXPECT_EQ(db::timestamp_ms(system_clock::time_point{} - std::chrono::hours(1)), 0);
  // 2,999,999 µs truncates to 2,999 ms rather than rounding to 3,000.
  EXPECT_EQ(db::timestamp_ms(system_clock::time_point{} + std::chrono::microseconds(2'999'999)),
            2'999);
}

}  // namespace
