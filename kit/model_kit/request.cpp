// Connection settings, endpoint addresses and the request of each protocol.
#include "kit/model_kit/messages.hpp"
#include "kit/model_kit/model_kit.hpp"
#include "kit/shared_kit/text.hpp"

namespace model_kit {

// Only the base address gets a default; a key or model that trims to empty stays empty, for
// validate to report.
void LlmConfig::normalize() {
  base_url = std::string(text::trim(base_url));
  api_key = std::string(text::trim(api_key));
  model = std::string(text::trim(model));
  if (base_url.empty()) base_url = std::string(kDefaultBaseUrl);
}

std::expected<void, KitError> LlmConfig::validate() const {
  if (api_key.empty()) {
    return std::unexpected(KitError{codes::missing_key, std::string(messages::missing_key)});
  }
  if (model.empty()) {
    return std::unexpected(KitError{codes::missing_model, std::string(messages::missing_model)});
  }
  return {};
}

std::string LlmConfig::endpoint() const {
  return endpoint_url(base_url, is_anthropic ? "messages" : "chat/completions");
}

std::string endpoint_url(std::string_view base, std::string_view suffix) {
  const std::size_t last = base.find_last_not_of('/');
  // An empty base, or one made of slashes only, trims to empty and yields "/v1/" followed by the
  // suffix.
  const std::string_view trimmed = last == std::string_view::npos ? "" : base.substr(0, last + 1);

  const std::string with_slash = "/" + std::string(suffix);
  // A base that already names the full endpoint is returned as it stands, without a second suffix.
  if (trimmed.ends_with(with_slash)) return std::string(trimmed);

  std::string_view host = trimmed;
  if (const std::size_t scheme_end = trimmed.find("://"); scheme_end != std::string_view::npos) {
    host = trimmed.substr(scheme_end + 3);
    // Without a scheme, the whole text counts as the host part; a second "://" ends the host part,
    // so only slashes before it count as a path.
    host = host.substr(0, host.find("://"));
  }
  const bool has_path = host.find('/') != std::string_view::npos;
  return std::string(trimmed) + (has_path ? "" : "/v1") + with_slash;
}

ChatRequest build_request(const LlmConfig& config, std::string_view system_prompt,
                          std::string_view user_text, const CallOpts& opts) {
  using nlohmann::json;
  ChatRequest req;
  req.url = config.endpoint();

  json body = json::object();
  body["model"] = config.model;
  // The Anthropic style sends the key in x-api-key and the system prompt as a top-level field next
  // to max_tokens; the OpenAI style sends a bearer token and the prompt as the first message.
  if (config.is_anthropic) {
    req.headers = {{"x-api-key", config.api_key},
                   {"anthropic-version", "2023-06-01"},
                   {"Accept", "application/json"}};
    body["system"] = system_prompt;
    body["messages"] = json::array({{{"role", "user"}, {"content", user_text}}});
    body["max_tokens"] = opts.max_tokens;
  } else {
    req.headers = {{"Authorization", "Bearer " + config.api_key}, {"Accept", "application/json"}};
    body["messages"] = json::array({{{"role", "system"}, {"content", system_prompt}},
                                    {{"role", "user"}, {"content", user_text}}});
  }
  // Without a temperature, the body leaves the field out.
  if (opts.temperature) body["temperature"] = *opts.temperature;
  req.body = std::move(body);
  return req;
}

std::string ChatRequest::body_text() const {
  // Clip text is not guaranteed to be valid UTF-8; replacing keeps the call from failing.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace model_kit
