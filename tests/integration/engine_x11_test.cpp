// The whole road of a copy on a real X server: xclip copies while a window of
// a chosen class is in front, capture and the clip writer store the entry, and
// a paste of it into a GTK window is not recorded again.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/x11_services.hpp"
#include "src/capture.hpp"
#include "src/db.hpp"
#include "src/paste.hpp"
#include "src/writer.hpp"
#include "tests/support/receiver.hpp"
#include "tests/unit/capture_support.hpp"

namespace {

using namespace std::chrono_literals;
using tavrin_test::ChildProcess;

class EngineX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::install(platform::x11::make_services(platform::x11::Mode::LongLived));
    data_.emplace();
    {
      auto conn = db::open(data_->path());
      ASSERT_TRUE(conn);
      capture::reload_filters(*conn);
    }
    writer::start(capture::start(), data_->path());
  }

  // Entries stored so far, newest first.
  static std::vector<db::ClipDto> entries() {
    auto conn = db::open(data_->path());
    if (!conn) return {};
    return db::fetch_clips(*conn, 1000).value_or(std::vector<db::ClipDto>{});
  }

  static bool wait_for_count(std::size_t n) {
    return engine_test::eventually([n] { return entries().size() == n; }, 20s);
  }

  void copy(const std::string& text) {
    const auto file = data_->path() / "copy.txt";
    std::ofstream(file, std::ios::binary) << text;
    copies_.push_back(
        ChildProcess::spawn({"xclip", "-quiet", "-selection", "clipboard", "-i", file.string()},
                            ChildProcess::Stream::Null, ChildProcess::Stream::Null));
  }

  static inline std::optional<engine_test::TempDir> data_;
  std::vector<std::optional<ChildProcess>> copies_;
};

TEST_F(EngineX11, CopiesLandInTheHistoryOnceEach) {
  auto receiver = tavrin_test::ReceiverWindow::start("Notes");
  ASSERT_TRUE(receiver);
  copy("first copy");
  ASSERT_TRUE(wait_for_count(1));
  copy("first copy");  // the same text again: de-duplicated
  std::this_thread::sleep_for(1s);
  copy("second copy");
  ASSERT_TRUE(wait_for_count(2));
  const auto list = entries();
  EXPECT_EQ(list[0].preview, "second copy");
  EXPECT_EQ(list[0].source_app, "Notes");
  EXPECT_EQ(list[0].clip_type, "text");
  EXPECT_EQ(list[1].preview, "first copy");
}

TEST_F(EngineX11, PastedEntryIsNotRecordedAgain) {
  auto receiver = tavrin_test::ReceiverWindow::start("Editor");
  ASSERT_TRUE(receiver);
  const std::size_t before = entries().size();
  db::ClipDetail clip{.clip_type = "text", .text = "from the history"};
  auto answer = paste::paste_detail(clip, paste::kModeOriginal, data_->path() / "temp");
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE(engine_test::eventually([&] { return receiver->text() == "from the history"; }, 20s));

  // Changes of the clipboard are taken in their order: once the user's next
  // copy is in the history, the paste's own change has been passed over.
  copy("the user copies again");
  ASSERT_TRUE(engine_test::eventually(
      [] {
        const auto list = entries();
        return !list.empty() && list[0].preview == "the user copies again";
      },
      20s));
  const auto list = entries();
  EXPECT_EQ(list.size(), before + 1);
  EXPECT_EQ(list[0].source_app, "Editor");
}

}  // namespace
