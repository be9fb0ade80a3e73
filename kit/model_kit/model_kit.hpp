#pragma once
// One call to a language-model service, in the OpenAI-style "chat/completions"
// protocol or the Anthropic-style "messages" protocol, answering the text of the
// reply or a coded KitError. Holds no state between calls.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace model_kit {

// The failure codes; every KitError carries one of them.
namespace codes {
inline constexpr std::string_view missing_key = "ai.missing_key";
inline constexpr std::string_view missing_model = "ai.missing_model";
inline constexpr std::string_view client_failed = "ai.client_failed";
inline constexpr std::string_view request_failed = "ai.request_failed";
inline constexpr std::string_view read_failed = "ai.read_failed";
inline constexpr std::string_view not_json = "ai.not_json";
inline constexpr std::string_view http_error = "ai.http_error";
inline constexpr std::string_view bad_shape = "ai.bad_shape";
inline constexpr std::string_view empty_response = "ai.empty_response";
}  // namespace codes

// One failure of the library. Its display text is `message` alone.
struct KitError {
  std::string_view code;                   // one of codes::*
  std::string message;                     // Chinese message for the user
  std::optional<std::string> http_status;  // "NNN Reason" of the answer, when one came
  // The service's or the HTTP client's own text; for a body that is not JSON,
  // the printable excerpt that the message ends with.
  std::optional<std::string> service_message;

  const std::string& display() const { return message; }
};

inline constexpr std::string_view kDefaultBaseUrl = "https://api.openai.com/v1";
// The agent every release has sent: services see one client, whatever the desktop.
inline constexpr std::string_view kDefaultUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";

// Connection settings of one call.
struct LlmConfig {
  std::string base_url;
  std::string api_key;
  std::string model;
  bool is_anthropic = false;

  // Trims Unicode white space around the three texts; an empty base address
  // becomes kDefaultBaseUrl.
  void normalize();
  // The key is checked before the model: "ai.missing_key", then "ai.missing_model".
  std::expected<void, KitError> validate() const;
  // The address the request of this protocol is posted to.
  std::string endpoint() const;
};

// Options of one call; a default-constructed value holds the defaults.
struct CallOpts {
  std::optional<double> temperature = 0.3;
  std::string user_agent{kDefaultUserAgent};
  std::chrono::milliseconds timeout = std::chrono::seconds(60);  // whole call
  std::optional<std::chrono::milliseconds> connect_timeout;      // connection set-up only
  std::uint64_t max_tokens = 2000;                               // Anthropic style only
};

// What build_request produces. The headers hold the key: never log them.
struct ChatRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  nlohmann::json body;

  // The body as sent: compact, keys sorted, invalid UTF-8 replaced by U+FFFD.
  std::string body_text() const;
};

// `base` without its trailing "/"s, followed by "/" and `suffix`, or by
// "/v1/" and `suffix` when the base has no path after its host.
std::string endpoint_url(std::string_view base, std::string_view suffix);

ChatRequest build_request(const LlmConfig& config, std::string_view system_prompt,
                          std::string_view user_text, const CallOpts& opts);

// Turns an answer (its "NNN Reason" status text and decoded body) into the reply text.
std::expected<std::string, KitError> parse_response(std::string_view status_text,
                                                    std::string_view body, bool is_anthropic);
std::expected<std::string, KitError> extract_openai_content(const nlohmann::json& value);
std::expected<std::string, KitError> extract_anthropic_content(const nlohmann::json& value);

// A failure of the HTTP client with the chain of its causes.
struct ClientError {
  std::string text;
  std::shared_ptr<const ClientError> source;
};

// The text of the innermost cause of the chain; an error without a cause is its own root.
const std::string& error_root(const ClientError& error);

// Posts one request and waits for the whole answer, at most `opts.timeout`.
// Blocking: run it on a worker thread, never on a UI thread.
std::expected<std::string, KitError> chat(const LlmConfig& config, std::string_view system_prompt,
                                          std::string_view user_text, const CallOpts& opts = {});

}  // namespace model_kit
