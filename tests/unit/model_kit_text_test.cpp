// UTF-8 handling and status texts of the model-service client.
#include <gtest/gtest.h>

#include <string>

#include "kit/model_kit/http_status.hpp"
#include "kit/model_kit/unicode_text.hpp"

namespace {

using namespace model_kit;

// The three UTF-8 bytes of U+FFFD; as a macro, adjacent uses join into one literal, so FFFD FFFD
// builds two replacements.
#define FFFD "\xEF\xBF\xBD"

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

// Each maximal subpart, meaning the longest start of a well-formed sequence that is cut short,
// becomes a single U+FFFD. A byte that can never start a sequence, and each continuation after a
// rejected lead, becomes one apiece. The truncated-before-a-lead row shows that the next valid
// sequence is read whole after one replacement. NUL is a valid character, so its row needs the
// explicit length 3.
TEST(ModelKitUtf8, DecodesEachMaximalSubpartToOneReplacement) {
  const DecodeCase cases[] = {
      {"valid text passes", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"empty", "", ""},
      {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"highest scalar value", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"noncharacter is valid", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {"lone continuation", "\x80", FFFD},
      {"continuations are one each", "\x80\xBF", FFFD FFFD},
      {"C0 and C1 never start a sequence", "\xC0\xAF\xC1\xBF", FFFD FFFD FFFD FFFD},
      {"F5 and above never start a sequence", "\xF5\x80\x80\x80\xFF", FFFD FFFD FFFD FFFD FFFD},
      {"truncated two-byte at end", "x\xC3", "x" FFFD},
      {"truncated three-byte at end", "\xE4\xB8", FFFD},
      {"truncated four-byte before ASCII",
       "\xF0\x9F\x98"
       "A",
       FFFD "A"},
      {"truncated sequence before a lead byte", "\xE4\xB8\xE4\xB8\xAD", FFFD "\xE4\xB8\xAD"},
      {"overlong three-byte", "\xE0\x80\x80", FFFD FFFD FFFD},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", FFFD FFFD FFFD FFFD},
      {"surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
      {"above U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {"mixed ill-formed run", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::decode_utf8_lossy(c.bytes), c.expected) << c.name;
  }
}

struct TrimCase {
  const char* name;
  std::string input;
  std::string expected;
};

// trim removes only characters with the Unicode White_Space property, and only at both ends.
// Ill-formed or cut-off bytes are not white space and stop the trim, so a lone 0x85 byte stays
// while the well-formed next-line character is removed.
TEST(ModelKitUtf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  const TrimCase cases[] = {
      {"ASCII blanks", "  x  ", "x"},
      {"ASCII controls of the property", "\t\n\v\f\r x \r\n", "x"},
      {"inner blanks stay", " a b ", "a b"},
      {"ideographic space", "\xE3\x80\x80x\xE3\x80\x80", "x"},
      {"no-break space and next line", "\xC2\xA0\xC2\x85x\xC2\xA0", "x"},
      {"line separator, medium math space, ogham, hair space",
       "\xE2\x80\xA8\xE2\x81\x9Fx\xE1\x9A\x80\xE2\x80\x8A", "x"},
      {"narrow no-break space and paragraph separator", "\xE2\x80\xAFx\xE2\x80\xA9", "x"},
      {"zero width space is not white space", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"mongolian vowel separator is not white space", "\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
      {"byte order mark is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"only white space", " \t\xE3\x80\x80\n", ""},
      {"empty", "", ""},
      {"a stray byte 0x85 is not next line", "x\x85", "x\x85"},
      {"a cut-off line separator is kept", " x\xE2\x80", "x\xE2\x80"},
      {"ill-formed bytes are kept", " \xFF ", "\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(text::trim(c.input)), c.expected) << c.name;
  }
}

TEST(ModelKitUtf8, TrimEndLeavesTheStart) {
  // Only the end is trimmed, and the ideographic space counts as white space there too.
  EXPECT_EQ(text::trim_end(" a \xE3\x80\x80\n"), " a");
}

// first_chars keeps n code points, so the two Chinese characters give 6 bytes. An ill-formed byte
// counts as one character, and an n above the length returns the whole text.
TEST(ModelKitUtf8, FirstCharsCountsCodePointsNotBytes) {
  EXPECT_EQ(text::first_chars("中文abc", 2), "中文");
  EXPECT_EQ(text::first_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(text::first_chars("ab", 120), "ab");
  EXPECT_EQ(text::first_chars("\xFF\xFE"
                              "a",
                              2),
            "\xFF\xFE");
}

// first_word skips leading white space and stops at the first white-space character, whether ASCII
// or not; an empty input gives an empty word.
TEST(ModelKitUtf8, FirstWordSplitsOnUnicodeWhiteSpace) {
  EXPECT_EQ(text::first_word(" 200 OK"), "200");
  EXPECT_EQ(text::first_word("404\xE3\x80\x80Not Found"), "404");
  EXPECT_EQ(text::first_word("503"), "503");
  EXPECT_EQ(text::first_word(""), "");
}

// The number comes first, then the phrase; numbers without a standard phrase, even 299 inside the
// success range, get the unknown marker.
TEST(ModelKitStatus, StatusTextIsNumberAndStandardPhrase) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {201, "201 Created"},
      {307, "307 Temporary Redirect"},
      {401, "401 Unauthorized"},
      {404, "404 Not Found"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
      {0, "0 <unknown status code>"},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(status_text(status), expected);
  }
}

}  // namespace
