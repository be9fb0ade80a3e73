// The one network call of the library, over libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "kit/model_kit/http_status.hpp"
#include "kit/model_kit/messages.hpp"
#include "kit/model_kit/model_kit.hpp"
#include "kit/shared_kit/text.hpp"

namespace model_kit {
namespace {

// Far above any answer of a chat model, far below what would strain memory or
// land in the history as one entry.
constexpr std::size_t kMaxAnswerBytes = std::size_t{8} << 20;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// What a transfer received. The head is complete once the blank line after a
// final (not 1xx) status line has arrived.
struct Received {
  std::string body;
  long last_status = 0;
  bool head_done = false;
  bool too_large = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& got = *static_cast<Received*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    got.last_status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
  } else if ((line == "\r\n" || line == "\n") && got.last_status >= 200) {
    got.head_done = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& got = *static_cast<Received*>(user);
  // Answering less than was given ends the transfer.
  if (size * count > kMaxAnswerBytes - got.body.size()) {
    got.too_large = true;
    return 0;
  }
  got.body.append(data, size * count);
  return size * count;
}

// Control characters would end the header line and start another one.
bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// The failure of a finished transfer: libcurl's code text, then the detail of
// its error buffer, then the system error behind a failed connect when the
// detail lacks it.
ClientError transfer_error(CURL* easy, CURLcode code, const char* error_buffer) {
  std::vector<std::string> chain{curl_easy_strerror(code)};
  const std::string detail(error_buffer);
  if (!detail.empty() && detail != chain.back()) chain.push_back(detail);
  long os_errno = 0;
  // Only a refused or failed connect leaves a system error that is surely this one's cause.
  if (code == CURLE_COULDNT_CONNECT &&
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    const std::string system_text = std::strerror(static_cast<int>(os_errno));
    if (detail.find(system_text) == std::string::npos) chain.push_back(system_text);
  }
  ClientError error{chain.back(), nullptr};
  for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) {
    error = ClientError{*it, std::make_shared<const ClientError>(std::move(error))};
  }
  return error;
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

std::chrono::milliseconds::rep at_least_1ms(std::chrono::milliseconds d) {
  // libcurl reads 0 as "no limit"; a zero limit here means "expire at once".
  return std::max<std::chrono::milliseconds::rep>(d.count(), 1);
}

std::expected<std::string, KitError> perform(const LlmConfig& config,
                                             std::string_view system_prompt,
                                             std::string_view user_text, const CallOpts& opts) {
  if (const CURLcode rc = global_init(); rc != CURLE_OK) {
    return std::unexpected(client_failed(curl_easy_strerror(rc)));
  }
  Easy easy{curl_easy_init()};
  if (!easy) return std::unexpected(client_failed("curl_easy_init failed"));
  if (!is_valid_header_value(opts.user_agent)) {
    return std::unexpected(client_failed("invalid User-Agent header value"));
  }

  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Received got;
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(at_least_1ms(opts.timeout)));
  if (opts.connect_timeout) {
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(at_least_1ms(*opts.connect_timeout)));
  }
  set(CURLOPT_USERAGENT, opts.user_agent.c_str());
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &got);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &got);
  if (rc != CURLE_OK) return std::unexpected(client_failed(curl_easy_strerror(rc)));

  const ChatRequest request = build_request(config, system_prompt, user_text, opts);

  Url url{curl_url()};
  if (!url) return std::unexpected(client_failed("curl_url failed"));
  if (const CURLUcode uc =
          curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_URLENCODE);
      uc != CURLUE_OK) {
    return std::unexpected(request_failed(
        ClientError{"invalid request address",
                    std::make_shared<const ClientError>(ClientError{curl_url_strerror(uc)})}));
  }

  Slist headers;
  const auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    static_cast<void>(headers.release());
    headers.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_value(value)) {
      return std::unexpected(
          request_failed(ClientError{fmt::format("invalid {} header value", name)}));
    }
    if (!add_header(fmt::format("{}: {}", name, value))) {
      return std::unexpected(client_failed("out of memory"));
    }
  }
  // An empty "Expect:" keeps libcurl from waiting for "100 Continue" on larger bodies.
  if (!add_header("Content-Type: application/json") || !add_header("Expect:")) {
    return std::unexpected(client_failed("out of memory"));
  }

  const std::string body = request.body_text();
  set(CURLOPT_CURLU, url.get());
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_POSTFIELDS, body.c_str());
  if (rc != CURLE_OK) return std::unexpected(client_failed(curl_easy_strerror(rc)));

  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK && !got.head_done) {
    return std::unexpected(request_failed(transfer_error(h, result, error_buffer)));
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  const std::string status = status_text(code);
  if (got.too_large) {
    return std::unexpected(read_failed(
        status,
        ClientError{fmt::format("the answer is larger than {} MiB", kMaxAnswerBytes >> 20)}));
  }
  if (result != CURLE_OK) {
    return std::unexpected(read_failed(status, transfer_error(h, result, error_buffer)));
  }
  return parse_response(status, text::decode_utf8_lossy(got.body), config.is_anthropic);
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
