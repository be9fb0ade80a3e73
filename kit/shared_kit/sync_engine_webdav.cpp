// The WebDAV target over the shared HTTP client: PROPFIND, MKCOL and PUT with
// Basic authentication. Only the connection test reads an answer's body.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kit/shared_kit/http.hpp"
#include "kit/shared_kit/sync_engine.hpp"
#include "kit/shared_kit/sync_engine_internal.hpp"
#include "kit/shared_kit/text.hpp"

namespace sync_engine {
namespace {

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
  const auto parsed = http::scheme_of(text);
  if (!parsed)
    return std::unexpected(SyncError::invalid_url(fmt::format("parse failed: {}", parsed.error())));
  if (*parsed != "http" && *parsed != "https")
    return std::unexpected(
        SyncError::invalid_url(fmt::format("scheme must be http/https, got {}", *parsed)));
  return {};
}

}  // namespace detail

struct WebDavTarget::Client {
  http::Client http;  // shared by the requests of a pass, so they reuse its connection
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

  auto http = http::Client::create();
  if (!http)
    return std::unexpected(
        SyncError::network(fmt::format("client build failed: {}", http.error().text)));
  auto client = std::make_unique<Client>(Client{std::move(*http), timeout});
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

// The one place where the HTTP client's failures become sync errors.
SyncError network_error(const http::Error& error) {
  switch (error.kind) {
    case http::Failure::out_of_memory:
      return SyncError::network("out of memory");
    case http::Failure::bad_address:
      return SyncError::network(fmt::format("bad address: {}", error.text));
    case http::Failure::transfer:
      return SyncError::network(error.reason());
    default:
      return SyncError::network(error.text);
  }
}

struct Call {
  const char* method;
  std::string url;
  std::optional<std::string_view> body;
};

// Sends one request; the HTTP status, or Network when no response arrived.
std::expected<long, SyncError> send(http::Client& client, std::chrono::milliseconds timeout,
                                    const std::string& username, const std::string& password,
                                    Call call) {
  http::Request request{.method = call.method,
                        .url = std::move(call.url),
                        .basic_auth = http::BasicAuth{username, password},
                        .body = call.body,
                        .timeout = timeout,
                        .keep = http::KeepBody::none};
  auto answer = client.perform(request);
  if (!answer) return std::unexpected(network_error(answer.error()));
  return answer->status;
}

// A multistatus answer of one resource is a few hundred bytes; a page of
// anything else is not read past this.
constexpr std::size_t kPropfindBodyCap = 256 * 1024;

// Whether `body` opens a multistatus element ("<multistatus" or
// "<prefix:multistatus") and names the DAV: namespace.
bool is_multistatus(std::string_view body) {
  if (body.find("DAV:") == std::string_view::npos) return false;
  const auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
  };
  constexpr std::string_view kName = "multistatus";
  for (std::size_t at = body.find(kName); at != std::string_view::npos;
       at = body.find(kName, at + 1)) {
    std::size_t start = at;
    if (start > 0 && body[start - 1] == ':') {
      --start;
      while (start > 0 && name_char(body[start - 1])) --start;
    }
    const std::size_t end = at + kName.size();
    const bool closed =
        end < body.size() && (body[end] == '>' || body[end] == ' ' || body[end] == '\n' ||
                              body[end] == '\r' || body[end] == '\t' || body[end] == '/');
    if (start > 0 && body[start - 1] == '<' && closed) return true;
  }
  return false;
}

}  // namespace

// A server that answers PROPFIND with a page of its own (a login form, a
// portal, a plain web server) would take every PUT too and keep nothing.
SyncResult WebDavTarget::test_connection() {
  http::Request request{.method = "PROPFIND",
                        .url = url_for(""),
                        .headers = {{"Depth", "0"}},
                        .basic_auth = http::BasicAuth{username_, password_},
                        .timeout = client_->timeout,
                        .keep = http::KeepBody::all,
                        .body_cap = kPropfindBodyCap};
  auto answer = client_->http.perform(request);
  if (!answer) {
    const http::Error& error = answer.error();
    if (error.kind == http::Failure::too_large && error.status)
      return std::unexpected(SyncError::not_webdav(static_cast<std::uint16_t>(*error.status)));
    return std::unexpected(network_error(error));
  }
  if (auto r = status_result(answer->status, false); !r) return r;
  if (answer->status != 207 || !is_multistatus(answer->body))
    return std::unexpected(SyncError::not_webdav(static_cast<std::uint16_t>(answer->status)));
  return {};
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
    auto status =
        send(client_->http, client_->timeout, username_, password_, Call{"MKCOL", url_for(prefix)});
    if (!status) return std::unexpected(status.error());
    if (auto r = status_result(*status, true); !r) return r;
  }
  return {};
}

SyncResult WebDavTarget::put_file(std::string_view path, std::span<const std::uint8_t> bytes) {
  const std::string_view body(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto status =
      send(client_->http, client_->timeout, username_, password_, Call{"PUT", url_for(path), body});
  if (!status) return std::unexpected(status.error());
  return status_result(*status, false);
}

}  // namespace sync_engine
