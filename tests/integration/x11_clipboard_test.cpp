// The X11 clipboard against real programs (xclip) and raw Xlib clients.

#include <gtest/gtest.h>

#include <tiffio.h>

#include <fstream>

#include "kit/shared_kit/image_codec.hpp"
#include "platform/x11/selection_owner.hpp"
#include "platform/x11/selection_reader.hpp"
#include "platform/x11/x11_services.hpp"
#include "tests/integration/x11_test_support.hpp"
#include "tests/unit/capture_support.hpp"

namespace {

using namespace x11_test;
using platform::RgbaImage;
using platform::x11::Mode;

RgbaImage pattern(std::size_t width, std::size_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      auto* p = &image.pixels[(y * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 7);
      p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      p[3] = static_cast<std::uint8_t>(255 - (x + y) % 128);
    }
  }
  return image;
}

// An uncompressed RGBA TIFF of an opaque picture, as another program would offer it.
std::string tiff_of(const RgbaImage& image) {
  char path[] = "/tmp/x11-clipboard-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  TIFF* tiff = TIFFOpen(path, "w");
  if (tiff == nullptr) return {};
  const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.height));
  std::vector<std::uint8_t> row(image.width * 4);
  for (std::size_t y = 0; y < image.height; ++y) {
    std::copy_n(&image.pixels[y * image.width * 4], row.size(), row.begin());
    TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return bytes;
}

std::string as_string(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = platform::x11::make_clipboard_service(Mode::LongLived);
    auto opened = service_->open();
    ASSERT_TRUE(opened) << opened.error();
    clipboard_ = std::move(*opened);
  }

  std::shared_ptr<platform::ClipboardService> service_;
  std::unique_ptr<platform::Clipboard> clipboard_;
};

struct CopiedText {
  const char* target;
  std::string copied;
  std::string expected;
};

TEST_F(ClipboardTest, ReadsTextCopiedByAnotherProgram) {
  const std::vector<CopiedText> cases = {
      {"UTF8_STRING", "h\xc3\xa9llo \xe2\x9c\x93 w\xc3\xb6rld",
       "h\xc3\xa9llo \xe2\x9c\x93 w\xc3\xb6rld"},
      {"text/plain;charset=utf-8", "pl\xc3\xa4in", "pl\xc3\xa4in"},
      {"STRING", "caf\xe9 cr\xe8me \xff", "caf\xc3\xa9 cr\xc3\xa8me \xc3\xbf"},
      {"UTF8_STRING", "  two spaces  \n", "  two spaces  \n"},
      // Bytes that are not UTF-8, each maximal ill-formed part one U+FFFD.
      {"UTF8_STRING", "bad \xff\xfe end", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
      {"text/plain;charset=utf-8", "cut \xe4\xb8", "cut \xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto xclip = xclip_copy(c.copied, c.target);
    ASSERT_TRUE(xclip);
    auto text = clipboard_->read_text();
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.expected);
    auto image = clipboard_->read_image();
    ASSERT_TRUE(image) << image.error();
    EXPECT_FALSE(*image);
  }
}

TEST_F(ClipboardTest, ReadsPngCopiedByAnotherProgram) {
  const RgbaImage picture = pattern(300, 200);
  auto png = image_codec::encode_png(picture);
  ASSERT_TRUE(png);
  auto xclip = xclip_copy(as_string(*png), "image/png");
  ASSERT_TRUE(xclip);

  auto text = clipboard_->read_text();
  ASSERT_TRUE(text) << text.error();
  EXPECT_FALSE(*text);
  auto image = clipboard_->read_image();
  ASSERT_TRUE(image) << image.error();
  ASSERT_TRUE(*image);
  EXPECT_EQ((*image)->width, 300u);
  EXPECT_EQ((*image)->height, 200u);
  EXPECT_EQ((*image)->pixels, picture.pixels);
  EXPECT_EQ((*image)->png, *png) << "the bytes it came as, for the store";
}

TEST_F(ClipboardTest, ReadsTiffWhenNoPngIsOffered) {
  RgbaImage picture = pattern(120, 80);
  for (std::size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  const std::string tiff = tiff_of(picture);
  ASSERT_FALSE(tiff.empty());
  auto xclip = xclip_copy(tiff, "image/tiff");
  ASSERT_TRUE(xclip);
  auto image = clipboard_->read_image();
  ASSERT_TRUE(image) << image.error();
  ASSERT_TRUE(*image);
  EXPECT_EQ((*image)->width, 120u);
  EXPECT_EQ((*image)->height, 80u);
  EXPECT_EQ((*image)->pixels, picture.pixels);
  EXPECT_TRUE((*image)->png.empty());
}

TEST_F(ClipboardTest, EmptyClipboardOffersNothing) {
  DisplayPtr d = connect();
  XSetSelectionOwner(d.get(), intern(d.get(), "CLIPBOARD"), None, CurrentTime);
  XSync(d.get(), False);
  auto text = clipboard_->read_text();
  ASSERT_TRUE(text) << text.error();
  EXPECT_FALSE(*text);
  auto image = clipboard_->read_image();
  ASSERT_TRUE(image) << image.error();
  EXPECT_FALSE(*image);
}

TEST_F(ClipboardTest, LargeTextGoesBothWaysIncrementally) {
  const std::string text = large_text(1024 * 1024 + 17);
  {
    auto xclip = xclip_copy(text);
    ASSERT_TRUE(xclip);
    auto read = clipboard_->read_text();
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(*read);
    EXPECT_EQ(read->value().size(), text.size());
    EXPECT_TRUE(**read == text);
  }
  ASSERT_TRUE(clipboard_->write_text(text));
  auto pasted = xclip_paste();
  ASSERT_TRUE(pasted);
  EXPECT_EQ(pasted->size(), text.size());
  EXPECT_TRUE(*pasted == text);
  // Our own reader against our own owner.
  auto again = clipboard_->read_text();
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(*again == text);
}

struct PastedAs {
  const char* target;
  std::string expected;
};

TEST_F(ClipboardTest, WrittenTextIsServedInEveryTextForm) {
  const std::string text = "caf\xc3\xa9 \xe2\x9c\x93";
  ASSERT_TRUE(clipboard_->write_text(text));
  const std::vector<PastedAs> cases = {
      {"", text},
      {"UTF8_STRING", text},
      {"text/plain;charset=utf-8", text},
      {"TEXT", text},
      // Latin-1: the check mark has no place there.
      {"STRING", "caf\xe9 ?"},
      {"TARGETS",
       "TARGETS\nTIMESTAMP\nMULTIPLE\nUTF8_STRING\ntext/plain;charset=utf-8\nTEXT\nSTRING\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(xclip_paste(c.target), c.expected);
  }
  EXPECT_EQ(xclip_paste("image/png"), std::nullopt);
}

TEST_F(ClipboardTest, WrittenImageIsServedAsPng) {
  const RgbaImage picture = pattern(64, 48);
  ASSERT_TRUE(clipboard_->write_image(picture));
  auto png = xclip_paste("image/png");
  ASSERT_TRUE(png);
  auto decoded = image_codec::decode_image(
      std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 64u);
  EXPECT_EQ(decoded->height, 48u);
  EXPECT_EQ(decoded->pixels, picture.pixels);
  EXPECT_EQ(xclip_paste("TARGETS"), "TARGETS\nTIMESTAMP\nMULTIPLE\nimage/png\n");
  EXPECT_EQ(xclip_paste("UTF8_STRING"), std::nullopt);

  auto text = clipboard_->read_text();
  ASSERT_TRUE(text);
  EXPECT_FALSE(*text);
  auto image = clipboard_->read_image();
  ASSERT_TRUE(image && *image);
  EXPECT_EQ((*image)->pixels, picture.pixels);
}

TEST_F(ClipboardTest, WrittenContentOutlivesTheClipboardObject) {
  ASSERT_TRUE(clipboard_->write_text("still here"));
  clipboard_.reset();
  EXPECT_EQ(xclip_paste(), "still here");
}

TEST_F(ClipboardTest, BadImageIsRefusedWithoutTakingTheClipboard) {
  ASSERT_TRUE(clipboard_->write_text("before"));
  RgbaImage broken{10, 10, std::vector<std::uint8_t>(7)};
  EXPECT_FALSE(clipboard_->write_image(broken));
  EXPECT_EQ(xclip_paste(), "before");
}

TEST_F(ClipboardTest, AnswersMultipleTimestampAndObsoleteRequestors) {
  ASSERT_TRUE(clipboard_->write_text("multi"));
  RawRequestor raw;
  Display* d = raw.display();

  // MULTIPLE: one pair we convert, one we do not know.
  const Atom first = raw.atom("_TEST_FIRST");
  const Atom second = raw.atom("_TEST_SECOND");
  const Atom pairs_property = raw.atom("_TEST_PAIRS");
  long pairs[] = {static_cast<long>(raw.atom("UTF8_STRING")), static_cast<long>(first),
                  static_cast<long>(raw.atom("application/x-unknown")), static_cast<long>(second)};
  XChangeProperty(d, raw.window(), pairs_property, raw.atom("ATOM_PAIR"), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs), 4);
  ASSERT_EQ(raw.request(raw.atom("MULTIPLE"), pairs_property), pairs_property);
  auto answered_pairs = raw.take(pairs_property);
  ASSERT_TRUE(answered_pairs);
  ASSERT_EQ(answered_pairs->items.size(), 4u);
  EXPECT_EQ(answered_pairs->items[1], first);
  EXPECT_EQ(answered_pairs->items[3], static_cast<unsigned long>(None));
  auto converted = raw.take(first);
  ASSERT_TRUE(converted);
  EXPECT_EQ(as_string(converted->bytes), "multi");

  // TIMESTAMP: the server time of our take-over, not CurrentTime.
  const Atom stamp = raw.atom("_TEST_STAMP");
  ASSERT_EQ(raw.request(raw.atom("TIMESTAMP"), stamp), stamp);
  auto time = raw.take(stamp);
  ASSERT_TRUE(time);
  ASSERT_EQ(time->items.size(), 1u);
  EXPECT_NE(time->items[0], static_cast<unsigned long>(CurrentTime));

  // A requestor without a property means the target's name.
  const Atom utf8 = raw.atom("UTF8_STRING");
  ASSERT_EQ(raw.request(utf8, None), utf8);
  auto obsolete = raw.take(utf8);
  ASSERT_TRUE(obsolete);
  EXPECT_EQ(as_string(obsolete->bytes), "multi");

  EXPECT_EQ(raw.request(raw.atom("application/x-unknown"), raw.atom("_TEST_X")),
            std::optional<Atom>(None));
}

TEST_F(ClipboardTest, StalledRequestorDoesNotHoldUpOthers) {
  const std::string text = large_text(600 * 1024);
  ASSERT_TRUE(clipboard_->write_text(text));
  RawRequestor stalled;
  const Atom property = stalled.atom("_TEST_STALLED");
  ASSERT_EQ(stalled.request(stalled.atom("UTF8_STRING"), property), property);
  auto announced =
      platform::x11::read_property(stalled.display(), stalled.window(), property, false);
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->type, stalled.atom("INCR"));
  // It never deletes the property, so the transfer never moves on.
  EXPECT_EQ(xclip_paste(), text);
  auto read = clipboard_->read_text();
  ASSERT_TRUE(read);
  EXPECT_TRUE(*read == text);
}

// Whether the owner writes the next chunk after `property` is deleted.
bool next_chunk_arrives(RawRequestor& raw, Atom property) {
  XDeleteProperty(raw.display(), raw.window(), property);
  XFlush(raw.display());
  const auto deadline = platform::x11::Clock::now() + 1s;
  while (auto event = platform::x11::next_event(raw.display(), deadline)) {
    if (event->type == PropertyNotify && event->xproperty.atom == property &&
        event->xproperty.state == PropertyNewValue)
      return true;
  }
  return false;
}

TEST_F(ClipboardTest, StalledTransferIsDroppedAfterFiveSeconds) {
  ASSERT_TRUE(clipboard_->write_text(large_text(600 * 1024)));
  RawRequestor prompt;
  RawRequestor stalled;
  const Atom property = stalled.atom("_TEST_STALLED");
  ASSERT_EQ(prompt.request(prompt.atom("UTF8_STRING"), property), property);
  ASSERT_EQ(stalled.request(stalled.atom("UTF8_STRING"), property), property);
  EXPECT_TRUE(next_chunk_arrives(prompt, property));

  std::this_thread::sleep_for(platform::x11::SelectionOwner::stall_limit + 500ms);
  EXPECT_FALSE(next_chunk_arrives(stalled, property));
}

TEST_F(ClipboardTest, LateAnswerOfTimedOutRequestIsNotTakenForTheNext) {
  // The first answer comes after the reader gave up; it arrives while the
  // second request is waiting for its own.
  ScriptedOwner owner({{650ms, "stale"}, {200ms, "fresh"}});
  auto first = clipboard_->read_text();
  EXPECT_FALSE(first);
  auto second = clipboard_->read_text();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, "fresh");
}

// The capture reader keeps its connection across owners and asks each new one
// at once for its targets and text; an ask that no read took (a filtered copy,
// an owner without UTF8_STRING) is never taken for a later owner's answer.
TEST_F(ClipboardTest, OneConnectionFollowsEveryOwner) {
  const RgbaImage picture = pattern(3, 2);
  const std::string png = as_string(*image_codec::encode_png(picture));
  for (int i = 0; i < 12; ++i) {
    const std::string text = "owner " + std::to_string(i);
    const char* target = i % 4 == 3 ? "text/plain;charset=utf-8" : "UTF8_STRING";
    const bool image = i % 6 == 5;
    SCOPED_TRACE(text + " " + (image ? "image/png" : target));
    auto xclip = image ? xclip_copy(png, "image/png") : xclip_copy(text, target);
    ASSERT_TRUE(xclip);
    clipboard_->begin_read();
    if (i % 4 == 1) continue;  // filtered: nothing read
    auto read = clipboard_->read_text();
    ASSERT_TRUE(read) << read.error();
    if (image) {
      EXPECT_FALSE(*read);
      auto got = clipboard_->read_image();
      ASSERT_TRUE(got && *got);
      EXPECT_EQ((*got)->pixels, picture.pixels);
      continue;
    }
    EXPECT_EQ(*read, text);
    read = clipboard_->read_text();  // a read without an ask of its own
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, text);
  }
  EXPECT_TRUE(clipboard_->usable());
}

TEST_F(ClipboardTest, OwnerThatNeverAnswersTimesOut) {
  ScriptedOwner owner({{10s, "never"}});
  const auto start = std::chrono::steady_clock::now();
  auto text = clipboard_->read_text();
  EXPECT_FALSE(text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(ClipboardTest, ChangeCounterCountsEveryNewOwner) {
  auto counter = service_->change_counter();
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->change_count(), 0);

  auto xclip = xclip_copy("from xclip");
  ASSERT_TRUE(xclip);
  EXPECT_TRUE(eventually([&] { return counter->change_count() == 1; }));

  ASSERT_TRUE(clipboard_->write_text("ours"));
  EXPECT_TRUE(eventually([&] { return counter->change_count() == 2; }));

  ASSERT_TRUE(clipboard_->write_text("ours again"));
  EXPECT_TRUE(eventually([&] { return counter->change_count() == 3; }));

  // Giving the clipboard up leaves no owner: not a change of content.
  DisplayPtr d = connect();
  XSetSelectionOwner(d.get(), intern(d.get(), "CLIPBOARD"), None, CurrentTime);
  XSync(d.get(), False);
  auto copy = xclip_copy("after none");
  ASSERT_TRUE(copy);
  EXPECT_TRUE(eventually([&] { return counter->change_count() == 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(counter->change_count(), 4);
}

struct LimitCase {
  const char* label;
  FloodingOwner::Plan plan;
  platform::x11::SelectionReader::Limits limits;
  std::string error;  // empty: read in full
};

TEST_F(ClipboardTest, TransfersBeyondTheLimitsAreDroppedWithOneWarning) {
  engine_test::log_dir();
  // Each case is far from the limits it must not reach: a slow machine only
  // makes the transfers slower, so the trickle still runs past its overall
  // deadline, while a chunk every 100 ms stays well inside the per-request one.
  using Limits = platform::x11::SelectionReader::Limits;
  const Limits roomy{.request = 10s, .transfer = 30s, .max_bytes = std::size_t{1} << 20};
  const std::vector<LimitCase> cases = {
      {"trickle",
       {100, 100ms, 30},
       {.request = 2s, .transfer = 1s, .max_bytes = std::size_t{1} << 20},
       "the clipboard transfer took longer than 1000 ms"},
      {"flood", {64 << 10, 0ms, 64}, roomy, "the clipboard content is larger than 1048576 bytes"},
      {"one_large_property",
       {2 << 20, 0ms, 1, false},
       roomy,
       "the clipboard content is larger than 1048576 bytes"},
      {"within_both", {64 << 10, 0ms, 16}, roomy, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto reader = platform::x11::SelectionReader::open("", c.limits);
    ASSERT_TRUE(reader) << reader.error();
    const engine_test::LogMark log;
    {
      FloodingOwner owner(c.plan);
      auto text = reader->read_text();
      if (c.error.empty()) {
        ASSERT_TRUE(text) << text.error();
        EXPECT_EQ((*text)->size(), c.plan.chunk_bytes * 16);
        continue;
      }
      ASSERT_FALSE(text) << (*text ? (*text)->size() : 0) << " bytes read";
      EXPECT_EQ(text.error(), c.error);
    }
    EXPECT_TRUE(log.wait_for("clipboard content dropped: " + c.error));
    std::this_thread::sleep_for(200ms);
    const std::string lines = log.since();
    EXPECT_EQ(lines.find("clipboard content dropped"), lines.rfind("clipboard content dropped"));
    EXPECT_NE(lines.find("WARN"), std::string::npos) << lines;
    // The next copy is read as usual.
    auto xclip = xclip_copy("after the flood");
    ASSERT_TRUE(xclip);
    auto next = reader->read_text();
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, "after the flood");
  }
}

TEST(ClipboardLostDisplay, ServicesReportTheLossAndTheProcessLivesOn) {
  auto server = BareServer::start();
  ASSERT_TRUE(server);
  auto service = platform::x11::make_clipboard_service(Mode::LongLived, server->name());
  auto counter = service->change_counter();
  ASSERT_TRUE(counter);
  auto clipboard = service->open();
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE((*clipboard)->write_text("soon gone"));
  EXPECT_TRUE(eventually([&] { return counter->change_count() == 1; }));
  EXPECT_TRUE((*clipboard)->usable());

  server->stop();
  EXPECT_TRUE(eventually([&] { return !counter->change_count().has_value(); }));
  EXPECT_FALSE((*clipboard)->read_text());
  EXPECT_FALSE((*clipboard)->usable());
  EXPECT_FALSE((*clipboard)->write_text("nobody listens"));
  EXPECT_FALSE(service->open());
  EXPECT_EQ(service->change_counter(), nullptr);
}

}  // namespace
