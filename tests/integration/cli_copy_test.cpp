// `tavrin copy` in a private X session: the entry stays on the clipboard after
// the tool has exited, and another program reads it back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kit/shared_kit/image_codec.hpp"
#include "src/db.hpp"
#include "tests/integration/cli_process.hpp"
#include "tests/unit/db_test_support.hpp"

namespace {

using cli_test::Env;
using cli_test::run_tool;

// Each test gets its own temporary data folder holding a fresh history. Entries are added through
// the same store the tool reads, and the tool runs with only DISPLAY and that folder in its
// environment.
class CliCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // A fatal failure in SetUp stops the test before its body, so no test talks to an X server it
    // does not have.
    ASSERT_NE(display, nullptr) << "needs the private X session";
    // DISPLAY must stay first: paste() hands xclip only env_[0], so it reads the clipboard without
    // the data folder setting.
    env_ = {{"DISPLAY", display}, {"TAVRIN_APP_DATA_DIR", tmp_.path().string()}};
    auto conn = db::open(tmp_.path());
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
  }

  // Every entry comes from source "Test". If the insert fails, the test is marked failed and -1 is
  // returned in place of an id.
  std::int64_t add(std::string_view type, std::string_view text,
                   std::optional<std::string_view> image = std::nullopt,
                   std::optional<std::string_view> files = std::nullopt) {
    auto id = db::insert_clip(conn_, {.clip_type = type,
                                      .text = text,
                                      .image_path = image,
                                      .file_paths = files,
                                      .source_app = "Test"});
    EXPECT_TRUE(id);
    return id.value_or(-1);
  }

  cli_test::Run tavrin(const std::vector<std::string>& args) {
    return run_tool(TAVRIN_CLI_PATH, args, env_, tmp_.path());
  }

  // Only standard output is kept. An xclip error or an empty clipboard shows up as a mismatch
  // against the expected text, not as its own failure.
  std::string paste(const std::string& target = "UTF8_STRING") {
    return run_tool("/usr/bin/xclip", {"-o", "-selection", "clipboard", "-t", target}, {env_[0]},
                    tmp_.path())
        .out;
  }

  db_test::TempDir tmp_;
  Env env_;
  db::Connection conn_;
};

TEST_F(CliCopy, EntriesStayOnTheClipboardInTheirRecordedFormAfterExit) {
  struct Case {
    std::string type;
    std::string text;
    std::optional<std::string> files;
    std::string pasted;
  };
  // A files entry stores its paths as a JSON array. It is served as those paths joined by
  // newlines, with no newline after the last.
  const std::vector<Case> cases{
      {"text", "第一行\nsecond line\twith tab", std::nullopt, "第一行\nsecond line\twith tab"},
      {"rich", "bold text", std::nullopt, "bold text"},
      {"files", "a.txt", std::string{"[\"/tmp/a.txt\",\"/home/u/b c.pdf\"]"},
       "/tmp/a.txt\n/home/u/b c.pdf"},
  };
  for (const auto& c : cases) {
    const auto id = add(c.type, c.text, std::nullopt, c.files);
    auto run = tavrin({"copy", std::to_string(id)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "已复制 #" + std::to_string(id) + "(" + c.type + ")到剪贴板\n");
    EXPECT_EQ(run.err, "");
    // Read twice: the serving child answers every request, not just the first.
    EXPECT_EQ(paste(), c.pasted) << c.type;
    EXPECT_EQ(paste(), c.pasted) << c.type;
  }
}

// Three by two pixels, four bytes each. Alpha takes the values 255, 128, 0 and 253, so a path that
// dropped or rounded alpha would change the decoded pixels.
TEST_F(CliCopy, ImageEntryIsServedAsPng) {
  const std::vector<std::uint8_t> rgba{255, 0, 0, 255, 0, 255, 0, 128, 0,   0,   255, 0,
                                       9,   9, 9, 255, 1, 2,   3, 4,   250, 251, 252, 253};
  auto png = image_codec::encode_png(3, 2, rgba);
  ASSERT_TRUE(png);
  const auto path = tmp_.path() / "images" / "1.png";
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out{path, std::ios::binary};
    out.write(reinterpret_cast<const char*>(png->data()),
              static_cast<std::streamsize>(png->size()));
  }
  const auto id = add("image", "", path.string());
  auto run = tavrin({"copy", std::to_string(id)});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "已复制 #" + std::to_string(id) + "(image)到剪贴板\n");
  // The bytes served for the image/png target are decoded again and compared pixel for pixel with
  // what was encoded.
  const std::string served = paste("image/png");
  auto decoded = image_codec::decode_image(
      std::span{reinterpret_cast<const std::uint8_t*>(served.data()), served.size()});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_EQ(decoded->pixels, rgba);
}

TEST_F(CliCopy, ALaterCopyReplacesTheEarlierOne) {
  const auto first = add("text", "first");
  const auto second = add("text", "second");
  ASSERT_EQ(tavrin({"copy", std::to_string(first)}).exit_code, 0);
  EXPECT_EQ(paste(), "first");
  ASSERT_EQ(tavrin({"copy", std::to_string(second)}).exit_code, 0);
  EXPECT_EQ(paste(), "second");
}

TEST_F(CliCopy, FailuresLeaveTheClipboardAlone) {
  // The clipboard first holds "kept" from a successful copy. Both failures below must leave it
  // there, which the final paste checks.
  ASSERT_EQ(tavrin({"copy", std::to_string(add("text", "kept"))}).exit_code, 0);
  auto missing = tavrin({"copy", "999"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "错误: 条目不存在: #999\n");
  // An entry an older version stored without its picture.
  ASSERT_TRUE(conn_.execute_batch("INSERT INTO clips (type, created_at) VALUES ('image', 1)"));
  // The raw insert sets no image_path, and last_insert_rowid gives the id of that row.
  auto no_image = tavrin({"copy", std::to_string(conn_.last_insert_rowid())});
  EXPECT_EQ(no_image.exit_code, 1);
  EXPECT_EQ(no_image.err, "错误: 图片不存在\n");
  EXPECT_EQ(paste(), "kept");
}

}  // namespace
