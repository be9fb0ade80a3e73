// Everything a user copied lives in the data folder: with the usual umask 022,
// and with a umask of 000 that takes nothing away, its folders must still be
// 0700 and its files 0600.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/shared_kit/logging_internal.hpp"
#include "kit/shared_kit/private_files.hpp"
#include "kit/shared_kit/sqlite.hpp"
#include "src/storage.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A failed stat answers 07777, which no expected mode in these tests equals, so a missing path
// fails the comparison.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 07777;  // no such file: matches no mode
  return st.st_mode & 07777;
}

// Each test runs under the umask given as its parameter. TearDown restores the previous umask so
// later tests see the process's own umask.
class PrivateFiles : public ::testing::TestWithParam<mode_t> {
 protected:
  void SetUp() override { old_umask_ = ::umask(GetParam()); }
  void TearDown() override { ::umask(old_umask_); }
  TempDir tmp_;
  mode_t old_umask_ = 0;
};

// make_dir answers a falsy value on success and a truthy one on failure, as the file-in-the-way
// test shows.
TEST_P(PrivateFiles, FoldersAreMadeOrTightenedToOwnerOnly) {
  struct Case {
    const char* what;
    const char* path;
    int existing_mode;  // -1: the folder does not exist yet
  };
  const Case cases[] = {
      {"new folder with new parents", "a/b/com.tavrin.app", -1},
      {"existing open folder of ours", "open", 0755},
      {"existing group-writable folder", "group", 0775},
      {"already private", "private", 0700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = tmp_.path() / c.path;
    if (c.existing_mode >= 0) {
      fs::create_directories(dir);
      ::chmod(dir.c_str(), static_cast<mode_t>(c.existing_mode));
    }
    // Both folders this test creates and folders that already existed must end at 0700, whatever
    // their mode was before and whatever the umask is.
    EXPECT_FALSE(private_files::make_dir(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
  }
  // The parents it had to make are ours as well.
  EXPECT_EQ(mode_of(tmp_.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(tmp_.path() / "a" / "b"), 0700u);
}

// A regular file where the folder should be makes make_dir report failure.
TEST_P(PrivateFiles, AFileInTheWayIsAnError) {
  const fs::path file = tmp_.path() / "file";
  std::ofstream(file).put('x');
  EXPECT_TRUE(private_files::make_dir(file));
}

// Only root can chown to another uid. make_dir accepts a folder owned by another user as it is,
// without changing its mode.
TEST_P(PrivateFiles, AFolderOfAnotherUserIsLeftAsItIs) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to own a folder as another user";
  const fs::path dir = tmp_.path() / "theirs";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(private_files::make_dir(dir));
  EXPECT_EQ(mode_of(dir), 0755u);
}

// A relative path (TAVRIN_APP_DATA_DIR=shared, a relative HOME) is as private
// as an absolute one.
TEST_P(PrivateFiles, TheDatabaseAndItsWriteAheadLogAreOwnerOnly) {
  // The working directory moves into the temp folder so the relative path "shared" lands there.
  // The old directory is restored at the end of the test.
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp_.path());
  for (const fs::path& given :
       {tmp_.path() / "com.tavrin.app" / "tavrin_app.db", fs::path{"shared"} / "tavrin_app.db"}) {
    SCOPED_TRACE(given.string());
    // The path is made absolute after the directory change, so it names the same file sqlite::open
    // receives.
    const fs::path db = fs::absolute(given);
    auto conn = sqlite::open(given);
    ASSERT_TRUE(conn.has_value());
    // Writing a row makes the -wal and -shm files exist, so their modes can be checked below.
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);").has_value());
    EXPECT_EQ(mode_of(db.parent_path()), 0700u);
    for (const auto& file : {db, fs::path(db.string() + "-wal"), fs::path(db.string() + "-shm")}) {
      SCOPED_TRACE(file.string());
      EXPECT_EQ(mode_of(file), 0600u);
    }
  }
  fs::current_path(cwd);
}

TEST_P(PrivateFiles, StoredPicturesAndLogFilesAreOwnerOnly) {
  const fs::path data = tmp_.path() / "data";
  private_files::make_dir(data);
  // A 4 by 4 picture needs 4 × 4 × 4 = 64 RGBA bytes. Each byte here is 200.
  platform::RgbaImage image{4, 4, std::vector<std::uint8_t>(4 * 4 * 4, 200)};
  const auto stored = storage::store_image(data, image);
  ASSERT_TRUE(stored.image_path && stored.thumb_path);
  EXPECT_EQ(mode_of(data / "images"), 0700u);
  EXPECT_EQ(mode_of(*stored.image_path), 0600u);
  EXPECT_EQ(mode_of(*stored.thumb_path), 0600u);

  logging::detail::DailyFileSink sink(data / "logs", "tavrin_app.log", std::chrono::seconds(0));
  private_files::make_dir(data / "logs");
  // open_for creates the day's log file. Every file in the logs folder, whatever its name, must be
  // 0600.
  ASSERT_TRUE(sink.open_for(std::chrono::system_clock::now()));
  for (const auto& e : fs::directory_iterator(data / "logs")) EXPECT_EQ(mode_of(e.path()), 0600u);
}

// The parameter names are umask_000 and umask_022.
INSTANTIATE_TEST_SUITE_P(Umask, PrivateFiles, ::testing::Values(mode_t{022}, mode_t{000}),
                         [](const auto& info) {
                           return info.param == 0 ? "umask_000" : "umask_022";
                         });

}  // namespace
