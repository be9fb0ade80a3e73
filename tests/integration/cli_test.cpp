// The command-line tool run as a whole process on a small fixture history.
// Long for its one table of cases, every command and outcome a row, so that
// all the tool answers can be read and compared in one list.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/db.hpp"
#include "tests/integration/cli_process.hpp"
#include "tests/unit/db_test_support.hpp"

namespace {

using cli_test::Env;
using cli_test::run_tool;

// The help text is compared byte for byte. It is printed on standard output with exit code 0 for
// -h, and on standard error with exit code 2 when there are no arguments.
const std::string kUsage =
    "tavrin — Tavrin 命令行:查询/取回/复制/导出剪贴板历史\n"
    "\n"
    "用法: tavrin <命令> [参数]\n"
    "\n"
    "命令:\n"
    "  list    列出历史条目(默认 20 条,固定条目优先)\n"
    "          [--limit N] [--search 关键词] [--type text|rich|image|files] [--json]\n"
    "  get     输出条目内容          get <id> [--json] [--out FILE]\n"
    "          (图片条目必须 --out 导出 PNG;文件条目逐行输出路径)\n"
    "  copy    把条目按原格式写回系统剪贴板   copy <id>\n"
    "  export  导出全部文本条目为 txt        export [--out FILE]\n"
    "  stats   统计信息              stats [--json]\n"
    "\n"
    "其他:\n"
    "  --help / -h     显示本帮助\n"
    "  --version / -V  显示版本\n"
    "\n"
    "数据目录: %APPDATA%\\com.tavrin.app(可用环境变量 TAVRIN_APP_DATA_DIR 覆盖)。\n"
    "与 GUI 共用同一 SQLite(WAL),GUI 运行时可安全并发读取。\n"
    "退出码: 0 成功;1 运行错误(如条目不存在);2 用法错误。\n";

// The search resumes after the inserted text, so a replacement that contains `from` is not scanned
// again. For example, sixteen "#" with "word " give an 80-character run of "word word … word ".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file is truncated, so an existing file ends up holding exactly `bytes`.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out{path, std::ios::binary};
  out << bytes;
}

// The field order matters: the fixtures fill these entries positionally. An entry with no app is
// stored with an empty source_app.
struct Entry {
  std::string type;
  std::string text;
  std::int64_t created_at;
  std::optional<std::string> html = std::nullopt;
  std::optional<std::string> image = std::nullopt;
  std::optional<std::string> thumb = std::nullopt;
  std::optional<std::string> files = std::nullopt;
  std::string app = "";
  bool pinned = false;
};

// Rows as any version may have left them, image entries without files included.
void fill(const std::filesystem::path& dir, const std::vector<Entry>& entries) {
  // Because ASSERT returns only from this helper, a failure here marks the test failed while the
  // caller goes on.
  auto conn = db::open(dir);
  ASSERT_TRUE(conn) << conn.error().message;
  // created_at is always bound explicitly, so negative and far-future stamps can be stored.
  // source_title is the same for every row.
  auto stmt = conn->prepare(
      "INSERT INTO clips (type, text, html, image_path, thumb_path, file_paths, source_app, "
      "source_title, pinned, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'window', ?8, ?9)");
  ASSERT_TRUE(stmt);
  const auto opt = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  for (const auto& e : entries) {
    ASSERT_TRUE(stmt->bind(1, e.type) && stmt->bind(2, e.text) && stmt->bind_opt(3, opt(e.html)) &&
                stmt->bind_opt(4, opt(e.image)) && stmt->bind_opt(5, opt(e.thumb)) &&
                stmt->bind_opt(6, opt(e.files)) && stmt->bind(7, e.app) &&
                stmt->bind(8, std::int64_t{e.pinned ? 1 : 0}) && stmt->bind(9, e.created_at) &&
                stmt->execute());
    // reset lets the one prepared statement insert the next row.
    stmt->reset();
  }
}

// One temporary tree per test process: the fixture history and its odd neighbours.
class Cli : public ::testing::Test {
 protected:
  // SetUpTestSuite runs before each suite built on this fixture, and TearDownTestSuite after it.
  // Each suite thus gets a fresh tree through this one pointer, and the fixture ids start again at
  // 1 every time.
  static void SetUpTestSuite() {
    tmp_ = new db_test::TempDir();
    const auto root = tmp_->path();
    const auto fix = root / "fix";
    std::filesystem::create_directories(fix / "images");
    // The three files hold 1000, 300 and 24 bytes. Their sum of 1324 is the images size that stats
    // must report.
    write_file(fix / "images" / "1.png", std::string(1000, 'P'));
    write_file(fix / "images" / "1_thumb.png", std::string(300, 'T'));
    write_file(fix / "images" / "2_thumb.png", std::string(24, 't'));
    const std::string img = (fix / "images").string();
    // Rows get ids 1 to 12 in this order. The stamps are in milliseconds, and list prints them as
    // UTC minutes: 999 shows as 1970-01-01 00:00, 951782459999 as 2000-02-29 00:00, and -1 as
    // 1969-12-31 23:59. Entry 4 has only a thumbnail, entry 5 has no picture path, and entry 6
    // points at a missing file. Entries 9 to 11 have no app, which makes up the empty-named source
    // counted 3 in stats.
    fill(fix,
         {
             {"text", "hello\tworld\n\n  second  line ", 999, {}, {}, {}, {}, "Term"},
             {"text", "pinned note", 1'700'000'000'000, {}, {}, {}, {}, "Notes", true},
             {"image", "", 951'782'459'999, {}, img + "/1.png", img + "/1_thumb.png", {}, "Gimp"},
             {"image", "", 4'102'444'799'000, {}, {}, img + "/2_thumb.png", {}, "Gimp"},
             {"image", "", -1, {}, {}, {}, {}, "Gimp"},
             {"image", "", 1'765'880'000'000, {}, img + "/missing.png", {}, {}, "Gimp"},
             {"files",
              "a.txt\nb c.pdf",
              1'765'880'000'000,
              {},
              {},
              {},
              "[\"/tmp/a.txt\",\"/home/u/b c.pdf\"]",
              "Files"},
             {"files", "", 1'765'880'000'000, {}, {}, {}, "[]", "Files"},
             {"text", std::string(40, 'x') + "\n\t" + std::string(39, 'y'), 1'765'880'000'000},
             {"text", replace_all(std::string(81, '#'), "#", "中"), 1'765'880'000'000},
             {"text", replace_all(std::string(100, '#'), "#", "word\n"), 1'765'880'000'000},
             {"rich", "bold text", 1'765'880'000'000, "<b>bold</b> text", {}, {}, {}, "Browser"},
         });

    // A history written by an old version whose entries lack created_at.
    std::filesystem::create_directories(root / "old");
    {
      // The raw sqlite open bypasses db::open, so the table keeps its old columns. Queries that
      // read created_at then fail with SQLite's own message.
      auto raw = sqlite::open(root / "old" / "tavrin_app.db");
      ASSERT_TRUE(raw && raw->execute_batch(
                             "CREATE TABLE clips (id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT "
                             "NOT NULL, text TEXT NOT NULL DEFAULT '', source_app TEXT NOT NULL "
                             "DEFAULT '', pinned INTEGER NOT NULL DEFAULT 0);"
                             "INSERT INTO clips (type, text) VALUES ('text', 'old');"));
    }
    // The bytes 0xff and 0xfe are not valid UTF-8. The JSON listing must replace each one with
    // U+FFFD.
    fill(root / "badutf", {{"text", "\xff\xfe broken", 0}});
    // A plain file, so a data folder below it cannot be created: "Not a directory".
    write_file(root / "afile", "not a folder");
    // A folder carrying the history file's name makes opening the database fail.
    std::filesystem::create_directories(root / "dbdir" / "tavrin_app.db");
    // This is the working directory for the table runs, where relative --out paths land.
    std::filesystem::create_directories(root / "work");
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  static std::filesystem::path root() { return tmp_->path(); }
  // Both placeholders are replaced in case arguments, environment values and expected outputs.
  static std::string subst(const std::string& text) {
    return replace_all(replace_all(text, "{FIX}", (root() / "fix").string()), "{DIR}",
                       root().string());
  }

  static db_test::TempDir* tmp_;
};

db_test::TempDir* Cli::tmp_ = nullptr;

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int code;
  // An explicit env replaces the default as a whole, so such a case has no TAVRIN_APP_DATA_DIR
  // unless it lists one.
  std::optional<Env> env = std::nullopt;  // default: TAVRIN_APP_DATA_DIR={FIX}
  std::string creates = "";               // a path that must exist afterwards
};

// gtest uses this to name a failing parameter by its case name rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class CliCases : public Cli, public ::testing::WithParamInterface<Case> {};

TEST_P(CliCases, PrintsAndExitsAsExpected) {
  const Case& c = GetParam();
  Env env = c.env.value_or(Env{{"TAVRIN_APP_DATA_DIR", "{FIX}"}});
  for (auto& [k, v] : env) v = subst(v);
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(subst(a));
  // Every case runs with the work folder as its working directory, so relative outputs such as
  // "two.png" end up there.
  auto run = run_tool(TAVRIN_CLI_PATH, args, env, root() / "work");
  EXPECT_EQ(run.out, subst(c.out));
  EXPECT_EQ(run.err, subst(c.err));
  EXPECT_EQ(run.exit_code, c.code);
  if (!c.creates.empty()) {
    EXPECT_TRUE(std::filesystem::exists(subst(c.creates))) << c.creates;
  }
}

// Pinned entries come first, marked with "*" in place of the blank; the rest follow by descending
// id, not by stamp, so the 2099 entry 4 sits below the 1969 entry 5. Types are padded to five
// characters. Entries with empty text end with the two blanks before the preview. Runs of white
// space collapse to one blank, and a text past 80 characters is cut with "…".
const std::string kListAll =
    "[2] *text  2023-11-14 22:13  pinned note\n"
    "[12]  rich  2025-12-16 10:13  bold text\n"
    "[11]  text  2025-12-16 10:13  " +
    replace_all(std::string(16, '#'), "#", "word ") + "…\n" + "[10]  text  2025-12-16 10:13  " +
    replace_all(std::string(80, '#'), "#", "中") + "…\n" + "[9]  text  2025-12-16 10:13  " +
    std::string(40, 'x') + " " + std::string(39, 'y') + "\n" +
    "[8]  files 2025-12-16 10:13  \n"
    "[7]  files 2025-12-16 10:13  a.txt b c.pdf\n"
    "[6]  image 2025-12-16 10:13  \n"
    "[5]  image 1969-12-31 23:59  \n"
    "[4]  image 2099-12-31 23:59  \n"
    "[3]  image 2000-02-29 00:00  \n"
    "[1]  text  1970-01-01 00:00  hello world second line\n";

// With --limit 1 only the pinned entry remains: six keys in this order, two-space indentation.
const std::string kPinnedJson =
    "[\n"
    "  {\n"
    "    \"id\": 2,\n"
    "    \"clip_type\": \"text\",\n"
    "    \"preview\": \"pinned note\",\n"
    "    \"source_app\": \"Notes\",\n"
    "    \"created_at\": 1700000000000,\n"
    "    \"pinned\": true\n"
    "  }\n"
    "]\n";

// get --json prints every column, absent ones as null. The --out the case also passes has no
// effect here.
const std::string kRichJson =
    "{\n"
    "  \"id\": 12,\n"
    "  \"clip_type\": \"rich\",\n"
    "  \"text\": \"bold text\",\n"
    "  \"html\": \"<b>bold</b> text\",\n"
    "  \"image_path\": null,\n"
    "  \"thumb_path\": null,\n"
    "  \"file_paths\": null,\n"
    "  \"source_app\": \"Browser\",\n"
    "  \"source_title\": \"window\",\n"
    "  \"created_at\": 1765880000000,\n"
    "  \"pinned\": false\n"
    "}\n";

// "错误: " in front of a message, as every failure is printed.
std::string E(const std::string& message) {
  return "错误: " + message + "\n";
}

// Several rows pin down parsing order. An option is checked before the command is looked up, so
// "nope --limit 0" fails on the limit. An option's value is taken whatever it looks like, so
// "--search --json" searches for "--json". --limit accepts a leading plus but not a blank, a minus
// or 4294967296. --type filters before --limit counts, so "--limit 3 --type image" gives ids 6, 5
// and 4. Each name becomes a test name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CliCases,
    ::testing::Values(
        // Help, version, and what counts as the command.
        Case{"no_arguments", {}, "", kUsage, 2}, Case{"help", {"-h"}, kUsage, "", 0},
        Case{"help_long", {"--help", "x"}, kUsage, "", 0},
        Case{"version", {"-V"}, "tavrin 0.5.12\n", "", 0},
        Case{"version_long", {"--version"}, "tavrin 0.5.12\n", "", 0},
        Case{"help_after_command", {"list", "-h"}, "", E("list 不接受位置参数: -h"), 2},
        Case{"option_before_command", {"--json", "list"}, "", E("未知命令: --json"), 2},
        Case{"unknown_command", {"LIST"}, "", E("未知命令: LIST"), 2},
        Case{"option_checked_before_command",
             {"nope", "--limit", "0"},
             "",
             E("--limit 必须大于 0"),
             2},
        // Option values.
        Case{"limit_missing", {"list", "--limit"}, "", E("--limit 需要一个数值"), 2},
        Case{"out_missing", {"get", "1", "--out"}, "", E("--out 需要文件路径"), 2},
        Case{"type_missing", {"list", "--type"}, "", E("--type 需要类型"), 2},
        Case{"search_missing", {"list", "--search"}, "", E("--search 需要关键词"), 2},
        Case{"type_bad",
             {"list", "--type", "Text"},
             "",
             E("--type 无效: Text(可选 text|rich|image|files)"),
             2},
        Case{"limit_too_big",
             {"list", "--limit", "4294967296"},
             "",
             E("--limit 无效: 4294967296"),
             2},
        Case{"limit_negative", {"list", "--limit", "-1"}, "", E("--limit 无效: -1"), 2},
        Case{"limit_blank", {"list", "--limit", " 5"}, "", E("--limit 无效:  5"), 2},
        Case{"limit_zero", {"list", "--limit", "+0"}, "", E("--limit 必须大于 0"), 2},
        Case{"value_taken_whatever_it_is", {"list", "--search", "--json"}, "(无条目)\n", "", 0},
        Case{"list_positional", {"list", "a", "b"}, "", E("list 不接受位置参数: a b"), 2},
        Case{"get_no_id", {"get"}, "", E("get 需要恰好一个条目 id"), 2},
        Case{"get_two_ids", {"get", "1", "2"}, "", E("get 需要恰好一个条目 id"), 2},
        Case{"copy_no_id", {"copy"}, "", E("copy 需要恰好一个条目 id"), 2},
        Case{"get_bad_id", {"get", "1x"}, "", E("id 无效: 1x"), 2},
        Case{"copy_bad_id",
             {"copy", "9223372036854775808"},
             "",
             E("id 无效: 9223372036854775808"),
             2},
        // list
        Case{"list_all", {"list"}, kListAll, "", 0},
        Case{"list_limit_plus",
             {"list", "--limit", "+2"},
             "[2] *text  2023-11-14 22:13  pinned note\n[12]  rich  2025-12-16 10:13  bold text\n",
             "",
             0},
        Case{"list_type_filters_before_limit",
             {"list", "--limit", "3", "--type", "image"},
             "[6]  image 2025-12-16 10:13  \n[5]  image 1969-12-31 23:59  \n"
             "[4]  image 2099-12-31 23:59  \n",
             "",
             0},
        Case{"list_search_too_long",
             {"list", "--search", std::string(100'000, 'a')},
             "",
             E("查询失败: 搜索关键词过长: 最多 10000 个字符"),
             1},
        Case{"list_type_with_search",
             {"list", "--limit", "3", "--type", "image", "--search", ""},
             "[6]  image 2025-12-16 10:13  \n[5]  image 1969-12-31 23:59  \n"
             "[4]  image 2099-12-31 23:59  \n",
             "",
             0},
        Case{"list_search_source_app",
             {"list", "--search", "NOTES"},
             "[2] *text  2023-11-14 22:13  pinned note\n",
             "",
             0},
        Case{"list_json", {"list", "--limit", "1", "--json"}, kPinnedJson, "", 0},
        Case{"list_json_empty", {"list", "--search", "nothing-like-this", "--json"}, "[]\n", "", 0},
        // get
        Case{"get_text", {"get", "1"}, "hello\tworld\n\n  second  line \n", "", 0},
        Case{"get_text_ignores_out",
             {"get", "+2", "--out", "{DIR}/never.txt"},
             "pinned note\n",
             "",
             0},
        Case{
            "get_rich_json", {"get", "12", "--json", "--out", "{DIR}/never.txt"}, kRichJson, "", 0},
        Case{"get_missing", {"get", "99"}, "", E("条目不存在: #99"), 1},
        Case{"get_negative_id", {"get", "-5"}, "", E("条目不存在: #-5"), 1},
        Case{"get_image_without_out",
             {"get", "3"},
             "",
             E("图片条目必须用 --out FILE 导出 PNG(或加 --json 查看元数据)"),
             1},
        Case{"get_image",
             {"get", "3", "--out", "{DIR}/one.png"},
             "已导出 {FIX}/images/1.png -> {DIR}/one.png\n",
             "",
             0,
             std::nullopt,
             "{DIR}/one.png"},
        Case{"get_image_thumb_only",
             {"get", "4", "--out", "two.png"},
             "已导出 {FIX}/images/2_thumb.png -> two.png\n",
             "",
             0,
             std::nullopt,
             "{DIR}/work/two.png"},
        Case{"get_image_no_path", {"get", "5", "--out", "x.png"}, "", E("图片文件不存在"), 1},
        Case{"get_image_file_gone",
             {"get", "6", "--out", "x.png"},
             "",
             E("导出失败: No such file or directory"),
             1},
        Case{"get_files", {"get", "7"}, "/tmp/a.txt\n/home/u/b c.pdf\n", "", 0},
        Case{"get_files_empty", {"get", "8"}, "", E("文件列表为空"), 1},
        // export and stats
        Case{"export_default_name",
             {"export", "extra", "words"},
             "已导出 12 条 -> tavrin_app_export.txt\n",
             "",
             0,
             std::nullopt,
             "{DIR}/work/tavrin_app_export.txt"},
        Case{"export_missing_folder",
             {"export", "--out", "{DIR}/none/out.txt"},
             "",
             E("No such file or directory"),
             1},
        Case{"export_onto_the_history",
             {"export", "--out", "{DIR}/fix/tavrin_app.db"},
             "",
             E("不能导出到历史数据库文件: {DIR}/fix/tavrin_app.db"),
             1},
        Case{"stats_failure",
             {"stats"},
             "",
             E("统计失败: no such column: created_at"),
             1,
             Env{{"TAVRIN_APP_DATA_DIR", "{DIR}/old"}}},
        // Failures of the store and the data directory.
        Case{"query_failure",
             {"list"},
             "",
             E("查询失败: no such column: created_at"),
             1,
             Env{{"TAVRIN_APP_DATA_DIR", "{DIR}/old"}}},
        Case{"json_of_bytes_that_are_not_utf8",
             {"list", "--json"},
             "[\n  {\n    \"id\": 1,\n    \"clip_type\": \"text\",\n"
             "    \"preview\": \"\xef\xbf\xbd\xef\xbf\xbd broken\",\n"
             "    \"source_app\": \"\",\n    \"created_at\": 0,\n    \"pinned\": false\n  }\n]\n",
             "",
             0,
             Env{{"TAVRIN_APP_DATA_DIR", "{DIR}/badutf"}}},
        Case{"dir_not_creatable",
             {"list"},
             "",
             E("创建数据目录失败: Not a directory"),
             1,
             Env{{"TAVRIN_APP_DATA_DIR", "{DIR}/afile/sub"}}},
        Case{"db_not_openable",
             {"list"},
             "",
             E("打开数据库失败: unable to open database file"),
             1,
             Env{{"TAVRIN_APP_DATA_DIR", "{DIR}/dbdir"}}},
        Case{"copy_missing_entry", {"copy", "99"}, "", E("条目不存在: #99"), 1},
        Case{"copy_files_empty", {"copy", "8"}, "", E("文件列表为空"), 1},
        Case{"copy_image_no_path", {"copy", "5"}, "", E("图片不存在"), 1},
        Case{"copy_without_display", {"copy", "1"}, "", E("写入剪贴板失败"), 1},
        // Where the data directory is.
        Case{"new_data_dir",
             {"list"},
             "(无条目)\n",
             "",
             0,
             Env{{"TAVRIN_APP_DATA_DIR", "{DIR}/new/nested"}},
             "{DIR}/new/nested/tavrin_app.db"},
        Case{"override_wins",
             {"list", "--limit", "1"},
             "[2] *text  2023-11-14 22:13  pinned note\n",
             "",
             0,
             Env{{"TAVRIN_APP_DATA_DIR", "{FIX}"},
                 {"APPDATA", "{DIR}/appdata"},
                 {"HOME", "{DIR}/home"}}},
        Case{"appdata",
             {"list"},
             "(无条目)\n",
             "",
             0,
             Env{{"APPDATA", "{DIR}/appdata"}, {"HOME", "{DIR}/home"}},
             "{DIR}/appdata/com.tavrin.app/tavrin_app.db"},
        Case{"xdg_data_home",
             {"list"},
             "(无条目)\n",
             "",
             0,
             Env{{"XDG_DATA_HOME", "{DIR}/xdg"}, {"HOME", "{DIR}/home"}},
             "{DIR}/xdg/com.tavrin.app/tavrin_app.db"},
        Case{"home_default",
             {"list"},
             "(无条目)\n",
             "",
             0,
             Env{{"XDG_DATA_HOME", "relative/ignored"}, {"HOME", "{DIR}/home"}},
             "{DIR}/home/.local/share/com.tavrin.app/tavrin_app.db"},
        Case{"empty_override_counts_as_not_set",
             {"list"},
             "(无条目)\n",
             "",
             0,
             Env{{"TAVRIN_APP_DATA_DIR", ""}, {"APPDATA", ""}, {"HOME", "{DIR}/home-empty"}},
             "{DIR}/home-empty/.local/share/com.tavrin.app/tavrin_app.db"},
        Case{"invalid_unicode_override_skipped",
             {"list"},
             "(无条目)\n",
             "",
             0,
             Env{{"TAVRIN_APP_DATA_DIR", "{DIR}/\xff"}, {"APPDATA", "{DIR}/appdata"}},
             "{DIR}/appdata/com.tavrin.app/tavrin_app.db"}),
    [](const auto& info) { return info.param.name; });

// Standard output goes to /dev/full, where every write fails with ENOSPC. Each command, export's
// confirmation line included, must report the lost output and exit 1.
class CliFullOutput : public Cli, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(CliFullOutput, LostOutputIsAFailure) {
  auto run =
      run_tool(TAVRIN_CLI_PATH, GetParam(), {{"TAVRIN_APP_DATA_DIR", (root() / "fix").string()}},
               root() / "work", 20'000, "/dev/full");
  EXPECT_EQ(run.err, E("写入标准输出失败: No space left on device"));
  EXPECT_EQ(run.exit_code, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliFullOutput,
    ::testing::Values(std::vector<std::string>{"list"}, std::vector<std::string>{"list", "--json"},
                      std::vector<std::string>{"get", "1"}, std::vector<std::string>{"stats"},
                      std::vector<std::string>{"export", "--out", "full.txt"},
                      std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"}));

TEST_F(Cli, ImageExportCopiesTheFileByteForByte) {
  const auto target = root() / "copy.png";
  // The target already holds other bytes, so the check proves the export replaces it. The 1000 'P'
  // bytes are not a real PNG, so the export must be a plain copy.
  write_file(target, "old content to be replaced");
  auto run = run_tool(TAVRIN_CLI_PATH, {"get", "3", "--out", target.string()},
                      {{"TAVRIN_APP_DATA_DIR", (root() / "fix").string()}}, root() / "work");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(target), std::string(1000, 'P'));
}

// Neither command writes over the history or its pictures, whatever path leads
// there: each is refused with its text, and every file stays as it was.
TEST_F(Cli, OutputPathsIntoTheHistoryAreRefusedAndWriteNothing) {
  namespace fs = std::filesystem;
  const fs::path data = root() / "guarded";
  const fs::path images = data / "images";
  const fs::path links = root() / "guard-links";
  fs::create_directories(images);
  fs::create_directories(links);
  write_file(images / "7.png", "first picture");
  write_file(images / "8.png", "second picture");
  fill(data, {{"image", "", 1, {}, (images / "7.png").string(), {}, {}, "Gimp"},
              {"image", "", 2, {}, (images / "8.png").string(), {}, {}, "Gimp"}});
  // The links reach the history in several ways: directly, through a chain of two links, to an
  // existing picture, dangling into the images folder, to the images folder itself, and as a hard
  // link. The hard link has no path under images, so refusing it depends on the file, not on its
  // name.
  fs::create_symlink(data / "tavrin_app.db", links / "db.lnk");
  fs::create_symlink(links / "db.lnk", links / "db-chain.lnk");
  fs::create_symlink(images / "8.png", links / "picture.lnk");
  fs::create_symlink(images / "fresh.png", links / "dangling.lnk");
  fs::create_symlink(images, links / "pictures");
  fs::create_hard_link(images / "8.png", links / "hard.png");
  // This snapshot is compared at the end to show that no refused run wrote into the database.
  const auto history_bytes = read_file(data / "tavrin_app.db");

  const std::string db_refused = "不能导出到历史数据库文件: ";
  const std::string images_refused = "不能导出到历史的图片文件夹: ";
  // Relative paths are resolved against the data folder, since that is where the runs start. The
  // side files of the database (-wal, -shm, -journal) are refused like the database itself.
  const std::pair<std::string, std::string> paths[] = {
      {(data / "tavrin_app.db").string(), db_refused},
      {"tavrin_app.db", db_refused},  // relative to the data folder
      {"images/../tavrin_app.db", db_refused},
      {(links / "db.lnk").string(), db_refused},
      {(links / "db-chain.lnk").string(), db_refused},
      {"tavrin_app.db-wal", db_refused},
      {(data / "tavrin_app.db-shm").string(), db_refused},
      {"tavrin_app.db-journal", db_refused},
      {"images/8.png", images_refused},
      {(links / "picture.lnk").string(), images_refused},
      {(links / "hard.png").string(), images_refused},
      {"images/fresh.png", images_refused},
      {(links / "dangling.lnk").string(), images_refused},
      {(links / "pictures" / "new.png").string(), images_refused},
  };
  for (const auto& [path, refusal] : paths) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", "1", "--out", path},
          std::vector<std::string>{"export", "--out", path}}) {
      SCOPED_TRACE(args[0] + " --out " + path);
      auto run = run_tool(TAVRIN_CLI_PATH, args, {{"TAVRIN_APP_DATA_DIR", data.string()}}, data);
      // The refusal repeats the path exactly as it was given, not its resolved form.
      EXPECT_EQ(run.err, E(refusal + path));
      EXPECT_EQ(run.exit_code, 1);
      // The checks run after each attempt, so the first command that wrote through a link is named
      // by the scoped trace.
      EXPECT_EQ(read_file(images / "8.png"), "second picture");
      EXPECT_FALSE(fs::exists(images / "fresh.png"));
      EXPECT_FALSE(fs::exists(images / "new.png"));
    }
  }
  EXPECT_EQ(read_file(data / "tavrin_app.db"), history_bytes);
  EXPECT_EQ(read_file(images / "7.png"), "first picture");
  // After all the refusals the history must still open and list.
  auto listed =
      run_tool(TAVRIN_CLI_PATH, {"list", "--json"}, {{"TAVRIN_APP_DATA_DIR", data.string()}}, data);
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // Beside the history, a picture still goes where the user asked.
  auto copied = run_tool(TAVRIN_CLI_PATH, {"get", "1", "--out", "copy.png"},
                         {{"TAVRIN_APP_DATA_DIR", data.string()}}, data);
  EXPECT_EQ(copied.exit_code, 0) << copied.err;
  EXPECT_EQ(read_file(data / "copy.png"), "first picture");
}

TEST_F(Cli, RelativeDataDirectoryIsAsPrivateAsAnAbsoluteOne) {
  // Under umask 022 a new folder would be 0755 and a new file 0644. Expecting 0700 and 0600 shows
  // the tool sets these modes itself. The umask belongs to the whole process, so it is restored
  // right after the run.
  const mode_t old_umask = ::umask(022);
  auto run =
      run_tool(TAVRIN_CLI_PATH, {"list"}, {{"TAVRIN_APP_DATA_DIR", "shared"}}, root() / "work");
  ::umask(old_umask);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The relative setting "shared" is resolved against the working directory.
  const auto dir = root() / "work" / "shared";
  EXPECT_EQ(std::filesystem::status(dir).permissions(), std::filesystem::perms(0700));
  EXPECT_EQ(std::filesystem::status(dir / "tavrin_app.db").permissions(),
            std::filesystem::perms(0600));
}

TEST_F(Cli, ExportWritesThePlainTextFormat) {
  auto run = run_tool(TAVRIN_CLI_PATH, {"export", "--out", "out.txt"},
                      {{"TAVRIN_APP_DATA_DIR", (root() / "fix").string()}}, root() / "work");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "已导出 12 条 -> out.txt\n");
  const std::string text = read_file(root() / "work" / "out.txt");
  // Each entry is written as a header "[id] type | app | created_at", its text and a "---" line,
  // in ascending id. The first entry keeps its tabs, blank line and trailing blank unchanged.
  EXPECT_TRUE(text.starts_with("[1] text | Term | 999\nhello\tworld\n\n  second  line \n---\n"))
      << text.substr(0, 200);
  EXPECT_TRUE(text.ends_with("[12] rich | Browser | 1765880000000\nbold text\n---\n"));
}

TEST_F(Cli, StatsCountsAndSizes) {
  const auto fix = root() / "fix";
  Env env{{"TAVRIN_APP_DATA_DIR", fix.string()}};
  auto json = run_tool(TAVRIN_CLI_PATH, {"stats", "--json"}, env, root() / "work");
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto db_bytes = std::filesystem::file_size(fix / "tavrin_app.db");
  // ordered_json keeps the keys in the order they were printed, so the key order can be checked.
  auto parsed = nlohmann::ordered_json::parse(json.out, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << json.out;
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "day", "week", "top_apps", "db_bytes",
                                            "images_bytes"}));
  EXPECT_EQ(parsed["total"], 12);
  // The entry stamped in 2099 lies inside both rolling windows.
  EXPECT_EQ(parsed["day"], 1);
  EXPECT_EQ(parsed["week"], 1);
  // Five sources at most. Term, Notes and Browser each have one entry, so only the first three
  // places are fixed.
  ASSERT_EQ(parsed["top_apps"].size(), 5u);
  EXPECT_EQ(parsed["top_apps"][0].dump(), "[\"Gimp\",4]");
  EXPECT_EQ(parsed["top_apps"][1].dump(), "[\"\",3]");
  EXPECT_EQ(parsed["top_apps"][2].dump(), "[\"Files\",2]");
  EXPECT_EQ(parsed["db_bytes"], db_bytes);
  // 1000 + 300 + 24 = 1324 bytes. The missing picture adds nothing.
  EXPECT_EQ(parsed["images_bytes"], 1324);
  // Pretty form: two-space indentation, a blank after each colon.
  EXPECT_TRUE(json.out.starts_with("{\n  \"total\": 12,\n  \"day\": 1,\n")) << json.out;

  // The extra word is ignored, and the text form is printed.
  auto text = run_tool(TAVRIN_CLI_PATH, {"stats", "ignored"}, env, root() / "work");
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const std::string first = "总数: 12(24h: 1,7d: 1)\n来源 Top5: Gimp(4), (3), Files(2), ";
  EXPECT_TRUE(text.out.starts_with(first)) << text.out;
  // Sizes are whole KB rounded down, so the 1324 image bytes show as 1 KB.
  EXPECT_TRUE(text.out.ends_with(fmt::format("\n数据库: {} KB,图片: 1 KB\n", db_bytes / 1024)))
      << text.out;
}

TEST_F(Cli, StatsOfEmptyHistoryEndsTheSourcesLineWithTheBlank) {
  const Env env{{"TAVRIN_APP_DATA_DIR", (root() / "empty").string()}};
  // The first run creates the history; the size counts the main file once it is settled.
  ASSERT_EQ(run_tool(TAVRIN_CLI_PATH, {"list"}, env, root() / "work").exit_code, 0);
  auto run = run_tool(TAVRIN_CLI_PATH, {"stats"}, env, root() / "work");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto db_bytes = std::filesystem::file_size(root() / "empty" / "tavrin_app.db");
  // With no sources, the line keeps the blank after "Top5:" and ends there.
  EXPECT_EQ(run.out, fmt::format("总数: 0(24h: 0,7d: 0)\n来源 Top5: \n数据库: {} KB,图片: 0 KB\n",
                                 db_bytes / 1024));
}

// The line's preview around its 80-character edge, where a kept blank counts
// like any character and white space at the end is dropped.
TEST_F(Cli, ListCutsPreviewsOnlyPastTheEightiethCharacter) {
  const std::string x80(80, 'x'), x79(79, 'x');
  const struct {
    std::string text;
    std::string preview;
  } cases[] = {
      {x80 + " \t\n", x80},        {"  " + x80, x80},
      {x80 + " y", x80 + "…"},     {x80 + "y", x80 + "…"},
      {x79 + "\n\ny", x79 + " …"}, {x79 + "\xff", x79 + "\xff"},
      {x80 + "\xff", x80 + "…"},   {"a\u3000b\u2028c", "a b c"},
  };
  std::vector<Entry> entries;
  std::string expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    entries.push_back({"text", cases[i].text, 0});
    // Ids rise with insertion while list prints the newest first, so each line is put in front of
    // the ones before it.
    expected =
        fmt::format("[{}]  text  1970-01-01 00:00  {}\n", i + 1, cases[i].preview) + expected;
  }
  fill(root() / "edges", entries);
  auto run = run_tool(TAVRIN_CLI_PATH, {"list"},
                      {{"TAVRIN_APP_DATA_DIR", (root() / "edges").string()}}, root() / "work");
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exit_code, 0);
}

}  // namespace
