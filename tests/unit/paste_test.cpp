/*
 * Drives paste::paste_detail and the clipboard-only entry points against a fake desktop that
 * records each action with a timestamp. Each test installs a fresh fake, clears the global
 * capture::IGNORE_NEXT, and writes a 3 x 2 PNG, a 2 x 2 thumbnail and a misnamed non-image file
 * into a temporary folder. Parameterised tables then pair entry types with modes, data URLs inside
 * rich HTML, and broken keystroke steps. In the mode table, a successful paste shows seven events
 * and sets IGNORE_NEXT, while a failed one leaves no events and IGNORE_NEXT false.
 */
#include "src/paste.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"
#include "platform/fake/fake_platform.hpp"
#include "src/capture.hpp"
#include "tests/unit/capture_support.hpp"

namespace {

using namespace std::chrono_literals;
using platform::fake::FakeDesktop;

// A 3 x 2 PNG; its base64 form goes into data URLs.
std::vector<std::uint8_t> small_png() {
  // EXPECT_TRUE only records a failure, so value_or hands back an empty vector and the test goes
  // on; the byte comparisons below rely on each call giving the same bytes.
  auto png = image_codec::encode_png(platform::fake::solid_image(3, 2, 0x40));
  EXPECT_TRUE(png);
  return png.value_or(std::vector<std::uint8_t>{});
}

// Standard base64 with the plus and slash alphabet and equals padding: each 3 bytes become 4
// characters, and a tail of 1 or 2 bytes gives 2 or 3 characters plus padding. For 5 bytes the
// loop runs at i = 0, stops at i = 3, and the 2-byte tail adds three characters and one '=', 8
// characters in all.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size so that sizes below 2 cannot wrap around an unsigned subtraction.
  for (; i + 2 < bytes.size(); i += 3) {
    // Each byte is promoted to int before shifting, so all 24 bits of the group are kept.
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  // After the loop, size - i is 0, 1 or 2, and 0 adds nothing.
  if (bytes.size() - i == 1) {
    const unsigned v = bytes[i] << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// Binary mode keeps the bytes unchanged; open and write errors are not checked, so a failed write
// only shows up in later assertions.
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The start of a JFIF file: a JPEG by its content, whatever its name says.
const std::vector<std::uint8_t> kJpegHead{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',
                                          'I',  'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
                                          0x00, 0x01, 0x00, 0x00, 0xFF, 0xD9};

// The path accessors are public so the table lambdas, which receive a const PasteTest&, can build
// entries from this test's own folder.
class PasteTest : public ::testing::Test {
 public:
  std::string png() const { return png_path; }
  std::string thumb() const { return thumb_path; }
  std::string file(const char* name) const { return (dir.path() / name).string(); }

 protected:
  // IGNORE_NEXT is a namespace-level global that outlives a test, so it is reset here; tests later
  // read it to learn whether paste_detail marked its own clipboard write.
  void SetUp() override {
    desktop = platform::fake::install_fake_desktop();
    capture::IGNORE_NEXT = false;
    png_path = (dir.path() / "shot.png").string();
    thumb_path = (dir.path() / "shot_thumb.png").string();
    write_bytes(png_path, small_png());
    auto thumb = image_codec::encode_png(platform::fake::solid_image(2, 2));
    write_bytes(thumb_path, thumb.value());
    // A file with a .png name but no PNG content, for the not-an-image row.
    write_bytes(dir.path() / "garbage.png", {'n', 'o', 't', ' ', 'p', 'n', 'g'});
  }

  // SetUp does not create this folder, yet successful image pastes leave paste_image.png inside
  // it, so paste_detail creates the folder itself.
  std::filesystem::path temp() const { return dir.path() / "temp"; }

  engine_test::TempDir dir;
  // The installed fake; tests set its failure flags, read its events, and read its text and image
  // while holding its mutex.
  std::shared_ptr<FakeDesktop> desktop;
  std::string png_path;
  std::string thumb_path;
};

// The id is fixed at 7; text is what the text-like pastes put on the clipboard.
db::ClipDetail entry(std::string type, std::string text = "entry text") {
  db::ClipDetail clip;
  clip.id = 7;
  clip.clip_type = std::move(type);
  clip.text = std::move(text);
  return clip;
}

// ---- the mode table -------------------------------------------------------

struct Written {
  std::string what;  // "write_text" or "write_image"
  std::string text;
  std::size_t width = 0, height = 0;
};

// make runs inside the test, so paths come from that run's folder; mode is the raw number handed
// to paste_detail.
struct ModeCase {
  const char* label;
  std::function<db::ClipDetail(const PasteTest&)> make;
  std::uint8_t mode;
  std::optional<Written> written;  // what lands on the clipboard, or
  std::string error_code = {};     // the error answered instead
  std::string error_detail = {};   // checked when not empty
};
// Lets gtest name a failing row by its label instead of dumping the struct's raw bytes,
// std::function included.
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.label;
}

class ModeTable : public PasteTest, public ::testing::WithParamInterface<ModeCase> {};

// Either path may be absent, which the table uses to test falling back from the original to the
// thumbnail.
db::ClipDetail image_entry(std::optional<std::string> image, std::optional<std::string> thumb) {
  db::ClipDetail clip = entry("image", "[图片 3x2]");
  clip.image_path = std::move(image);
  clip.thumb_path = std::move(thumb);
  return clip;
}

// file_paths holds the JSON text of an array of path strings.
db::ClipDetail files_entry(std::optional<std::string> json) {
  db::ClipDetail clip = entry("files", "two files");
  clip.file_paths = std::move(json);
  return clip;
}

db::ClipDetail rich_entry(std::optional<std::string> html) {
  db::ClipDetail clip = entry("rich", "rich text");
  clip.html = std::move(html);
  return clip;
}

// A paragraph stands before the image, so the data URL has to be found inside surrounding markup.
std::string img_tag() {
  return "<p>x</p><img src=\"data:image/png;base64," + base64(small_png()) + "\">";
}

// On failure, the error must carry its code and, when one is given, its detail; it must also have
// no params, no desktop events and an unset IGNORE_NEXT. On success, the first of seven events is
// the clipboard write with the expected text or size, and IGNORE_NEXT must be set.
TEST_P(ModeTable, PutsContentOrAnswersError) {
  const ModeCase& c = GetParam();
  const db::ClipDetail clip = c.make(*this);

  const auto answer = paste::paste_detail(clip, c.mode, temp());

  const auto events = desktop->events_snapshot();
  if (!c.written) {
    ASSERT_FALSE(answer) << "expected " << c.error_code;
    EXPECT_EQ(answer.error().code, c.error_code);
    if (!c.error_detail.empty()) {
      EXPECT_EQ(answer.error().detail, c.error_detail);
    }
    EXPECT_TRUE(answer.error().params.empty());
    EXPECT_TRUE(events.empty()) << "a failed paste touched the desktop";
    EXPECT_FALSE(capture::IGNORE_NEXT) << "a failed paste would swallow the next copy";
    return;
  }
  ASSERT_TRUE(answer) << answer.error().code << ": " << answer.error().detail;
  // The answer holds a bool, and true means the keystroke was sent; a failed keystroke still
  // answers a value, as the Keystroke table shows.
  EXPECT_TRUE(*answer);
  // The seven are the write, lending and giving back the primary selection, deactivating, and the
  // three Shift+Insert steps.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0].what, c.written->what);
  if (c.written->what == "write_text") {
    EXPECT_EQ(events[0].text, c.written->text);
  }
  if (c.written->what == "write_image") {
    EXPECT_EQ(events[0].width, c.written->width);
    EXPECT_EQ(events[0].height, c.written->height);
  }
  EXPECT_TRUE(capture::IGNORE_NEXT) << "our own write must not be captured";
}

Written text_written(const char* t) {
  return Written{"write_text", t};
}
Written image_written(std::size_t w, std::size_t h) {
  return Written{"write_image", "", w, h};
}

// Modes 0, 1 and 2 are labelled original, as text and as image. An original image is preferred to
// its thumbnail, and the thumbnail is used when no original path is set. A named but deleted
// original fails rather than falling back, and an image entry asked for as text fails. Rich
// entries paste their plain text unless the image is asked for. Files paste one path per line, and
// an empty, non-JSON, missing or non-string list gives files_empty. Text keeps its blanks, and the
// markdown type pastes its text as well.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeTable,
    ::testing::Values(
        // "image" entries
        ModeCase{"image_original", [](auto& t) { return image_entry(t.png(), t.thumb()); }, 0,
                 image_written(3, 2)},
        ModeCase{"image_original_thumb_only",
                 [](auto& t) { return image_entry(std::nullopt, t.thumb()); }, 0,
                 image_written(2, 2)},
        ModeCase{"image_original_no_paths",
                 [](auto&) { return image_entry(std::nullopt, std::nullopt); }, 0, std::nullopt,
                 "paste.image_missing", "图片不存在"},
        ModeCase{"image_file_deleted_thumb_present",
                 [](auto& t) { return image_entry(t.file("deleted.png"), t.thumb()); }, 0,
                 std::nullopt, "internal", "No such file or directory"},
        ModeCase{"image_file_not_an_image",
                 [](auto& t) { return image_entry(t.file("garbage.png"), std::nullopt); }, 0,
                 std::nullopt, "internal", "unsupported image format"},
        ModeCase{"image_as_text", [](auto& t) { return image_entry(t.png(), t.thumb()); }, 1,
                 std::nullopt, "paste.image_no_text", "图片条目不支持纯文本粘贴"},
        ModeCase{"image_as_image", [](auto& t) { return image_entry(t.png(), t.thumb()); }, 2,
                 image_written(3, 2)},
        ModeCase{"image_as_image_no_paths",
                 [](auto&) { return image_entry(std::nullopt, std::nullopt); }, 2, std::nullopt,
                 "paste.image_missing"},
        // "rich" entries: the text, never the HTML, unless the image is asked for
        ModeCase{"rich_original", [](auto&) { return rich_entry(img_tag()); }, 0,
                 text_written("rich text")},
        ModeCase{"rich_as_text", [](auto&) { return rich_entry(img_tag()); }, 1,
                 text_written("rich text")},
        ModeCase{"rich_as_image", [](auto&) { return rich_entry(img_tag()); }, 2,
                 image_written(3, 2)},
        // "files" entries
        ModeCase{"files_original",
                 [](auto&) { return files_entry(R"(["/home/u/a.txt","/home/u/b c.pdf"])"); }, 0,
                 text_written("/home/u/a.txt\n/home/u/b c.pdf")},
        ModeCase{"files_empty_array", [](auto&) { return files_entry("[]"); }, 0, std::nullopt,
                 "paste.files_empty", "文件列表为空"},
        ModeCase{"files_not_json", [](auto&) { return files_entry("/home/u/a.txt"); }, 0,
                 std::nullopt, "paste.files_empty"},
        ModeCase{"files_missing", [](auto&) { return files_entry(std::nullopt); }, 0, std::nullopt,
                 "paste.files_empty"},
        ModeCase{"files_not_texts", [](auto&) { return files_entry("[1,2]"); }, 0, std::nullopt,
                 "paste.files_empty"},
        ModeCase{"files_as_text", [](auto&) { return files_entry(R"(["/a"])"); }, 1,
                 text_written("two files")},
        ModeCase{"files_as_image", [](auto&) { return files_entry(R"(["/a.png"])"); }, 2,
                 std::nullopt, "paste.no_image", "该条目没有图片"},
        // "text" and unknown types
        ModeCase{"text_original", [](auto&) { return entry("text", "  hi  "); }, 0,
                 text_written("  hi  ")},
        ModeCase{"text_as_text", [](auto&) { return entry("text", "plain"); }, 1,
                 text_written("plain")},
        ModeCase{"text_as_image", [](auto&) { return entry("text"); }, 2, std::nullopt,
                 "paste.no_image"},
        ModeCase{"other_type_original", [](auto&) { return entry("markdown", "# t"); }, 0,
                 text_written("# t")},
        ModeCase{"other_type_as_image", [](auto&) { return entry("markdown"); }, 2, std::nullopt,
                 "paste.no_image"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- data URLs (image mode on a rich entry) --------------------------------

struct UrlCase {
  // html receives the base64 of the test picture so a row can embed it; returning nullopt leaves
  // the entry without HTML.
  const char* label;
  std::function<std::optional<std::string>(const std::string& b64)> html;
  std::string error_code;    // empty: the 3 x 2 picture is pasted
  std::string detail_start;  // beginning of the error detail, when checked
};
void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.label;
}

class DataUrl : public PasteTest, public ::testing::WithParamInterface<UrlCase> {};

// On success, the clipboard gets a 3-wide image and temp/paste_image.png holds exactly the PNG
// bytes, so the data is decoded byte for byte. On failure, the detail is matched by its start
// only, and no event and no IGNORE_NEXT may remain.
TEST_P(DataUrl, FindsDecodesAndPastes) {
  const UrlCase& c = GetParam();
  const std::string b64 = base64(small_png());
  const auto answer = paste::paste_detail(rich_entry(c.html(b64)), paste::kModeImage, temp());
  if (c.error_code.empty()) {
    ASSERT_TRUE(answer) << answer.error().detail;
    const auto events = desktop->events_snapshot();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].what, "write_image");
    EXPECT_EQ(events[0].width, 3u);
    EXPECT_EQ(read_bytes(temp() / "paste_image.png"), small_png());
    return;
  }
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, c.error_code);
  EXPECT_TRUE(answer.error().detail.starts_with(c.detail_start)) << answer.error().detail;
  EXPECT_TRUE(desktop->events_snapshot().empty());
  EXPECT_FALSE(capture::IGNORE_NEXT);
}

// The data is found in double, single or no quotes and in any letter case, and blanks around it,
// ASCII or not, are trimmed; a second comma ends it, and of two URLs the first is used. A missing
// HTML, a remote link or an unclosed quote gives no_extractable_image. A data URL that is found
// but malformed gives internal: no comma, a blank inside, missing padding, non-zero leftover bits,
// or the URL-safe alphabet.
INSTANTIATE_TEST_SUITE_P(
    Urls, DataUrl,
    ::testing::Values(
        UrlCase{"double_quoted",
                [](auto& b) { return "<img src=\"data:image/png;base64," + b + "\">"; }},
        UrlCase{"single_quoted",
                [](auto& b) { return "<img src='data:image/png;base64," + b + "'>"; }},
        UrlCase{"unquoted_up_to_bracket",
                [](auto& b) { return "<img src=data:image/png;base64," + b + ">"; }},
        UrlCase{"capital_letters",
                [](auto& b) { return "<IMG SRC=\"DATA:IMAGE/PNG;BASE64," + b + "\">"; }},
        UrlCase{"non_ascii_before",
                [](auto& b) {
                  return "<p>\u0130stanbul \u212Aelvin</p><img src=\"data:image/png;base64," + b +
                         "\">";
                }},
        UrlCase{"spaces_around_data",
                [](auto& b) { return "<img src=\"data:image/png;base64, \n " + b + "  \">"; }},
        UrlCase{"unicode_spaces_around_data",
                [](auto& b) {
                  // No-break, ideographic and em spaces and next line around the data are all
                  // trimmed as white space.
                  return "<img src=\"data:image/png;base64,\u00a0\u3000" + b + "\u2003\u0085\">";
                }},
        UrlCase{"second_comma_ends_data",
                [](auto& b) { return "<img src=\"data:image/png;base64," + b + ",tail\">"; }},
        UrlCase{"first_of_two_urls",
                [](auto& b) {
                  // The second URL holds other data, so a 3-wide paste shows that the first one
                  // was taken.
                  return "<img src=\"data:image/png;base64," + b +
                         "\"><img src=\"data:image/png;base64,AAAA\">";
                }},
        UrlCase{"no_html", [](auto&) { return std::nullopt; }, "paste.no_extractable_image",
                "该条目没有可提取的本地图片(远程图片暂不支持)"},
        UrlCase{"remote_picture",
                [](auto&) { return std::string("<img src=\"https://example.com/a.png\">"); },
                "paste.no_extractable_image"},
        UrlCase{"no_closing_quote", [](auto& b) { return "<img src=\"data:image/png;base64," + b; },
                "paste.no_extractable_image"},
        UrlCase{"no_comma",
                [](auto&) { return std::string("<img src=\"data:image/png;base64\">"); },
                "internal", "图片数据格式无效"},
        UrlCase{"space_inside",
                [](auto& b) {
                  // A blank splits the data after 8 characters and is rejected, unlike blanks at
                  // its ends.
                  return "<img src=\"data:image/png;base64," + b.substr(0, 8) + " " + b.substr(8) +
                         "\">";
                },
                "internal", "invalid base64"},
        UrlCase{"missing_padding",
                [](auto&) { return std::string("<img src=\"data:image/png;base64,QQ\">"); },
                "internal", "invalid base64"},
        UrlCase{"non_canonical_padding",
                [](auto&) { return std::string("<img src=\"data:image/png;base64,QR==\">"); },
                "internal", "invalid base64"},
        UrlCase{"url_safe_alphabet",
                [](auto&) { return std::string("<img src=\"data:image/png;base64,-_-_\">"); },
                "internal", "invalid base64"}),
    [](const auto& info) { return std::string(info.param.label); });

// The MIME type is not checked: the decoded bytes are saved as paste_image.png, and only decoding
// by content then refuses them.
TEST_F(PasteTest, JpegDataIsSavedThenRefusedByTheDecoder) {
  const std::string html = "<img src=\"data:image/jpeg;base64," + base64(kJpegHead) + "\">";
  const auto answer = paste::paste_detail(rich_entry(html), paste::kModeImage, temp());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "internal");
  EXPECT_EQ(answer.error().detail, "unsupported image format");
  EXPECT_EQ(read_bytes(temp() / "paste_image.png"), kJpegHead);
  EXPECT_FALSE(capture::IGNORE_NEXT);
}

// A 5000-byte leftover file is replaced whole, not appended to.
TEST_F(PasteTest, TempFileIsReplacedByTheNextPicture) {
  std::filesystem::create_directories(temp());
  write_bytes(temp() / "paste_image.png", std::vector<std::uint8_t>(5000, 0xAB));
  ASSERT_TRUE(paste::paste_detail(rich_entry(img_tag()), paste::kModeImage, temp()));
  EXPECT_EQ(read_bytes(temp() / "paste_image.png"), small_png());
}

// A regular file named blocker sits where a folder must be created, so making temp fails; the
// system's wording varies, so only a non-empty detail is checked.
TEST_F(PasteTest, TempFolderThatCannotBeMadeIsInternal) {
  write_bytes(dir.path() / "blocker", {1});
  const auto answer = paste::paste_detail(rich_entry(img_tag()), paste::kModeImage,
                                          dir.path() / "blocker" / "temp");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "internal");
  EXPECT_FALSE(answer.error().detail.empty());
}

// ---- the keystroke ---------------------------------------------------------

TEST_F(PasteTest, LendsPrimaryHandsFocusBackWaitsThenSendsShiftInsert) {
  // A completed keystroke answers true.
  ASSERT_EQ(paste::paste_detail(entry("text", "hi"), paste::kModeOriginal, temp()), true);
  const auto events = desktop->events_snapshot();
  ASSERT_EQ(desktop->event_names(),
            (std::vector<std::string>{"write_text", "lend_primary", "deactivate", "press_shift",
                                      "click_insert", "release_shift", "give_back_primary"}));
  // events[2] is deactivate and events[3] is press_shift; at least 150 ms pass between them,
  // measured by the fake's timestamps.
  EXPECT_GE(events[3].at - events[2].at, 150ms);
}

// break_it sets one failure flag on the fake before the paste, and events is the exact sequence
// expected.
struct KeyCase {
  const char* label;
  std::function<void(FakeDesktop&)> break_it;
  std::vector<std::string> events;
};
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.label;
}

class Keystroke : public PasteTest, public ::testing::WithParamInterface<KeyCase> {};

// A failed keystroke is no error: the answer holds false, the text stays on the clipboard, and the
// primary selection is still given back last.
TEST_P(Keystroke, FailureAnswersFalseWithContentLeftOnClipboard) {
  GetParam().break_it(*desktop);
  const auto answer = paste::paste_detail(entry("text", "by hand"), paste::kModeOriginal, temp());
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_EQ(desktop->event_names(), GetParam().events);
  std::lock_guard lock(desktop->mutex);
  EXPECT_EQ(desktop->text, "by hand");
}

// Unavailable key input or a failed press skips every key event, while a failed click still
// releases Shift.
INSTANTIATE_TEST_SUITE_P(
    Failures, Keystroke,
    ::testing::Values(KeyCase{"no_key_input",
                              [](FakeDesktop& d) { d.key_input_unavailable = true; },
                              {"write_text", "lend_primary", "deactivate", "give_back_primary"}},
                      KeyCase{"press_fails",
                              [](FakeDesktop& d) { d.press_fails = true; },
                              {"write_text", "lend_primary", "deactivate", "give_back_primary"}},
                      KeyCase{"click_fails_releases_shift",
                              [](FakeDesktop& d) { d.click_fails = true; },
                              {"write_text", "lend_primary", "deactivate", "press_shift",
                               "release_shift", "give_back_primary"}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- IGNORE_NEXT around our own write --------------------------------------

TEST_F(PasteTest, FailedClipboardWriteTakesTheMarkBack) {
  // A refused text write gives paste.clipboard_write with a fixed detail, whereas a refused image
  // write gives internal with the platform's own message; in both cases IGNORE_NEXT ends up unset.
  desktop->write_fails = true;
  const auto text = paste::paste_detail(entry("text"), paste::kModeText, temp());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, "paste.clipboard_write");
  EXPECT_EQ(text.error().detail, "写入剪贴板失败");
  EXPECT_FALSE(capture::IGNORE_NEXT);

  // Mode 0 on an image entry that has only the original path.
  const auto image = paste::paste_detail(image_entry(png_path, std::nullopt), 0, temp());
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().code, "internal");
  EXPECT_EQ(image.error().detail, "fake: clipboard write refused");
  EXPECT_FALSE(capture::IGNORE_NEXT);
}

TEST_F(PasteTest, ClipboardThatCannotOpenAnswersWriteError) {
  // A clipboard that cannot be opened reports the same code as a refused write.
  desktop->open_fails = true;
  const auto answer = paste::paste_detail(entry("text"), paste::kModeOriginal, temp());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "paste.clipboard_write");
  EXPECT_FALSE(capture::IGNORE_NEXT);
}

// ---- the write-only entry points -------------------------------------------

TEST_F(PasteTest, WriteEntryOriginalSendsNoKeysAndLeavesMarkAlone) {
  // These two calls only write: no keystroke or primary-selection events, and IGNORE_NEXT
  // untouched; the second write replaces the first text.
  ASSERT_TRUE(paste::write_entry_original(files_entry(R"(["/x","/y"])")));
  ASSERT_TRUE(paste::copy_detail_to_clipboard(entry("text", "cli copy")));
  EXPECT_EQ(desktop->event_names(), (std::vector<std::string>{"write_text", "write_text"}));
  EXPECT_FALSE(capture::IGNORE_NEXT);
  std::lock_guard lock(desktop->mutex);
  EXPECT_EQ(desktop->text, "cli copy");
}

TEST_F(PasteTest, CopyAnswersTheSameErrors) {
  // Copying checks the entry the way pasting does, so an image entry without paths fails with the
  // same code.
  const auto answer = paste::copy_detail_to_clipboard(image_entry(std::nullopt, std::nullopt));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "paste.image_missing");
}

TEST_F(PasteTest, WriteTextClipboardReportsFailureAsFalse) {
  EXPECT_TRUE(paste::write_text_clipboard("ok"));
  desktop->write_fails = true;
  EXPECT_FALSE(paste::write_text_clipboard("refused"));
  desktop->write_fails = false;
  desktop->open_fails = true;
  EXPECT_FALSE(paste::write_text_clipboard("cannot open"));
  // Installing an empty platform leaves no clipboard service, and the write then answers false.
  platform::install({});
  EXPECT_FALSE(paste::write_text_clipboard("no clipboard service"));
}

// The .jpg name holds PNG bytes and still decodes. The missing file's error text comes back as the
// error, and the clipboard keeps the first picture: 3 x 2 pixels at 4 bytes each, 24 bytes.
TEST_F(PasteTest, WriteImageClipboardDecodesByContentNotName) {
  const auto renamed = dir.path() / "picture.jpg";
  write_bytes(renamed, small_png());
  EXPECT_TRUE(paste::write_image_clipboard(renamed.string()));
  const auto missing = paste::write_image_clipboard((dir.path() / "nope.png").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  std::lock_guard lock(desktop->mutex);
  ASSERT_TRUE(desktop->image);
  EXPECT_EQ(desktop->image->width, 3u);
  EXPECT_EQ(desktop->image->pixels.size(), 3u * 2 * 4);
}

}  // namespace
