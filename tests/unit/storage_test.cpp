/*
 * Checks how storage saves copied pictures. store_image writes a 160 by 160 thumbnail and a
 * full-size PNG under the data folder's "images" directory, both named by a millisecond stamp, and
 * moves to the next free stamp when either name is taken. When the copy arrived as a PNG in the
 * stored form, those bytes are written as they are. A missing or broken picture and an unusable
 * folder store nothing, and a process killed mid-write never leaves a truncated file under a final
 * name. remove_leftovers, write_png and path_text are checked on their own.
 */
#include "src/storage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "kit/shared_kit/image_codec.hpp"
#include "tests/support/png_chunks.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::RgbaImage;
using std::chrono::milliseconds;
using std::chrono::system_clock;

class StorageTest : public ::testing::Test {
 protected:
  // The unwritable-folder test makes the images folder read-only. Owner rights are restored on the
  // whole tree so the temp directory can still be removed.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, ignored);
  }

  fs::path images() const { return data_dir_ / "images"; }

  test_support::TempDir tmp_;
  // Members are initialized in declaration order, so tmp_ must stay above root_ and data_dir_,
  // which read it.
  fs::path root_ = tmp_.path();
  fs::path data_dir_ = root_ / "data" / "com.tavrin.app";
};

// A fixed clock value makes the file names predictable. Names are this value's milliseconds, as in
// 1765880000123.png.
const system_clock::time_point kNow{milliseconds(1765880000123)};

// Red is x, green is y, blue is x XOR y, each cut to 8 bits, and alpha is 255. For example, pixel
// (3,5) is 3, 5, 6, 255. Neighbouring pixels differ, so a shifted row or swapped axis changes the
// bytes.
RgbaImage gradient(std::size_t width, std::size_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + (y * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = 255;
    }
  return image;
}

// A file that cannot be opened reads as an empty vector.
std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::optional<RgbaImage> read_png(const std::string& path) {
  auto decoded = image_codec::decode_image(read_file(path));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// directory_iterator order is unspecified, so names are sorted before they are compared.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Paste, export and the detail panel give back what was copied: the full
// picture keeps its size and shape, however large.
TEST_F(StorageTest, WritesTheThumbnailAndTheFullPictureAtItsOwnSize) {
  struct Case {
    std::size_t width, height;
  };
  const Case cases[] = {
      {1920, 1080},  // the commonest screenshot, 8,294,400 bytes
      {1280, 1024}, {1281, 1024}, {3840, 2160}, {4000, 300},  // one long side
      {300, 4000},  {2048, 640},  {100, 50},                  // thumbnail enlarged
      {1, 1},
  };
  // Each case gets its own stamp, 10 ms apart, so no case collides with an earlier one.
  std::int64_t ms = 1000;
  for (const Case& c : cases) {
    const RgbaImage source = gradient(c.width, c.height);
    const auto stored =
        storage::store_image(data_dir_, source, system_clock::time_point{milliseconds(ms)});
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height);

    ASSERT_EQ(stored.thumb_path, (images() / (std::to_string(ms) + "_thumb.png")).string())
        << label;
    auto thumb = read_png(*stored.thumb_path);
    ASSERT_TRUE(thumb) << label;
    // The thumbnail is always 160 by 160, whatever the source's shape. Sources smaller than that,
    // such as 100 by 50 or 1 by 1, are enlarged.
    EXPECT_EQ(thumb->width, 160u) << label;
    EXPECT_EQ(thumb->height, 160u) << label;

    const fs::path full_name = images() / (std::to_string(ms) + ".png");
    ASSERT_EQ(stored.image_path, full_name.string()) << label;
    auto full = read_png(*stored.image_path);
    ASSERT_TRUE(full) << label;
    EXPECT_EQ(full->width, c.width) << label;
    EXPECT_EQ(full->height, c.height) << label;
    // The full picture must round-trip byte for byte, not just in size.
    EXPECT_TRUE(full->pixels == source.pixels) << label;
    ms += 10;
  }
}

// A copy that came as a PNG of the stored form is written as it came instead
// of being encoded again; any other PNG is encoded from the pixels.
TEST_F(StorageTest, KeepsTheCopiedPngWhenItHasTheStoredForm) {
  const RgbaImage source = gradient(64, 48);
  // The bytes encode_png gives for these pixels are the stored form that store_image compares
  // against.
  const auto ours = *image_codec::encode_png(source);
  // Another encoder's bytes of the same pixels: the picture data in two IDAT chunks.
  std::vector<test_support::Chunk> chunks = test_support::chunks_of(ours);
  // The picture data sits in chunk 1, the one that is split in two below.
  ASSERT_EQ(chunks.size(), 3u);
  const test_support::PngBytes data = chunks[1].data;
  const std::size_t half = data.size() / 2;
  chunks[1].data.assign(data.begin(), data.begin() + half);
  chunks.insert(chunks.begin() + 2, {"IDAT", {data.begin() + half, data.end()}});
  const auto split = test_support::png_of(ours, chunks);
  // The tEXt chunk goes in before the last chunk. The pixels stay the same, but the file is no
  // longer in the stored form.
  chunks.insert(chunks.end() - 1, {"tEXt", {'k', 0, 'v'}});
  const auto with_text = test_support::png_of(ours, chunks);

  struct Case {
    const char* name;
    test_support::PngBytes png;
    bool kept;
  };
  std::int64_t ms = 5000;
  for (const Case& c :
       {Case{"the stored form", split, true}, Case{"an ancillary chunk", with_text, false},
        Case{"no bytes", {}, false}}) {
    const auto stored = storage::store_image(data_dir_, source,
                                             system_clock::time_point{milliseconds(ms++)}, c.png);
    ASSERT_TRUE(stored.image_path && stored.thumb_path) << c.name;
    const auto file = read_file(*stored.image_path);
    // Kept means the file holds exactly the bytes that were passed in. Otherwise it must equal
    // encode_png's output for the pixels.
    EXPECT_EQ(file == c.png, c.kept) << c.name;
    if (!c.kept) EXPECT_EQ(file, ours) << c.name << ": encoded from the pixels";
    auto full = read_png(*stored.image_path);
    ASSERT_TRUE(full) << c.name;
    EXPECT_TRUE(full->pixels == source.pixels) << c.name;
    auto thumb = read_png(*stored.thumb_path);
    ASSERT_TRUE(thumb) << c.name;
    EXPECT_EQ(thumb->width, 160u) << c.name;
  }
}

TEST_F(StorageTest, NoImageCreatesNothing) {
  const auto stored = storage::store_image(data_dir_, std::nullopt, kNow);
  EXPECT_EQ(stored.image_path, std::nullopt);
  EXPECT_EQ(stored.thumb_path, std::nullopt);
  // Without a picture even the data folder is not created.
  EXPECT_FALSE(fs::exists(data_dir_));
}

TEST_F(StorageTest, ABrokenPictureStoresNothing) {
  struct Case {
    const char* name;
    RgbaImage image;
  };
  RgbaImage short_buffer = gradient(20, 10);
  // One byte short of 20 × 10 × 4 = 800.
  short_buffer.pixels.pop_back();
  // For the overflow case, 2^31 × 2^31 × 4 = 2^64 wraps a 64-bit size to 0. That matches the empty
  // buffer, so only a check that notices the overflow rejects it.
  const Case cases[] = {
      {"short pixel buffer", short_buffer},
      {"size overflowing the byte count",
       RgbaImage{std::size_t{1} << 31, std::size_t{1} << 31, {}}},
      {"side beyond 32 bits", RgbaImage{std::size_t{1} << 33, 1, {}}},
      {"no pixels at all", RgbaImage{0, 0, {}}},
  };
  for (const Case& c : cases) {
    const auto stored = storage::store_image(data_dir_, c.image, kNow);
    EXPECT_EQ(stored.image_path, std::nullopt) << c.name;
    EXPECT_EQ(stored.thumb_path, std::nullopt) << c.name;
    EXPECT_THAT(names_in(images()), ::testing::IsEmpty()) << c.name;
  }
}

TEST_F(StorageTest, AnUnusableDataDirectoryStoresNothing) {
  fs::create_directories(data_dir_.parent_path());
  // A regular file sits where the data folder should be, so no folder can be made under it.
  std::ofstream(data_dir_) << "a file where the folder should be";
  const auto stored = storage::store_image(data_dir_, gradient(10, 10), kNow);
  EXPECT_EQ(stored.image_path, std::nullopt);
  EXPECT_EQ(stored.thumb_path, std::nullopt);
}

// A clock 5 ms before the epoch is clamped to stamp 0 instead of producing a negative name.
TEST_F(StorageTest, AClockBeforeTheEpochGivesStampZero) {
  const auto stored =
      storage::store_image(data_dir_, gradient(10, 10), system_clock::time_point{milliseconds(-5)});
  EXPECT_EQ(stored.thumb_path, (images() / "0_thumb.png").string());
  EXPECT_EQ(stored.image_path, (images() / "0.png").string());
}

// All four calls share one millisecond. Each takes the next stamp, 123 to 126, and the first file
// still holds the first picture.
TEST_F(StorageTest, PicturesOfTheSameMillisecondNeverReplaceEachOther) {
  const RgbaImage first = gradient(30, 20);
  const RgbaImage second = gradient(31, 21);
  const RgbaImage third = gradient(300, 200);
  const auto a = storage::store_image(data_dir_, first, kNow);
  const auto b = storage::store_image(data_dir_, second, kNow);
  const auto c = storage::store_image(data_dir_, third, kNow);
  const auto d = storage::store_image(data_dir_, second, kNow);

  EXPECT_EQ(a.image_path, (images() / "1765880000123.png").string());
  EXPECT_EQ(b.image_path, (images() / "1765880000124.png").string());
  EXPECT_EQ(b.thumb_path, (images() / "1765880000124_thumb.png").string());
  EXPECT_EQ(c.thumb_path, (images() / "1765880000125_thumb.png").string());
  EXPECT_EQ(c.image_path, (images() / "1765880000125.png").string());
  EXPECT_EQ(d.image_path, (images() / "1765880000126.png").string());
  EXPECT_EQ(read_png(*a.image_path)->pixels, first.pixels) << "the first picture was replaced";
  EXPECT_EQ(read_png(*b.image_path)->pixels, second.pixels);
}

// Stamp 123 is skipped because its full name exists, and stamp 124 because its thumbnail name
// exists. Both halves then land on 125, and the five-byte stray files are left untouched.
TEST_F(StorageTest, AStampIsSkippedWhenEitherOfItsNamesExists) {
  fs::create_directories(images());
  std::ofstream(images() / "1765880000123.png") << "stray";
  std::ofstream(images() / "1765880000124_thumb.png") << "stray";
  const auto stored = storage::store_image(data_dir_, gradient(8, 8), kNow);
  EXPECT_EQ(stored.image_path, (images() / "1765880000125.png").string());
  EXPECT_EQ(stored.thumb_path, (images() / "1765880000125_thumb.png").string());
  EXPECT_EQ(read_file(images() / "1765880000123.png").size(), 5u) << "an existing file was touched";
  EXPECT_THAT(names_in(images()),
              ::testing::ElementsAre("1765880000123.png", "1765880000124_thumb.png",
                                     "1765880000125.png", "1765880000125_thumb.png"));
}

// The child stores the same picture forever with the real clock until it is killed, so each
// round's kill can land at any point of a store. Files whose names start with ".partial-" are not
// counted as stored.
TEST_F(StorageTest, AKillWhileStoringNeverLeavesACutOffPictureUnderItsName) {
  const RgbaImage picture = gradient(1280, 1024);
  const auto stored = [&] {
    std::error_code ec;
    int n = 0;
    for (const auto& entry : fs::directory_iterator(images(), ec))
      n += !entry.path().filename().string().starts_with(".partial-");
    return n;
  };
  for (int round = 0; round < 6; ++round) {
    const int before = stored();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) storage::store_image(data_dir_, picture);
    }
    // However slow the machine, the child finishes a picture in every round,
    // and the kill falls somewhere in one of the next: within a write, a
    // rename or between them.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The parent waits until the child has finished at least one new file, or 60 seconds have
    // passed.
    while (stored() == before && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(milliseconds(5));
    // The extra delay grows by 15 ms each round to move the kill to a different point of the
    // store.
    std::this_thread::sleep_for(milliseconds(15 * round));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  int pictures = 0;
  for (const auto& name : names_in(images())) {
    if (name.starts_with(".partial-")) continue;
    ++pictures;
    // Every file under a final name must decode completely. A cut-off picture may only ever exist
    // as a ".partial-" file.
    EXPECT_TRUE(read_png((images() / name).string())) << name << " is cut off";
  }
  // Each round adds at least one finished file, so six rounds leave at least six.
  EXPECT_GE(pictures, 6);
}

TEST_F(StorageTest, LeftoversAreRemovedAndEverythingElseKept) {
  fs::create_directories(images());
  for (const char* name : {"100.png", "100_thumb.png", "200_thumb.png", "300.png", "300_thumb.png",
                           ".partial-Ab12Cd", "notes.txt", "300.png.bak", "x1_thumb.png"}) {
    std::ofstream(images() / name) << "bytes";
  }
  // The listed names are the ones still in use. 300.png, 300_thumb.png and the ".partial-" file
  // are removed. Names that are not a number with ".png" or "_thumb.png", such as notes.txt,
  // 300.png.bak and x1_thumb.png, are kept.
  storage::remove_leftovers(data_dir_, {"100.png", "100_thumb.png", "200_thumb.png"});
  EXPECT_THAT(names_in(images()),
              ::testing::ElementsAre("100.png", "100_thumb.png", "200_thumb.png", "300.png.bak",
                                     "notes.txt", "x1_thumb.png"));
}

TEST_F(StorageTest, WritePngWritesADecodableFileAndTruncatesAnOldOne) {
  fs::create_directories(root_);
  const fs::path path = root_ / "out.png";
  std::ofstream(path) << std::string(100000, 'x');
  const RgbaImage image = gradient(7, 3);
  EXPECT_EQ(storage::write_png(path, 7, 3, image.pixels), path.string());
  auto back = read_png(path.string());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, image.pixels);
  // The 100000-byte file is truncated, not overwritten in place. The result is under 1000 bytes
  // for a 7 by 3 picture.
  EXPECT_LT(fs::file_size(path), 1000u);
}

TEST_F(StorageTest, WritePngAnswersNoneOnFailure) {
  const RgbaImage image = gradient(4, 4);
  EXPECT_EQ(storage::write_png(root_ / "missing" / "out.png", 4, 4, image.pixels), std::nullopt);
  // 5 × 4 × 4 = 80 bytes are needed but 64 are given. The encoding fails before any file is
  // opened, so no file is created.
  EXPECT_EQ(storage::write_png(root_ / "short.png", 5, 4, image.pixels), std::nullopt);
  EXPECT_FALSE(fs::exists(root_ / "short.png")) << "an encoding failure created the file";
  EXPECT_EQ(storage::write_png(root_, 4, 4, image.pixels), std::nullopt) << "a directory";
}

TEST_F(StorageTest, AnUnwritableFolderStoresNothing) {
  // Root can write into a read-only folder, so the test only means something for another user.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  fs::create_directories(images());
  fs::permissions(images(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto stored = storage::store_image(data_dir_, gradient(8, 8), kNow);
  EXPECT_EQ(stored.image_path, std::nullopt);
  EXPECT_EQ(stored.thumb_path, std::nullopt);
}

TEST(StoragePathText, ReplacesBytesThatAreNotUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/me/images/1.png", "/home/me/images/1.png"},
      {"/数据/图片/1.png", "/数据/图片/1.png"},
      {"/a\xff/b", "/a\uFFFD/b"},
      {"/a\xe6\x95/b", "/a\uFFFD/b"},              // a cut three-byte sequence is one replacement
      {"/a\xc0\xaf", "/a\uFFFD\uFFFD"},            // overlong form
      {"/a\xed\xa0\x80", "/a\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"/\xf0\x9f\x98\x80", "/\xf0\x9f\x98\x80"},
      {"/x\xf4\x90\x80\x80", "/x\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  // A cut sequence that starts correctly becomes one replacement character. Bytes that can never
  // start a valid sequence each become their own replacement.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(storage::path_text(bytes), text) << bytes;
}

TEST_F(StorageTest, AnsweredPathsAreTextEvenForAFolderNameThatIsNotUtf8) {
  // A folder name that is not UTF-8 still works on disk. Only the answered text carries U+FFFD, so
  // that text cannot be used to reopen the file.
  data_dir_ = root_ / "caf\xff";
  const auto stored = storage::store_image(data_dir_, gradient(8, 8), kNow);
  ASSERT_TRUE(stored.thumb_path);
  EXPECT_EQ(*stored.thumb_path,
            (root_ / "caf\uFFFD" / "images" / "1765880000123_thumb.png").string());
  EXPECT_TRUE(fs::exists(data_dir_ / "images" / "1765880000123_thumb.png"));
}

}  // namespace
