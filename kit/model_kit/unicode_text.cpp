#include "kit/model_kit/unicode_text.hpp"

#include <cstdint>

namespace model_kit::text {
namespace {

// One step of a UTF-8 scan: a code point (or kInvalid) and the bytes it used.
// An ill-formed sequence uses the length of its maximal subpart, at least one byte.
constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Step {
  char32_t code_point;
  std::size_t length;
};

Step next(std::string_view s, std::size_t pos) {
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
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kInvalid, 1};
  }

  std::size_t used = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (pos + used >= s.size()) return {kInvalid, used};
    const std::uint8_t b = byte(pos + used);
    const std::uint8_t min = k == 0 ? lo : 0x80;
    const std::uint8_t max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {kInvalid, used};
    cp = (cp << 6) | (b & 0x3F);
    ++used;
  }
  return {cp, used};
}

}  // namespace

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

std::string_view trim(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const Step st = next(s, pos);
    if (!is_unicode_space(st.code_point)) break;
    pos += st.length;
  }
  return trim_end(s.substr(pos));
}

std::string_view trim_end(std::string_view s) {
  // A forward scan: stepping backwards cannot tell where an ill-formed tail starts.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const Step st = next(s, pos);
    pos += st.length;
    if (!is_unicode_space(st.code_point)) end = pos;
  }
  return s.substr(0, end);
}

std::string_view first_word(std::string_view s) {
  const std::string_view rest = trim(s);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const Step st = next(rest, pos);
    if (is_unicode_space(st.code_point)) break;
    pos += st.length;
  }
  return rest.substr(0, pos);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Step st = next(bytes, pos);
    if (st.code_point == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(pos, st.length));
    }
    pos += st.length;
  }
  return out;
}

std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < s.size(); ++n) pos += next(s, pos).length;
  return s.substr(0, pos);
}

}  // namespace model_kit::text
