#pragma once
// Compact JSON text of a value, byte for byte what nlohmann's
// dump(-1, ' ', false, error_handler_t::replace) writes, several times faster
// on large values with long texts (the answers of page calls: a history list
// is megabytes of entry previews).
//
// Texts are written as they are apart from the escapes JSON needs: '"', '\\'
// and the control characters U+0000 to U+001F (\b \t \n \f \r or \u00XX);
// U+007F, U+2028 and U+2029 stay raw, as in JSON. A text that is not valid
// UTF-8 has its ill-formed bytes replaced by U+FFFD exactly as nlohmann does.

#include <string>

#include <nlohmann/json.hpp>

namespace json_text {

// Appends the JSON text of `value` to `out`.
void append(std::string& out, const nlohmann::json& value);
void append(std::string& out, const nlohmann::ordered_json& value);

// Appends the JSON text of `value` in ASCII, byte for byte nlohmann's
// dump(-1, ' ', true, error_handler_t::replace): every character from U+007F
// up as \uXXXX (a surrogate pair above U+FFFF), ill-formed bytes as \ufffd.
// It parses to the same values as append's text; a web page keeps such a
// text as one byte a character where any other character makes it two.
void append_ascii(std::string& out, const nlohmann::ordered_json& value);

// The JSON text of `value`.
std::string write(const nlohmann::json& value);
std::string write(const nlohmann::ordered_json& value);

}  // namespace json_text
