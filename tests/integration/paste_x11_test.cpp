// The paste engine against the real X server of the private session: entries
// typed into a GTK receiver window, and images read back by xclip.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"
#include "platform/x11/x11_services.hpp"
#include "src/capture.hpp"
#include "src/paste.hpp"
#include "tests/support/receiver.hpp"
#include "tests/support/terminal_reader.hpp"
#include "tests/unit/capture_support.hpp"

namespace {

using namespace std::chrono_literals;
using tavrin_test::ChildProcess;
using tavrin_test::ReceiverWindow;
using tavrin_test::TerminalReader;

// Builds a w×h RGBA image row by row, four bytes per pixel, with each channel derived from x and y
// so that no two nearby pixels match. The casts wrap: at x = 39, x * 7 = 273 becomes 17. Alpha
// runs from 200 upward, so the pixels are never fully opaque and a round trip must keep alpha
// exactly as well as colour.
platform::RgbaImage pattern_image(std::size_t w, std::size_t h) {
  platform::RgbaImage image{.width = w, .height = h, .pixels = {}};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      image.pixels.insert(
          image.pixels.end(),
          {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3),
           static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(200 + x % 50)});
    }
  }
  return image;
}

// Encodes each group of up to three bytes as a 24-bit value and emits four 6-bit indexes into the
// alphabet, padding a short last group with '='. One leftover byte 0xFF gives v = 0xFF0000, then
// indexes 63 and 48, which is "/w==".
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    // The byte is promoted to int before the shift, so moving it up 16 bits does not lose its
    // value.
    unsigned v = bytes[i] << 16;
    if (n > 1) v |= bytes[i + 1] << 8;
    if (n > 2) v |= bytes[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// What another program reads from the clipboard for `target`.
std::optional<std::string> xclip_out(const std::string& target) {
  // Only stdin is passed as Null here, so the output can be read back. The result is nullopt when
  // the spawn fails or xclip exits non-zero.
  auto child = ChildProcess::spawn({"xclip", "-selection", "clipboard", "-o", "-t", target},
                                   ChildProcess::Stream::Null);
  if (!child) return std::nullopt;
  auto out = child->read_to_end(10s);
  if (child->wait_exit(10s) != 0) return std::nullopt;
  return out;
}

// A failed decode records a non-fatal failure and returns an empty image. The later pixel
// comparisons then fail instead of reading an empty optional.
platform::RgbaImage decode(const std::string& bytes) {
  auto image = image_codec::decode_image(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_TRUE(image) << image.error();
  return image.value_or(platform::RgbaImage{});
}

// What another program reads from PRIMARY; nullopt when nothing answers.
std::optional<std::string> primary_text() {
  auto child =
      ChildProcess::spawn({"xclip", "-selection", "primary", "-o"}, ChildProcess::Stream::Null);
  if (!child) return std::nullopt;
  auto out = child->read_to_end(10s);
  if (child->wait_exit(10s) != 0) return std::nullopt;
  return out;
}

// The X11 services are installed once for the whole suite in LongLived mode. Each test gets a
// fresh TempDir for the engine's temp files.
class PasteX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::install(platform::x11::make_services(platform::x11::Mode::LongLived));
  }
  // Resets capture::IGNORE_NEXT before every test, so a value left by one paste cannot reach
  // FilesEntryPutsPathsAsPlainText, which checks that it stays false.
  void SetUp() override { capture::IGNORE_NEXT = false; }

  // Polls the receiver for up to 5 s and returns the last text it read even when that never
  // matched. A failing EXPECT_EQ therefore shows what actually arrived.
  std::optional<std::string> typed_into(ReceiverWindow& receiver, const std::string& expected) {
    std::optional<std::string> text;
    engine_test::eventually(
        [&] {
          text = receiver.text();
          return text == expected;
        },
        5s);
    return text;
  }

  engine_test::TempDir dir;
};

TEST_F(PasteX11, TextEntryIsTypedIntoTheWindowInFront) {
  auto receiver = ReceiverWindow::start("Receiver");
  ASSERT_TRUE(receiver);
  // ASCII and CJK are mixed so that multi-byte UTF-8 must be typed too.
  db::ClipDetail clip{.clip_type = "text", .text = "pasted 粘贴 text"};
  // The outer result carries an error with a detail; the inner bool must also be true for the
  // paste to count as done.
  auto answer = paste::paste_detail(clip, paste::kModeOriginal, dir.path() / "temp");
  ASSERT_TRUE(answer) << answer.error().detail;
  EXPECT_TRUE(*answer);
  EXPECT_EQ(typed_into(*receiver, "pasted 粘贴 text"), "pasted 粘贴 text");
  // After the paste the clipboard still offers the entry as UTF8_STRING.
  EXPECT_EQ(xclip_out("UTF8_STRING"), "pasted 粘贴 text");
}

// Terminals answer no Control+V (xterm takes it as the byte 0x16) and paste
// PRIMARY on Shift+Insert: the entry arrives all the same, and PRIMARY then
// offers the user's own selection again.
TEST_F(PasteX11, TextEntryArrivesInTerminalsAndPrimaryIsGivenBack) {
  struct Terminal {
    const char* name;
    std::vector<std::string> argv;  // up to the command it runs
  };
  const Terminal terminals[] = {
      {"xterm", {"xterm", "-e"}},
      {"xfce4-terminal", {"xfce4-terminal", "--disable-server", "-x"}},
  };
  const std::string entry = "into the terminal 终端";
  int n = 0;
  for (const auto& terminal : terminals) {
    SCOPED_TRACE(terminal.name);
    // A missing terminal is counted as a failure rather than a skip, and the loop goes on to the
    // next terminal.
    if (std::system(("command -v " + std::string(terminal.name) + " >/dev/null").c_str()) != 0) {
      ADD_FAILURE() << terminal.name << " is not installed (scripts/install-deps)";
      continue;
    }
    // The user's own selection, served by xclip until someone else takes PRIMARY.
    auto selection = ChildProcess::spawn(
        {"sh", "-c", "printf 'the user selection' | xclip -selection primary -i"},
        ChildProcess::Stream::Null, ChildProcess::Stream::Null);
    ASSERT_TRUE(selection);
    // The shell must exit with 0, and then PRIMARY is polled until the user's text can be read
    // before any paste starts.
    ASSERT_EQ(selection->wait_exit(10s), 0);
    ASSERT_TRUE(
        engine_test::eventually([] { return primary_text() == "the user selection"; }, 10s));

    // Each terminal gets its own numbered subdirectory, 0 then 1, so the files of the two readers
    // do not mix.
    const auto here = dir.path() / std::to_string(n++);
    std::filesystem::create_directories(here);
    // The reader waits for entry.size() bytes, which is the UTF-8 byte count, not the character
    // count.
    TerminalReader reader(terminal.argv, here, entry.size());
    ASSERT_TRUE(reader.in_front());
    db::ClipDetail clip{.clip_type = "text", .text = entry};
    auto answer = paste::paste_detail(clip, paste::kModeOriginal, dir.path() / "temp");
    ASSERT_TRUE(answer) << answer.error().detail;
    EXPECT_TRUE(*answer);
    EXPECT_TRUE(engine_test::eventually([&] { return reader.arrived() == entry; }, 20s))
        << reader.arrived().value_or("(nothing)");
    EXPECT_TRUE(engine_test::eventually([] { return primary_text() == "the user selection"; }, 10s))
        << primary_text().value_or("(no owner)");
    EXPECT_EQ(xclip_out("UTF8_STRING"), entry);
  }
}

TEST_F(PasteX11, RichEntryAsTextPastesItsPlainText) {
  auto receiver = ReceiverWindow::start("Receiver");
  ASSERT_TRUE(receiver);
  db::ClipDetail clip{.clip_type = "rich", .text = "bold words", .html = "<b>bold words</b>"};
  auto answer = paste::paste_detail(clip, paste::kModeText, dir.path() / "temp");
  // kModeText on a rich entry types only its text field; the markup must not arrive.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(typed_into(*receiver, "bold words"), "bold words");
}

// This round trip goes through the engine's file-to-clipboard path and then a real xclip read.
// Width, height and every RGBA byte must survive it.
TEST_F(PasteX11, WrittenImageReadsBackAsPng) {
  const platform::RgbaImage image = pattern_image(40, 30);
  const auto file = dir.path() / "picture.png";
  auto png = image_codec::encode_png(image);
  ASSERT_TRUE(png);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));

  ASSERT_TRUE(paste::write_image_clipboard(file.string()));
  auto bytes = xclip_out("image/png");
  ASSERT_TRUE(bytes);
  const platform::RgbaImage back = decode(*bytes);
  EXPECT_EQ(back.width, 40u);
  EXPECT_EQ(back.height, 30u);
  EXPECT_EQ(back.pixels, image.pixels);
}

TEST_F(PasteX11, DataUrlPictureOfRichEntryGoesOnTheClipboard) {
  const platform::RgbaImage image = pattern_image(12, 9);
  auto png = image_codec::encode_png(image);
  ASSERT_TRUE(png);
  db::ClipDetail clip{.clip_type = "rich",
                      .text = "picture",
                      .html = "<p>x</p><IMG SRC=\"data:image/png;base64," + base64(*png) + "\">"};
  auto answer = paste::paste_detail(clip, paste::kModeImage, dir.path() / "temp");
  ASSERT_TRUE(answer) << answer.error().detail;
  auto bytes = xclip_out("image/png");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(decode(*bytes).pixels, image.pixels);
  // The picture taken from the data URL is also left as paste_image.png in the temp folder passed
  // in.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "temp" / "paste_image.png"));
}

TEST_F(PasteX11, FilesEntryPutsPathsAsPlainText) {
  db::ClipDetail clip{.clip_type = "files",
                      .text = "2 files",
                      .file_paths = R"(["/home/u/a.txt","/home/u/b.txt"])"};
  ASSERT_TRUE(paste::copy_detail_to_clipboard(clip));
  EXPECT_EQ(xclip_out("UTF8_STRING"), "/home/u/a.txt\n/home/u/b.txt");
  // Copying without pasting leaves capture::IGNORE_NEXT false.
  EXPECT_FALSE(capture::IGNORE_NEXT);
}

}  // namespace
