// A copied picture becomes an entry only together with its file: where the
// images folder cannot take files, no entry is stored for it, and the copies
// around it are stored as ever.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.hpp"
#include "src/writer.hpp"
#include "tests/unit/capture_support.hpp"

namespace {

namespace fs = std::filesystem;
using capture::ClipPayload;

// Each case gives a label for the test name and failure output, and a make step that puts
// something unusable at the images path before the database is opened.
struct BrokenFolder {
  const char* label;
  std::function<void(const fs::path& images)> make;
};
// Lets gtest print a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const BrokenFolder& c, std::ostream* os) {
  *os << c.label;
}

class PictureFiles : public ::testing::TestWithParam<BrokenFolder> {};

TEST_P(PictureFiles, PictureThatCannotBeWrittenIsNoEntry) {
  engine_test::TempDir dir;
  // The obstacle is built before db::open, so the writer meets it on its first picture. The two
  // text copies around the picture must still be stored.
  GetParam().make(dir.path() / "images");
  auto conn = db::open(dir.path());
  ASSERT_TRUE(conn);
  std::vector<ClipPayload> batch;
  batch.push_back({.clip_type = "text", .text = "before", .source_app = "Editor"});
  batch.push_back({.clip_type = "image",
                   .text = "[图片 40x30]",
                   .source_app = "Viewer",
                   .image = platform::fake::solid_image(40, 30)});
  batch.push_back({.clip_type = "text", .text = "after", .source_app = "Editor"});
  writer::State state;
  writer::flush(*conn, dir.path(), batch, state);

  // Ordering by id gives insertion order, so the expected vector checks which rows exist and also
  // that "before" comes ahead of "after".
  auto stmt = conn->prepare("SELECT type, text FROM clips ORDER BY id");
  ASSERT_TRUE(stmt);
  std::vector<std::string> rows;
  // The loop ends when step yields an empty optional or false. Joining type and text with "|" lets
  // one comparison check both columns of each row.
  while (stmt->step().value_or(false))
    rows.push_back(std::string(*stmt->get_text(0)) + "|" + std::string(*stmt->get_text(1)));
  EXPECT_EQ(rows, (std::vector<std::string>{"text|before", "text|after"}));
}

INSTANTIATE_TEST_SUITE_P(Folder, PictureFiles,
                         ::testing::Values(BrokenFolder{"plain_file",
                                                        [](const fs::path& images) {
                                                          // A regular file at the images path: the path exists
                                                          // but cannot hold files.
                                                          std::ofstream(images) << "not a folder";
                                                        }},
                                           BrokenFolder{"link_loop",
                                                        [](const fs::path& images) {
                                                          // The two links point at each other, so resolving
                                                          // images never ends. The first link is made while
                                                          // its target does not exist yet, which
                                                          // create_symlink allows.
                                                          fs::create_symlink(
                                                              images.string() + ".loop", images);
                                                          fs::create_symlink(
                                                              images, images.string() + ".loop");
                                                        }}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
