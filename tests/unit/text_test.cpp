// The shared text helpers: UTF-8 by maximal subparts, Unicode white space,
// decimal integers.
#include "kit/shared_kit/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

// The replacement character's UTF-8 bytes as a macro, so adjacent string literals join with it
// into one expected string, as in "x" FFFD.
#define FFFD "\xEF\xBF\xBD"

// One input and its lossy decoding. The same table also drives the validity and counting tests
// below, so each case fixes three answers at once.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

// Every case also fixes what validity and counting answer: valid exactly when
// nothing is replaced, one character per code point or replacement.
const DecodeCase kDecodeCases[] = {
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
    {"Latin-1 byte", "Caf\xE9", "Caf" FFFD},
    {"lead byte before ASCII",
     "\xC3"
     "A",
     FFFD "A"},
    {"overlong space", "\xC0\xA0", FFFD FFFD},
};

// Each maximal ill-formed subpart becomes one replacement. A truncated sequence that is valid so
// far is one replacement, while bytes that can never start or continue a sequence at that point
// are replaced one each. That is why an overlong or surrogate form gives one replacement per byte.
TEST(Utf8, DecodesEachMaximalSubpartToOneReplacement) {
  for (const auto& c : kDecodeCases) {
    EXPECT_EQ(text::decode_utf8_lossy(c.bytes), c.expected) << c.name;
  }
}

// Valid exactly when decoding changes nothing. The valid cases include NUL, a noncharacter and the
// highest scalar value, so none of these may be rejected.
TEST(Utf8, ValidExactlyWhenNothingIsReplaced) {
  for (const auto& c : kDecodeCases) {
    EXPECT_EQ(text::valid_utf8(c.bytes), c.bytes == c.expected) << c.name;
  }
  EXPECT_TRUE(text::valid_utf8("记事本"));
  EXPECT_FALSE(text::valid_utf8("\xE8\xAE"));
  EXPECT_FALSE(text::valid_utf8("Note\xFF"));
}

// Counting the raw bytes must agree with counting the decoded output, so a replaced subpart counts
// as one character however many bytes it spans.
TEST(Utf8, CountsOneCharacterPerCodePointOrReplacement) {
  for (const auto& c : kDecodeCases) {
    EXPECT_EQ(text::count_chars(c.bytes), text::count_chars(c.expected)) << c.name;
  }
  EXPECT_EQ(text::count_chars("中文abc"), 5u);
  EXPECT_EQ(text::count_chars("\xF0\x9F\x98\x80"), 1u);
  EXPECT_EQ(text::count_chars(FFFD FFFD), 2u);
  EXPECT_EQ(text::count_chars(""), 0u);
}

// A cut-off sequence decodes to kInvalid with a length covering all the bytes it took, here both,
// so a caller can step past the whole subpart at once.
TEST(Utf8, NextCodePointDecodesTheValue) {
  EXPECT_EQ(text::next_code_point("A", 0).value, U'A');
  EXPECT_EQ(text::next_code_point("x\xC3\xA9", 1).value, U'\u00E9');
  EXPECT_EQ(text::next_code_point("x\xC3\xA9", 1).length, 2u);
  EXPECT_EQ(text::next_code_point("\xE3\x80\x80", 0).value, U'\u3000');
  EXPECT_EQ(text::next_code_point("\xF0\x9F\x98\x80", 0).value, U'\U0001F600');
  EXPECT_EQ(text::next_code_point("\xE4\xB8", 0).value, text::kInvalid);
  EXPECT_EQ(text::next_code_point("\xE4\xB8", 0).length, 2u);
}

struct TrimCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Only code points with the White_Space property are trimmed, at either end. Format characters are
// kept, and so are bytes that are ill-formed, cut off or overlong, so a lone byte is never taken
// for a white-space code point that merely shares its value.
TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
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
      {"an overlong space is not white space", "\xC0\xA0", "\xC0\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(text::trim(c.input)), c.expected) << c.name;
    // is_blank must agree with trim: a string is blank exactly when trimming leaves nothing.
    EXPECT_EQ(text::is_blank(c.input), c.expected.empty()) << c.name;
  }
}

TEST(Utf8, TrimEndLeavesTheStart) {
  // Leading white space is kept, while trailing white space, multi-byte included, is removed.
  EXPECT_EQ(text::trim_end(" a \xE3\x80\x80\n"), " a");
}

// Counts by code point. A count past the end returns the whole string, and each ill-formed byte
// counts as one character and is returned unchanged, not replaced.
TEST(Utf8, FirstCharsCountsCodePointsNotBytes) {
  EXPECT_EQ(text::first_chars("中文abc", 2), "中文");
  EXPECT_EQ(text::first_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(text::first_chars("ab", 120), "ab");
  EXPECT_EQ(text::first_chars("\xFF\xFE"
                              "a",
                              2),
            "\xFF\xFE");
}

// Line breaks and tabs become spaces one for one, so "\r\n\t" gives three spaces. Other C0 and C1
// controls, DEL and each ill-formed byte become one replacement.
TEST(Utf8, OnePrintableLineReplacesWhatWouldBreakALogLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text 中文", "plain text 中文"},
      {"two\nlines\r\n\tand a tab", "two lines   and a tab"},
      {std::string("nul\0byte", 8), "nul\uFFFDbyte"},
      {"bell\a esc\x1b del\x7f", "bell\uFFFD esc\uFFFD del\uFFFD"},
      {"c1 \xC2\x85 next line", "c1 \uFFFD next line"},
      {"bad \xff\xfe end", "bad \uFFFD\uFFFD end"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::one_printable_line(in), out) << in;
}

// Skips leading white space, then stops at the first White_Space code point, multi-byte included.
// An empty input gives an empty word.
TEST(Utf8, FirstWordSplitsOnUnicodeWhiteSpace) {
  EXPECT_EQ(text::first_word(" 200 OK"), "200");
  EXPECT_EQ(text::first_word("404\xE3\x80\x80Not Found"), "404");
  EXPECT_EQ(text::first_word("503"), "503");
  EXPECT_EQ(text::first_word(""), "");
}

// Accepts at most one leading sign followed only by ASCII digits. Leading zeros are fine, and both
// int64 limits parse exactly, while one past the maximum is rejected rather than wrapped.
TEST(Decimal, SignedTakesOneSignAndDigitsOnly) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0", 0},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"++5", std::nullopt},
      {"--5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"\xEF\xBC\x95", std::nullopt},  // a full-width digit is not a digit
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(text::parse_decimal<std::int64_t>(input), expected) << "'" << input << "'";
  }
}

// For an unsigned type a plus sign is allowed, but any minus is rejected, even "-0". 4294967296 is
// one past the uint32 maximum and fails.
TEST(Decimal, UnsignedTakesNoMinus) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"20", 20},
      {"+20", 20},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(text::parse_decimal<std::uint32_t>(input), expected) << "'" << input << "'";
  }
}

}  // namespace
