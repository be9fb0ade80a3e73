// The real tavrin_app in a private X session with its data folder on a small
// file system of its own: copies made while that is full are stored once there
// is room again. Mounting needs root; the mounts live in a mount namespace of
// this process and the program, so they go with them however the test ends.
#include <sched.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"
#include "tests/integration/app_store_support.hpp"

namespace app_process_test {
namespace {

class FullDisk : public AppProcess {
 protected:
  static void SetUpTestSuite() {
    const std::filesystem::path dir = data_dir();
    // The log folder stays on the session's own disk, so the program's lines
    // can be read while its data folder is full.
    const auto real_logs = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "logs";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(real_logs);
    mounted_ = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tavrin-test", dir.c_str(), "tmpfs", 0, "size=16m,mode=0700") == 0 &&
               std::filesystem::create_directory(dir / "logs") &&
               ::mount(real_logs.c_str(), (dir / "logs").c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted_) AppProcess::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    if (mounted_) AppProcess::TearDownTestSuite();
  }

  // Fills the file system to the last byte.
  static void fill(const std::filesystem::path& filler) {
    const std::string block(4096, 'x');
    {
      std::ofstream out(filler, std::ios::binary);
      while (out.write(block.data(), block.size())) out.flush();
    }
    for (std::size_t size = 512; size > 0; size /= 2)
      std::ofstream(filler, std::ios::binary | std::ios::app)
          .write(block.data(), static_cast<std::streamsize>(size));
  }

  static inline bool mounted_ = false;
};

TEST_F(FullDisk, CopiesMadeWhileTheDiskIsFullAreStoredOnceThereIsRoom) {
  if (!mounted_) GTEST_SKIP() << "needs root to mount a small file system";
  Copier copier(desktop);
  ASSERT_TRUE(copier.copy_text("before the disk was full"));
  ASSERT_TRUE(eventually(
      [&] { return newest_texts(1) == std::vector<std::string>{"before the disk was full"}; }));
  const auto filler = data_dir() / "filler";
  fill(filler);

  image_codec::RgbaImage picture{.width = 40, .height = 30};
  for (std::size_t i = 0; i < 40 * 30 * 4; ++i)
    picture.pixels.push_back(static_cast<std::uint8_t>(i * 7));
  ASSERT_TRUE(copier.copy_png(*image_codec::encode_png(picture)));
  const std::string one = "full one " + std::string(100'000, '1');
  const std::string two = "full two " + std::string(100'000, '2');
  ASSERT_TRUE(copier.copy_text(one));
  ASSERT_TRUE(copier.copy_text(two));
  const bool waited =
      eventually([&] { return logs().find("clips waiting for the store: ") != std::string::npos; });
  EXPECT_EQ(newest_texts(1), std::vector<std::string>{"before the disk was full"});
  std::filesystem::remove(filler);

  EXPECT_TRUE(waited) << logs();
  const std::vector<std::string> stored{"[图片 40x30]", db::preview_of(one), db::preview_of(two)};
  EXPECT_TRUE(eventually([&] { return newest_texts(3) == stored; })) << logs();
  EXPECT_EQ(logs().find("clip not stored"), std::string::npos) << logs();
}

}  // namespace
}  // namespace app_process_test
