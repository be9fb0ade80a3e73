#pragma once
// UTF-8 helpers of the model-service client: Unicode white-space trimming,
// lossy decoding of answer bodies and counting by characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace model_kit::text {

// True for the code points of the Unicode White_Space property.
bool is_unicode_space(char32_t c);

// `s` without leading and trailing Unicode white space. Bytes that are not
// valid UTF-8 count as non-space.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

// The first word of `s`, words being separated by Unicode white space.
std::string_view first_word(std::string_view s);

// `bytes` as valid UTF-8: each maximal subpart of an ill-formed sequence
// becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The first `count` characters (code points) of `s`; an ill-formed sequence
// counts as one character.
std::string_view first_chars(std::string_view s, std::size_t count);

}  // namespace model_kit::text
