/*
 * Decodes UTF-8 one unit at a time in next_code_point. Every other function here is a forward scan
 * that advances by each unit's length, which is at least one byte, so ill-formed input still makes
 * progress. Trimming and first_word return views into the caller's string, not copies.
 */
#include "kit/shared_kit/text.hpp"

#include <cstdint>
#include <cstdlib>

namespace text {

CodePoint next_code_point(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1};

  std::size_t need = 0;
  char32_t cp = 0;
  // The allowed range of the second byte excludes overlongs, surrogates and
  // values above U+10FFFF; later bytes are always 80..BF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    // E0 80..9F would be overlong (E0 9F BF is U+07FF), and ED A0..BF would encode the surrogates
    // D800..DFFF.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    // F0 80..8F would be overlong, and F4 90 and above exceed U+10FFFF.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80..C1 and F5..FF never lead a well-formed sequence, so each becomes a one-byte
    // invalid unit.
    return {kInvalid, 1};
  }

  std::size_t used = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // A sequence cut short by the end of input counts the bytes read so far: E2 82 at the end
    // gives {kInvalid, 2}.
    if (pos + used >= s.size()) return {kInvalid, used};
    const std::uint8_t b = byte(pos + used);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    // The out-of-range byte is not consumed and starts the next unit: E2 41 gives an invalid unit
    // of length 1, then 'A'.
    if (b < min || b > max) return {kInvalid, used};
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b & 0x3F);
    ++used;
  }
  return {cp, used};
}

bool valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const CodePoint cp = next_code_point(s, pos);
    if (cp.value == kInvalid) return false;
    pos += cp.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const CodePoint cp = next_code_point(bytes, pos);
    if (cp.value == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(pos, cp.length));
    }
    pos += cp.length;
  }
  return out;
}

std::string one_printable_line(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const CodePoint cp = next_code_point(bytes, pos);
    const char32_t c = cp.value;
    if (c == U'\n' || c == U'\r' || c == U'\t') {
      out += ' ';
    } else if (c == kInvalid || c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(pos, cp.length));
    }
    pos += cp.length;
  }
  return out;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) pos += next_code_point(s, pos).length;
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t pos = 0;
  // Stops early at the end of s when it holds fewer than count characters, and never splits a
  // unit.
  for (std::size_t n = 0; n < count && pos < s.size(); ++n) pos += next_code_point(s, pos).length;
  return s.substr(0, pos);
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// The bytes of leading Unicode white space.
std::size_t leading_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const CodePoint cp = next_code_point(s, pos);
    // An ill-formed unit is never space, so the scan stops at the first invalid byte.
    if (!is_unicode_space(cp.value)) break;
    pos += cp.length;
  }
  return pos;
}

}  // namespace

std::string_view trim(std::string_view s) {
  return trim_end(s.substr(leading_space(s)));
}

bool is_blank(std::string_view s) {
  return leading_space(s) == s.size();
}

std::string_view trim_end(std::string_view s) {
  // A forward scan: stepping backwards cannot tell where an ill-formed tail starts.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const CodePoint cp = next_code_point(s, pos);
    pos += cp.length;
    // end moves only past non-space units, so for "  a  " it stops at 3.
    if (!is_unicode_space(cp.value)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view first_word(std::string_view s) {
  const std::string_view rest = trim(s);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const CodePoint cp = next_code_point(rest, pos);
    if (is_unicode_space(cp.value)) break;
    pos += cp.length;
  }
  return rest.substr(0, pos);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and a value that is not valid UTF-8 both give nullopt, so the caller cannot
  // tell them apart.
  if (value == nullptr || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace text
