#include "kit/shared_kit/json_text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kit/shared_kit/text.hpp"

namespace json_text {
namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

// True when one of the eight bytes of `v` is below 0x20, '"', '\\' or not
// ASCII: the bytes that need more than a copy. Never false for such bytes.
bool needs_care(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  return (((v - kOnes * 0x20) & ~v & kHigh) | has_zero(v ^ (kOnes * '"')) |
          has_zero(v ^ (kOnes * '\\')) | (v & kHigh)) != 0;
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
    default: {
      constexpr std::string_view kHex = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

// Appends `s` as a JSON string; false (with `out` as it was) when `s` is not
// valid UTF-8, which the caller leaves to nlohmann's own replacement.
bool append_valid_string(std::string& out, std::string_view s) {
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
      if (!needs_care(word)) {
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
        i += length;
      } else if (c < 0x20 || c == '"' || c == '\\') {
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

template <typename Json>
void append_string(std::string& out, const std::string& s) {
  if (!append_valid_string(out, s)) out += Json(s).dump(-1, ' ', false, kReplace);
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

template <typename Json>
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
      append_string<Json>(out, value.template get_ref<const std::string&>());
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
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
        append_string<Json>(out, it.key());
        out += ':';
        append_value(out, it.value());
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

template <typename Json>
void append_reserved(std::string& out, const Json& value) {
  out.reserve(out.size() + size_estimate(value));
  append_value(out, value);
}

}  // namespace

void append(std::string& out, const nlohmann::json& value) {
  append_reserved(out, value);
}
void append(std::string& out, const nlohmann::ordered_json& value) {
  append_reserved(out, value);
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
