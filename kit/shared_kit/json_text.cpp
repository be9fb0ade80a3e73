#include "kit/shared_kit/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kit/shared_kit/text.hpp"

namespace json_text {
namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// How characters from U+007F up are written: as they are, or as \u escapes.
enum class Characters { utf8, ascii };

// True when one of the eight bytes of `v` is below 0x20, '"', '\\' or not
// ASCII (or U+007F, for an ASCII text): the bytes that need more than a copy.
// Never false for such bytes.
template <Characters kCharacters>
bool needs_care(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  std::uint64_t care = ((v - kOnes * 0x20) & ~v & kHigh) | has_zero(v ^ (kOnes * '"')) |
                       has_zero(v ^ (kOnes * '\\')) | (v & kHigh);
  if constexpr (kCharacters == Characters::ascii) care |= has_zero(v ^ (kOnes * 0x7F));
  return care != 0;
}

bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the well-formed sequence at `i` (s[i] not ASCII), 0 for an
// ill-formed one. Two-byte and common three-byte forms inline, the rest by
// the strict decoder.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (lead >= 0xC2 && lead <= 0xDF && i + 1 < s.size() && continuation(s[i + 1])) return 2;
  if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && i + 2 < s.size() && continuation(s[i + 1]) &&
      continuation(s[i + 2]))
    return 3;
  const text::CodePoint cp = text::next_code_point(s, i);
  return cp.value == text::kInvalid ? 0 : cp.length;
}

void append_unit(std::string& out, char32_t unit) {
  constexpr std::string_view kHex = "0123456789abcdef";
  const char escape[] = {'\\',
                         'u',
                         kHex[(unit >> 12) & 0xF],
                         kHex[(unit >> 8) & 0xF],
                         kHex[(unit >> 4) & 0xF],
                         kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      append_unit(out, c);
  }
}

// A \u escape, or two for a character above U+FFFF: JSON's UTF-16 surrogates.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x10000) return append_unit(out, cp);
  cp -= 0x10000;
  append_unit(out, 0xD800 + (cp >> 10));
  append_unit(out, 0xDC00 + (cp & 0x3FF));
}

// The code point of the well-formed sequence of `length` bytes at `i`.
char32_t decode(std::string_view s, std::size_t i, std::size_t length) {
  constexpr unsigned char kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t cp = static_cast<unsigned char>(s[i]) & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// Appends `s` as a JSON string; false (with `out` as it was) when `s` is not
// valid UTF-8, which the caller leaves to nlohmann's own replacement.
template <Characters kCharacters>
bool append_valid_string(std::string& out, std::string_view s) {
  constexpr bool kAscii = kCharacters == Characters::ascii;
  const std::size_t start = out.size();
  out += '"';
  std::size_t run = 0;  // first byte not yet copied
  for (std::size_t i = 0; i < s.size();) {
    // Eight plain bytes at a time, most of any text; else the bytes of those
    // eight one by one (a sequence may end past them).
    std::size_t stop = s.size();
    if (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (!needs_care<kCharacters>(word)) {
        i += 8;
        continue;
      }
      stop = i + 8;
    }
    while (i < stop) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        const std::size_t length = sequence_length(s, i);
        if (length == 0) {
          out.resize(start);
          return false;
        }
        if constexpr (kAscii) {
          out.append(s.data() + run, i - run);
          append_code_point(out, decode(s, i, length));
          run = i + length;
        }
        i += length;
      } else if (c < 0x20 || c == '"' || c == '\\' || (kAscii && c == 0x7F)) {
        out.append(s.data() + run, i - run);
        append_escape(out, c);
        run = ++i;
      } else {
        ++i;
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  return true;
}

template <typename Json, Characters kCharacters>
void append_string(std::string& out, const std::string& s) {
  if (!append_valid_string<kCharacters>(out, s))
    out += Json(s).dump(-1, ' ', kCharacters == Characters::ascii, kReplace);
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

template <typename Json, Characters kCharacters>
void append_value(std::string& out, const Json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return;
    case Type::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case Type::number_integer:
      append_integer(out, value.template get<std::int64_t>());
      return;
    case Type::number_unsigned:
      append_integer(out, value.template get<std::uint64_t>());
      return;
    case Type::string:
      append_string<Json, kCharacters>(out, value.template get_ref<const std::string&>());
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_value<Json, kCharacters>(out, element);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_string<Json, kCharacters>(out, it.key());
        out += ':';
        append_value<Json, kCharacters>(out, it.value());
      }
      out += '}';
      return;
    }
    default:
      // Floating-point numbers (nlohmann's shortest round-trip form), binary
      // values: rare in answers, left to nlohmann.
      out += value.dump(-1, ' ', false, kReplace);
  }
}

// About the length of the text of `value`: its texts and keys as they are,
// a few bytes for each other part. Reserving it spares the regrowth of a
// megabyte answer.
template <typename Json>
std::size_t size_estimate(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.template get_ref<const std::string&>().size() + 2;
    case nlohmann::json::value_t::array: {
      std::size_t size = 2;
      for (const auto& element : value) size += size_estimate(element) + 1;
      return size;
    }
    case nlohmann::json::value_t::object: {
      std::size_t size = 2;
      for (auto it = value.begin(); it != value.end(); ++it)
        size += it.key().size() + 4 + size_estimate(it.value());
      return size;
    }
    default:
      return 8;
  }
}

template <Characters kCharacters = Characters::utf8, typename Json>
void append_reserved(std::string& out, const Json& value) {
  out.reserve(out.size() + size_estimate(value));
  append_value<Json, kCharacters>(out, value);
}

}  // namespace

void append(std::string& out, const nlohmann::json& value) {
  append_reserved(out, value);
}
void append(std::string& out, const nlohmann::ordered_json& value) {
  append_reserved(out, value);
}

void append_ascii(std::string& out, const nlohmann::ordered_json& value) {
  append_reserved<Characters::ascii>(out, value);
}

std::string write(const nlohmann::json& value) {
  std::string out;
  append_reserved(out, value);
  return out;
}

std::string write(const nlohmann::ordered_json& value) {
  std::string out;
  append_reserved(out, value);
  return out;
}

}  // namespace json_text
