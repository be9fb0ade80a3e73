#pragma once
// Text helpers shared across the core: strict UTF-8 validity, lossy decoding,
// counting by code points, Unicode white space, decimal integers, and texts
// of the environment.
//
// Ill-formed input is scanned by maximal subparts: each maximal subpart of an
// ill-formed sequence (at least one byte) is one unit, the unit that lossy
// decoding replaces by one U+FFFD and counting counts as one character.

#include <charconv>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace text {

// The value of an ill-formed unit.
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

struct CodePoint {
  char32_t value;      // kInvalid for an ill-formed unit
  std::size_t length;  // bytes used, at least 1
};

// The unit starting at byte `pos` of `s` (pos < s.size()).
CodePoint next_code_point(std::string_view s, std::size_t pos);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// `bytes` as valid UTF-8: each maximal subpart of an ill-formed sequence
// becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Outside text made fit for one line of a log: ill-formed bytes become U+FFFD
// as in decode_utf8_lossy, line breaks and tabs a blank, every other control
// character (NUL included) U+FFFD.
std::string one_printable_line(std::string_view bytes);

// The number of characters (code points) of `s`.
std::size_t count_chars(std::string_view s);

// The first `count` characters (code points) of `s`.
std::string_view first_chars(std::string_view s, std::size_t count);

// True for the code points of the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `s` without leading and trailing Unicode white space. Bytes that are not
// valid UTF-8 count as non-space.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when `s` is empty or only Unicode white space; stops at the first other
// character, so a long text costs nothing.
bool is_blank(std::string_view s);

// The first word of `s`, words being separated by Unicode white space.
std::string_view first_word(std::string_view s);

// The environment variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// A decimal integer: an optional "+" (or "-" for a signed type), then ASCII
// digits only, within the range of T.
template <std::integral T>
std::optional<T> parse_decimal(std::string_view s) {
  const bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  // from_chars itself takes a "-" for a signed type and never a "+".
  if (plus && !s.empty() && s.front() == '-') return std::nullopt;
  T value{};
  const char* end = s.data() + s.size();
  const auto [ptr, ec] = std::from_chars(s.data(), end, value, 10);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

}  // namespace text
