// Reading an answer of the service: status, JSON body and the reply text of each protocol.
#include <charconv>
#include <cstdint>
#include <initializer_list>

#include <fmt/format.h>

#include "kit/model_kit/messages.hpp"
#include "kit/model_kit/model_kit.hpp"
#include "kit/shared_kit/text.hpp"

namespace model_kit {
namespace {

using nlohmann::json;

// JSON pointer lookup without exceptions: object members by name, array
// elements by a canonical decimal index.
const json* at_pointer(const json& root, std::initializer_list<std::string_view> tokens) {
  // Each token goes one level down. A missing member, an index out of range, or a scalar reached
  // before the tokens run out all give nullptr instead of throwing.
  const json* node = &root;
  for (const std::string_view token : tokens) {
    if (node->is_object()) {
      const auto it = node->find(token);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      std::size_t index = 0;
      // Leading zeros are refused: "01" fails while "0" and "10" pass. An empty token fails too.
      const bool canonical = !token.empty() && (token == "0" || token.front() != '0');
      const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      // from_chars must consume the whole token, so "1x" stops at 'x' and fails; a number too
      // large for size_t sets ec.
      if (!canonical || ec != std::errc{} || end != token.data() + token.size() ||
          index >= node->size()) {
        return nullptr;
      }
      // The index was checked against size(), so operator[] here never reaches past the end.
      node = &(*node)[index];
    } else {
      return nullptr;
    }
  }
  return node;
}

// Only the first word counts: "404 Not Found" gives 404. An empty text, a word such as "HTTP/1.1"
// that starts with no digits, or a value above 65535 gives none.
std::optional<std::uint16_t> status_number(std::string_view status_text) {
  const std::string_view word = text::first_word(status_text);
  std::uint16_t number = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), number);
  if (word.empty() || ec != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return number;
}

KitError empty_response() {
  return KitError{codes::empty_response, std::string(messages::empty_response)};
}

}  // namespace

// Only the first choice is read, and its content must be a string. Null content or a missing
// choice is bad_shape, while content of white space alone is empty_response.
std::expected<std::string, KitError> extract_openai_content(const json& value) {
  const json* content = at_pointer(value, {"choices", "0", "message", "content"});
  if (content == nullptr || !content->is_string()) {
    return std::unexpected(KitError{codes::bad_shape, std::string(messages::bad_shape)});
  }
  const std::string_view trimmed = text::trim(content->get_ref<const std::string&>());
  if (trimmed.empty()) return std::unexpected(empty_response());
  return std::string(trimmed);
}

// Text blocks are joined in order with no separator, and blocks of other types are skipped. A
// missing or non-array content ends as empty_response, not bad_shape.
std::expected<std::string, KitError> extract_anthropic_content(const json& value) {
  std::string joined;
  if (const json* content = at_pointer(value, {"content"}); content && content->is_array()) {
    for (const json& block : *content) {
      const json* type = at_pointer(block, {"type"});
      const json* piece = at_pointer(block, {"text"});
      if (type && type->is_string() && *type == "text" && piece && piece->is_string()) {
        joined += piece->get_ref<const std::string&>();
      }
    }
  }
  const std::string_view trimmed = text::trim(joined);
  if (trimmed.empty()) return std::unexpected(empty_response());
  return std::string(trimmed);
}

std::expected<std::string, KitError> parse_response(std::string_view status_text,
                                                    std::string_view body, bool is_anthropic) {
  // Parsing without exceptions yields a discarded value on malformed input. That value is checked
  // before the status, so a non-JSON body is reported as not_json whatever its status.
  const json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // The page and the log show the same excerpt: one line of printable
    // text, whatever bytes the body held.
    std::string excerpt = text::one_printable_line(text::first_chars(body, 120));
    return std::unexpected(KitError{codes::not_json,
                                    fmt::format(messages::not_json, status_text, excerpt),
                                    std::string(status_text), std::move(excerpt)});
  }

  const std::optional<std::uint16_t> status = status_number(status_text);
  // Only 2xx statuses lead to reply text; a status text with no readable number falls through to
  // http_error.
  if (status && *status >= 200 && *status <= 299) {
    return is_anthropic ? extract_anthropic_content(value) : extract_openai_content(value);
  }

  std::string service_message;
  // error.message is taken only when it is a string; otherwise the service message stays empty.
  if (const json* m = at_pointer(value, {"error", "message"}); m && m->is_string()) {
    service_message = m->get<std::string>();
  }
  std::string message = fmt::format(messages::http_error, status_text, service_message);
  // Trailing Unicode white space of the formatted text is dropped; trim_end returns a prefix, so
  // its size is the new length.
  message.resize(text::trim_end(message).size());
  return std::unexpected(KitError{codes::http_error, std::move(message), std::string(status_text),
                                  std::move(service_message)});
}

}  // namespace model_kit
