// The one network call of the library, through the shared HTTP client.
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "kit/model_kit/http_status.hpp"
#include "kit/model_kit/messages.hpp"
#include "kit/model_kit/model_kit.hpp"
#include "kit/shared_kit/http.hpp"
#include "kit/shared_kit/text.hpp"

namespace model_kit {
namespace {

// Far above any answer of a chat model, far below what would strain memory or
// land in the history as one entry.
constexpr std::size_t kMaxAnswerBytes = std::size_t{8} << 20;

// A chain of causes, outermost first.
ClientError chain_of(std::vector<std::string> texts) {
  ClientError error{texts.back(), nullptr};
  for (auto it = texts.rbegin() + 1; it != texts.rend(); ++it) {
    error = ClientError{*it, std::make_shared<const ClientError>(std::move(error))};
  }
  return error;
}

// The failure of a finished transfer: libcurl's code text, then the detail of
// its error buffer, then the system error behind a failed connect.
ClientError transfer_error(const http::Error& error) {
  std::vector<std::string> chain{error.text};
  if (!error.detail.empty() && error.detail != error.text) chain.push_back(error.detail);
  if (!error.system_cause.empty()) chain.push_back(error.system_cause);
  return chain_of(std::move(chain));
}

KitError client_failed(std::string_view text) {
  return KitError{codes::client_failed, fmt::format(messages::client_failed, text)};
}

KitError request_failed(const ClientError& error) {
  return KitError{codes::request_failed,
                  fmt::format(messages::request_failed, error.text, error_root(error)),
                  std::nullopt, error.text};
}

KitError read_failed(const std::string& status, const ClientError& error) {
  return KitError{codes::read_failed, fmt::format(messages::read_failed, status, error.text),
                  status, error.text};
}

// The one place where the HTTP client's failures become this library's.
KitError kit_error(const http::Error& error) {
  switch (error.kind) {
    case http::Failure::init:
    case http::Failure::out_of_memory:
    case http::Failure::option:
    case http::Failure::bad_user_agent:
      return client_failed(error.text);
    case http::Failure::bad_address:
      return request_failed(chain_of({"invalid request address", error.text}));
    case http::Failure::bad_header:
      return request_failed(ClientError{fmt::format("invalid {} header value", error.text)});
    case http::Failure::too_large:
      return read_failed(
          status_text(error.status.value_or(0)),
          ClientError{fmt::format("the answer is larger than {} MiB", kMaxAnswerBytes >> 20)});
    case http::Failure::transfer:
      break;
  }
  if (!error.status) return request_failed(transfer_error(error));
  return read_failed(status_text(*error.status), transfer_error(error));
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

// A service may echo the key it refused; it must not reach the user's screen or a log.
KitError without_key(KitError error, std::string_view key) {
  // Shorter keys are no real keys and too likely to match ordinary words.
  constexpr std::size_t kMinKeyLength = 8;
  if (key.size() < kMinKeyLength) return error;
  constexpr std::string_view kMask = "[redacted]";
  replace_all(error.message, key, kMask);
  if (error.http_status) replace_all(*error.http_status, key, kMask);
  if (error.service_message) replace_all(*error.service_message, key, kMask);
  return error;
}

std::expected<std::string, KitError> perform(const LlmConfig& config,
                                             std::string_view system_prompt,
                                             std::string_view user_text, const CallOpts& opts) {
  auto client = http::Client::create();
  if (!client) return std::unexpected(kit_error(client.error()));
  ChatRequest chat = build_request(config, system_prompt, user_text, opts);
  const std::string body = chat.body_text();
  http::Request request{.method = "POST",
                        .url = std::move(chat.url),
                        .headers = std::move(chat.headers),
                        .user_agent = opts.user_agent,
                        .body = body,
                        .timeout = opts.timeout,
                        .connect_timeout = opts.connect_timeout,
                        .body_cap = kMaxAnswerBytes};
  request.headers.emplace_back("Content-Type", "application/json");
  auto answer = client->perform(request);
  if (!answer) return std::unexpected(kit_error(answer.error()));
  return parse_response(status_text(answer->status), text::decode_utf8_lossy(answer->body),
                        config.is_anthropic);
}

}  // namespace

const std::string& error_root(const ClientError& error) {
  const ClientError* e = &error;
  while (e->source) e = e->source.get();
  return e->text;
}

std::expected<std::string, KitError> chat(const LlmConfig& config, std::string_view system_prompt,
                                          std::string_view user_text, const CallOpts& opts) {
  if (auto valid = LlmConfig(config).validate(); !valid) return std::unexpected(valid.error());
  auto answer = perform(config, system_prompt, user_text, opts);
  if (!answer) return std::unexpected(without_key(std::move(answer.error()), config.api_key));
  return answer;
}

}  // namespace model_kit
