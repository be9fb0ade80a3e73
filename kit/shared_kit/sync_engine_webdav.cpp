// The WebDAV target over libcurl: PROPFIND, MKCOL and PUT with Basic
// authentication; response bodies are discarded unread.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kit/shared_kit/sync_engine.hpp"
#include "kit/shared_kit/sync_engine_internal.hpp"
#include "kit/shared_kit/text.hpp"

namespace sync_engine {
namespace {

// Accept any scheme at parse time so a wrong one gets its own message, and
// percent-encode spaces and non-ASCII bytes as a browser would.
constexpr unsigned kUrlFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

std::once_flag curl_init_once;
CURLcode curl_init_result = CURLE_OK;

CURLcode ensure_curl_init() {
  std::call_once(curl_init_once, [] { curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return curl_init_result;
}

// Leading and trailing C0 controls and spaces, as a URL parser drops them.
std::string_view trim_c0_and_space(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// The scheme as a WHATWG URL parser reads it, in lower case: an ASCII letter,
// then letters, digits, "+", "-" or ".", up to the first ":" (tabs and line
// breaks inside are skipped). "nas.local:5005" has the scheme
// "nas.local"; "example.com/dav" has none.
std::optional<std::string> whatwg_scheme(std::string_view url) {
  std::string scheme;
  for (const char raw : url) {
    const auto c = static_cast<unsigned char>(raw);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return scheme.empty() ? std::nullopt : std::optional(scheme);
    const bool letter = std::isalpha(c) != 0;
    if (!letter && (scheme.empty() || !(std::isdigit(c) || c == '+' || c == '-' || c == '.')))
      return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  return std::nullopt;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

size_t discard_body(char*, size_t size, size_t nmemb, void*) {
  return size * nmemb;
}

struct UploadSource {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

size_t read_body(char* buffer, size_t size, size_t nmemb, void* user) {
  auto* src = static_cast<UploadSource*>(user);
  const std::size_t n = std::min(size * nmemb, src->bytes.size() - src->offset);
  if (n > 0) std::memcpy(buffer, src->bytes.data() + src->offset, n);
  src->offset += n;
  return n;
}

SyncResult status_result(long status, bool mkcol) {
  if (status >= 200 && status <= 299) return {};
  if (mkcol && status == 405) return {};
  if (status == 401 || status == 403) return std::unexpected(SyncError::auth_failed());
  if (status == 404) return std::unexpected(SyncError::not_found());
  return std::unexpected(SyncError::server(static_cast<std::uint16_t>(status)));
}

}  // namespace

namespace detail {

SyncResult check_server_url(std::string_view server_url) {
  if (server_url.empty()) return std::unexpected(SyncError::invalid_url("server url is empty"));
  const std::string text(trim_c0_and_space(server_url));
  // The scheme decides before curl's own parser, which refuses addresses such
  // as "localhost:8080" that a WHATWG parser reads as a scheme and a path.
  if (const auto scheme = whatwg_scheme(text); scheme && *scheme != "http" && *scheme != "https")
    return std::unexpected(
        SyncError::invalid_url(fmt::format("scheme must be http/https, got {}", *scheme)));
  UrlHandle url(curl_url());
  if (!url) return std::unexpected(SyncError::invalid_url("parse failed: out of memory"));
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), kUrlFlags);
      rc != CURLUE_OK)
    return std::unexpected(
        SyncError::invalid_url(fmt::format("parse failed: {}", curl_url_strerror(rc))));
  CurlText scheme;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      scheme.text == nullptr)
    return std::unexpected(SyncError::invalid_url("parse failed: no scheme"));
  std::string lower(scheme.text);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower != "http" && lower != "https")
    return std::unexpected(
        SyncError::invalid_url(fmt::format("scheme must be http/https, got {}", lower)));
  return {};
}

}  // namespace detail

struct WebDavTarget::Client {
  EasyHandle easy;
  std::chrono::milliseconds timeout;
};

WebDavTarget::WebDavTarget(std::string base_url, std::string username, std::string password,
                           std::unique_ptr<Client> client)
    : base_url_(std::move(base_url)),
      username_(std::move(username)),
      password_(std::move(password)),
      client_(std::move(client)) {}

WebDavTarget::WebDavTarget(WebDavTarget&&) noexcept = default;
WebDavTarget& WebDavTarget::operator=(WebDavTarget&&) noexcept = default;
WebDavTarget::~WebDavTarget() = default;

std::expected<WebDavTarget, SyncError> WebDavTarget::create(std::string_view server_url,
                                                            std::string username,
                                                            std::string password,
                                                            std::chrono::milliseconds timeout) {
  if (auto r = detail::check_server_url(server_url); !r) return std::unexpected(r.error());
  std::string base(text::trim(server_url));
  if (!base.ends_with('/')) base.push_back('/');

  if (const CURLcode rc = ensure_curl_init(); rc != CURLE_OK)
    return std::unexpected(
        SyncError::network(fmt::format("client build failed: {}", curl_easy_strerror(rc))));
  EasyHandle easy(curl_easy_init());
  if (!easy)
    return std::unexpected(SyncError::network("client build failed: curl_easy_init failed"));
  auto client = std::make_unique<Client>(Client{std::move(easy), timeout});
  return WebDavTarget(std::move(base), std::move(username), std::move(password), std::move(client));
}

std::string WebDavTarget::url_for(std::string_view path) const {
  std::string url = base_url_;
  url.reserve(url.size() + path.size() * 3);
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || unreserved(c)) {
      url.push_back(ch);
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

namespace {

struct Request {
  const char* method;
  std::string url;
  bool depth_zero = false;
  const std::span<const std::uint8_t>* body = nullptr;
};

// Sends one request; the HTTP status, or Network when no response arrived.
std::expected<long, SyncError> perform(CURL* easy, std::chrono::milliseconds timeout,
                                       const std::string& username, const std::string& password,
                                       const Request& req) {
  curl_easy_reset(easy);
  UrlHandle url(curl_url());
  if (!url) return std::unexpected(SyncError::network("out of memory"));
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, req.url.c_str(), kUrlFlags);
      rc != CURLUE_OK)
    return std::unexpected(
        SyncError::network(fmt::format("bad address: {}", curl_url_strerror(rc))));

  char error_text[CURL_ERROR_SIZE] = {};
  HeaderList headers;
  // curl_slist_append answers null and leaves the list as it was when it
  // fails; the list is only handed over once the longer one exists.
  bool headers_complete = true;
  auto add_header = [&](const char* line) {
    curl_slist* longer = curl_slist_append(headers.get(), line);
    if (longer == nullptr) {
      headers_complete = false;
      return;
    }
    (void)headers.release();
    headers.reset(longer);
  };
  UploadSource source;

  curl_easy_setopt(easy, CURLOPT_CURLU, url.get());
  // WebDAV speaks HTTP: no other protocol curl knows, also not behind a redirect.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(easy, CURLOPT_USERNAME, username.c_str());
  curl_easy_setopt(easy, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_body);
  if (req.body != nullptr) {
    source.bytes = *req.body;
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, read_body);
    curl_easy_setopt(easy, CURLOPT_READDATA, &source);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    // Send the body at once rather than waiting for a "100 Continue".
    add_header("Expect:");
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method);
  }
  if (req.depth_zero) add_header("Depth: 0");
  if (!headers_complete) {
    curl_easy_reset(easy);
    return std::unexpected(SyncError::network("out of memory"));
  }
  if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = curl_easy_perform(easy);
  if (rc != CURLE_OK) {
    const std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    curl_easy_reset(easy);
    return std::unexpected(SyncError::network(text));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // The handle stays for the next request of the pass; drop the password copy now.
  curl_easy_reset(easy);
  return status;
}

}  // namespace

SyncResult WebDavTarget::test_connection() {
  auto status = perform(client_->easy.get(), client_->timeout, username_, password_,
                        Request{"PROPFIND", url_for(""), true, nullptr});
  if (!status) return std::unexpected(status.error());
  return status_result(*status, false);
}

SyncResult WebDavTarget::ensure_dir(std::string_view dir) {
  std::string prefix;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    const std::size_t end = std::min(dir.find('/', pos), dir.size());
    const std::string_view piece = dir.substr(pos, end - pos);
    pos = end + 1;
    if (piece.empty()) continue;
    if (!prefix.empty()) prefix.push_back('/');
    prefix.append(piece);
    auto status = perform(client_->easy.get(), client_->timeout, username_, password_,
                          Request{"MKCOL", url_for(prefix), false, nullptr});
    if (!status) return std::unexpected(status.error());
    if (auto r = status_result(*status, true); !r) return r;
  }
  return {};
}

SyncResult WebDavTarget::put_file(std::string_view path, std::span<const std::uint8_t> bytes) {
  auto status = perform(client_->easy.get(), client_->timeout, username_, password_,
                        Request{"PUT", url_for(path), false, &bytes});
  if (!status) return std::unexpected(status.error());
  return status_result(*status, false);
}

}  // namespace sync_engine
