// Compact JSON text: byte for byte what nlohmann's dump(-1, ' ', false,
// replace) writes, which is what the pages have always received; and its
// ASCII form, nlohmann's dump(-1, ' ', true, replace), which parses to the
// same values.
#include "kit/shared_kit/json_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string reference(const ordered_json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Every byte value once: the control characters, the escaped ASCII, U+007F,
// and each lead and continuation byte on its own (ill-formed).
std::string every_byte() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

struct TextCase {
  const char* name;
  std::string text;
};

const TextCase kTexts[] = {
    {"empty", ""},
    {"plain ASCII", "hello, world / path?x=1&y=<b>"},
    {"quote and backslash", "say \"hi\" C:\\dir\\"},
    {"named escapes", "\b\t\n\f\r"},
    {"NUL and other controls", std::string("a\0b\x01\x1F\x0B\x1B", 8)},
    {"DEL stays raw", "a\x7F"},
    {"two, three and four bytes", "\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
    {"line and paragraph separators", "a\xE2\x80\xA8 b\xE2\x80\xA9"},
    {"highest scalar value and a noncharacter", "\xF4\x8F\xBF\xBF\xEF\xBF\xBF"},
    {"lone continuation", "a\x80z"},
    {"overlong form", "\xC0\xAF"},
    {"encoded surrogate", "\xED\xA0\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"truncated at the end", "ok\xE4\xB8"},
    {"truncated before an escape", "\xF0\x9F\x98\"\n"},
    {"every byte value", every_byte()},
    {"long text with escapes at both ends", "\n" + std::string(100000, 'x') + "\xE4\xB8\xAD\t"},
};

TEST(JsonText, TextsAreWrittenAsNlohmannWritesThem) {
  for (const auto& [name, text] : kTexts) {
    SCOPED_TRACE(name);
    EXPECT_EQ(json_text::write(ordered_json(text)), reference(ordered_json(text)));
    // Keys are texts too.
    const ordered_json object = {{text, 1}};
    EXPECT_EQ(json_text::write(object), reference(object));
  }
}

TEST(JsonText, ValuesAndNestingAreWrittenAsNlohmannWritesThem) {
  const ordered_json values[] = {
      nullptr,
      true,
      false,
      0,
      -1,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      std::numeric_limits<std::uint64_t>::max(),
      1.0,
      0.1,
      -0.0,
      1e300,
      std::numeric_limits<double>::quiet_NaN(),
      ordered_json::array(),
      ordered_json::object(),
      ordered_json::binary({1, 2, 3}),
      // Members keep their order; an ill-formed text deep inside.
      {{"z", 1}, {"a", {1, "two", nullptr, {{"x\xFF", {ordered_json::array()}}}}}, {"m", 2.5}},
  };
  for (const auto& value : values) {
    SCOPED_TRACE(reference(value));
    EXPECT_EQ(json_text::write(value), reference(value));
  }
  // The sorted-key form writes its keys in its own order.
  const json sorted = {{"b", 1}, {"a", {{"d", true}, {"c", "\xC3\xA9"}}}};
  EXPECT_EQ(json_text::write(sorted), sorted.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Random bytes biased towards UTF-8 lead and continuation bytes and escapes,
// so that well-formed and ill-formed sequences meet at every position.
TEST(JsonText, RandomTextsAreWrittenAsNlohmannWritesThem) {
  const unsigned char kBytes[] = {'a',  ' ',  '"',  '\\', '\n', 0x00, 0x1F, 0x7F, 0x80, 0x9F,
                                  0xA0, 0xBF, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kBytes - 1);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += static_cast<char>(kBytes[pick(rng)]);
    const ordered_json value = {text, {{text, text}}};
    ASSERT_EQ(json_text::write(value), reference(value)) << testing::PrintToString(text);
  }
}

std::string ascii_reference(const ordered_json& value) {
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string ascii(const ordered_json& value) {
  std::string out;
  json_text::append_ascii(out, value);
  return out;
}

TEST(JsonTextAscii, EscapesEveryCharacterAboveAscii) {
  const struct {
    const char* name;
    std::string text;
    std::string written;
  } kCases[] = {
      {"plain ASCII stays", "a b/c?x=1", R"("a b/c?x=1")"},
      {"two bytes", "caf\xC3\xA9", R"("caf\u00e9")"},
      {"three bytes", "\xE4\xB8\xAD\xE6\x96\x87", R"("\u4e2d\u6587")"},
      {"four bytes as a surrogate pair", "\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"highest scalar value", "\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"controls and DEL", std::string("\n\t\0\x1F\x7F\"\\", 7), R"("\n\t\u0000\u001f\u007f\"\\")"},
      {"an ill-formed byte", "a\xFFz", R"("a\ufffdz")"},
      {"an encoded surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"truncated at the end", "ok\xE4\xB8", R"("ok\ufffd")"},
      {"escapes among eight plain bytes", "abcdefg\xC3\xA9hijklmn\x7Fopq",
       R"("abcdefg\u00e9hijklmn\u007fopq")"},
  };
  for (const auto& [name, text, written] : kCases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ascii(ordered_json(text)), written);
  }
}

// The page must get the very values the UTF-8 text held, ill-formed bytes
// replaced alike, from a text of ASCII alone.
TEST(JsonTextAscii, ParsesToTheSameValuesAsTheUtf8Text) {
  const auto check = [](const ordered_json& value) {
    const std::string text = ascii(value);
    ASSERT_EQ(text, ascii_reference(value));
    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x7F; }));
    EXPECT_EQ(ordered_json::parse(text), ordered_json::parse(json_text::write(value)));
  };
  for (const auto& [name, text] : kTexts) {
    SCOPED_TRACE(name);
    check(ordered_json(text));
    check(ordered_json{{text, {1, text, nullptr}}});
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += static_cast<char>(byte(rng));
    SCOPED_TRACE(testing::PrintToString(text));
    check(ordered_json{{text, text}});
  }
}

TEST(JsonText, AppendsAfterWhatIsThere) {
  std::string out = "{\"ok\":";
  json_text::append(out, ordered_json{{"a", "\xFF"}});
  EXPECT_EQ(out, "{\"ok\":{\"a\":\"\xEF\xBF\xBD\"}");
  out = "{\"ok\":";
  json_text::append_ascii(out, ordered_json{{"a", "\xFF"}});
  EXPECT_EQ(out, R"({"ok":{"a":"\ufffd"})");
}

}  // namespace
