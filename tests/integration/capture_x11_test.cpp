// Capture against the real X server of the private session: copies made by
// xclip while windows of chosen WM_CLASS names are in front.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/capture.hpp"
#include "src/db.hpp"
#include "src/paste.hpp"
#include "tests/integration/x11_test_support.hpp"
#include "tests/support/receiver.hpp"
#include "tests/unit/capture_support.hpp"

namespace {

using namespace std::chrono_literals;
using tavrin_test::ChildProcess;

// A picture with every channel varying, alpha included.
platform::RgbaImage pattern_image(std::size_t w, std::size_t h) {
  platform::RgbaImage image{.width = w, .height = h, .pixels = {}};
  image.pixels.reserve(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      image.pixels.insert(
          image.pixels.end(),
          {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 5),
           static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(x < w / 2 ? 255 : 128)});
    }
  }
  return image;
}

// Runs a short command to its end; its standard output. The limits only
// matter for a command that hangs: on two busy cores a window can take many
// seconds to appear for `xdotool search --sync`.
std::optional<std::string> run(const std::vector<std::string>& argv) {
  auto child = ChildProcess::spawn(argv, ChildProcess::Stream::Null);
  if (!child) return std::nullopt;
  auto out = child->read_to_end(30s);
  if (child->wait_exit(10s) != 0) return std::nullopt;
  return out;
}

// An xterm whose WM_CLASS class is `cls`, brought to the front.
class TestWindow {
 public:
  explicit TestWindow(const std::string& cls) {
    process_ = ChildProcess::spawn({"xterm", "-class", cls, "-title", cls, "-e", "sleep", "600"},
                                   ChildProcess::Stream::Null, ChildProcess::Stream::Null);
    // Capture reads the front application the moment a copy is made: the
    // window must really be in front before the test copies anything. On two
    // busy cores an xterm can take many seconds to start and be placed.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Its own window, found by its process: an earlier test's window of the
    // same class may still be on its way out. xdotool's search stops at the
    // X error of a window that goes away under it, so it is asked again.
    while (process_ && id_.empty() && std::chrono::steady_clock::now() < deadline) {
      auto ids = run({"xdotool", "search", "--sync", "--all", "--pid",
                      std::to_string(process_->pid()), "--class", cls});
      if (ids && !ids->empty())
        id_ = ids->substr(0, ids->find('\n'));
      else
        std::this_thread::sleep_for(50ms);
    }
    while (!id_.empty() && !is_active() && std::chrono::steady_clock::now() < deadline) {
      activate();
      std::this_thread::sleep_for(50ms);
    }
    in_front_ = !id_.empty() && is_active();
  }
  // Whether it came to the front; a copy made without it would name another application.
  bool in_front() const { return in_front_; }
  bool activate() { return !id_.empty() && run({"xdotool", "windowactivate", "--sync", id_}); }
  bool is_active() const {
    auto active = run({"xdotool", "getactivewindow"});
    return active && active->substr(0, active->find('\n')) == id_;
  }

 private:
  std::optional<ChildProcess> process_;
  std::string id_;
  bool in_front_ = false;
};

// The session's clipboard server for one copy, kept until the test ends.
class XclipCopy {
 public:
  XclipCopy(const std::filesystem::path& file, const std::string& target = {}) {
    std::vector<std::string> argv{"xclip", "-quiet", "-selection", "clipboard"};
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    argv.insert(argv.end(), {"-i", file.string()});
    process_ = ChildProcess::spawn(argv, ChildProcess::Stream::Null, ChildProcess::Stream::Null);
  }

 private:
  std::optional<ChildProcess> process_;
};

class CaptureX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::install(platform::x11::make_services(platform::x11::Mode::LongLived));
    dir_.emplace();
  }

  // Copies `text` with xclip and answers the payload captured for it.
  std::optional<capture::ClipPayload> copy_text(const std::string& text) {
    const auto file = dir_->path() / "copy.txt";
    std::ofstream(file, std::ios::binary) << text;
    copies_.emplace_back(file);
    return payloads().recv_timeout(20s);
  }

  std::optional<capture::ClipPayload> copy_png(const platform::RgbaImage& image) {
    const auto file = dir_->path() / "copy.png";
    auto png = image_codec::encode_png(image);
    EXPECT_TRUE(png);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    copies_.emplace_back(file, "image/png");
    return payloads().recv_timeout(20s);
  }

  void reload(const char* excluded_json, const char* skip_images) {
    auto conn = db::open(dir_->path() / "data");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::set_setting(*conn, "excluded_apps", excluded_json));
    ASSERT_TRUE(db::set_setting(*conn, "skip_images", skip_images));
    capture::reload_filters(*conn);
  }

  // Capture runs once per process, like in the application.
  static capture::PayloadReceiver& payloads() {
    static capture::PayloadReceiver receiver = capture::start();
    return receiver;
  }

  void TearDown() override {
    reload("[]", "false");
    while (payloads().recv_timeout(700ms)) {
    }
  }

  static inline std::optional<engine_test::TempDir> dir_;
  std::vector<XclipCopy> copies_;
};

TEST_F(CaptureX11, ContentPresentAtStartIsNotRecorded) {
  const auto file = dir_->path() / "before.txt";
  std::ofstream(file) << "on the clipboard before capture started";
  XclipCopy before(file);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(payloads().recv_timeout(1500ms));
}

TEST_F(CaptureX11, TextCopyCarriesItsSourceApplication) {
  TestWindow notes("Notes");
  auto got = copy_text("  hello from Notes\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->clip_type, "text");
  EXPECT_EQ(got->text, "  hello from Notes\n");
  EXPECT_EQ(got->source_app, "Notes");
  EXPECT_FALSE(got->image);

  TestWindow mail("Mailer");
  got = copy_text("记事本 and more");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "记事本 and more");
  EXPECT_EQ(got->source_app, "Mailer");
}

TEST_F(CaptureX11, EveryCopyAtAQuickUsersPaceIsRecorded) {
  TestWindow editor("Editor");
  std::vector<std::string> copied;
  std::vector<ChildProcess> owners;
  for (int i = 0; i < 8; ++i) {
    copied.push_back("quick copy " + std::to_string(i));
    // The pace counts from the moment the copy took effect: on a busy machine
    // xclip can take longer to start than the pace itself.
    auto owner = x11_test::xclip_copy(copied.back());
    ASSERT_TRUE(owner) << "xclip did not take the clipboard for " << copied.back();
    owners.push_back(std::move(*owner));
    std::this_thread::sleep_for(150ms);
  }
  std::set<std::string> recorded;
  const auto all_recorded = [&] {
    return std::ranges::all_of(copied, [&](const auto& text) { return recorded.contains(text); });
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!all_recorded() && std::chrono::steady_clock::now() < deadline) {
    if (auto got = payloads().recv_timeout(500ms)) recorded.insert(got->text);
  }
  for (const auto& text : copied) EXPECT_TRUE(recorded.contains(text)) << text << " was missed";
}

TEST_F(CaptureX11, PngCopyBecomesAnImagePayload) {
  TestWindow viewer("Viewer");
  platform::RgbaImage image = pattern_image(64, 48);
  auto got = copy_png(image);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->clip_type, "image");
  EXPECT_EQ(got->text, "[图片 64x48]");
  EXPECT_EQ(got->source_app, "Viewer");
  ASSERT_TRUE(got->image);
  EXPECT_EQ(got->image->width, 64u);
  EXPECT_EQ(got->image->height, 48u);
  EXPECT_EQ(got->image->pixels, image.pixels);
}

TEST_F(CaptureX11, ExcludedApplicationsAreNotRecorded) {
  reload(R"(["Scratch"])", "false");
  {
    TestWindow keepass("KeePassXC");  // built in as "KeePassXC.exe"
    ASSERT_TRUE(keepass.in_front());
    EXPECT_FALSE(copy_text("a password"));
  }
  {
    TestWindow scratch("scratch");
    ASSERT_TRUE(scratch.in_front());
    EXPECT_FALSE(copy_text("configured exclusion"));
  }
  TestWindow other("Editor");
  ASSERT_TRUE(other.in_front());
  auto got = copy_text("recorded again");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source_app, "Editor");
}

TEST_F(CaptureX11, SkippedImagesAreNotRecorded) {
  reload("[]", "true");
  TestWindow viewer("Viewer");
  EXPECT_FALSE(copy_png(pattern_image(8, 8)));
}

TEST_F(CaptureX11, OwnWriteWithMarkRecordsNothingAndNextCopyCounts) {
  TestWindow notes("Notes");
  capture::IGNORE_NEXT = true;
  ASSERT_TRUE(paste::write_text_clipboard("written by a paste"));
  EXPECT_FALSE(payloads().recv_timeout(1500ms));
  EXPECT_FALSE(capture::IGNORE_NEXT);

  auto got = copy_text("the user's own copy");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "the user's own copy");
}

}  // namespace
