#pragma once
// The one HTTP client of the program, over libcurl: WebDAV sync, the model
// service and the self-updater all send their requests through it. It speaks
// http and https only (also behind a redirect), takes proxies from the
// environment, and answers a failure as a value that each caller turns into
// its own texts.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Which protocols a request may use, also after a redirect.
enum class Schemes {
  http_and_https,
  of_address,  // only the scheme of its own address (http or https)
};

// Which answer bodies a request keeps; the others are read and dropped.
enum class KeepBody { all, of_200, none };

struct BasicAuth {
  std::string username;
  std::string password;
};

struct Request {
  std::string method = "GET";  // any method; a request with a body sends it
  std::string url;             // spaces and non-ASCII bytes are percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string user_agent;                                    // none when empty
  std::optional<BasicAuth> basic_auth;
  std::optional<std::string_view> body;  // sent as it is, with its length and no Content-Type
  Schemes schemes = Schemes::http_and_https;
  long max_redirects = 0;  // 0: a redirect is answered as it is
  // Whole request; a zero limit expires at once.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Ends a transfer that receives nothing for this long.
  std::optional<std::chrono::seconds> stall_limit;
  KeepBody keep = KeepBody::all;
  std::size_t body_cap = std::numeric_limits<std::size_t>::max();  // kept bytes beyond it fail
  std::function<void(std::size_t)> on_chunk;  // the length of each kept piece as it arrives
};

struct Response {
  long status = 0;
  std::string body;
};

enum class Failure {
  init,            // libcurl or its handle did not start; text: why
  out_of_memory,   // text: what could not be made
  option,          // libcurl refused an option; text: its reason
  bad_address,     // text: libcurl's reason
  bad_user_agent,  // a control character in the user agent
  bad_header,      // text: the name of the header whose value holds a control character
  transfer,        // text: libcurl's text of its code
  too_large,       // a kept body went beyond the cap
};

struct Error {
  Failure kind = Failure::transfer;
  std::string text;
  std::string detail;          // transfer: libcurl's own account, possibly empty or equal to text
  std::string system_cause;    // transfer: the system error behind a failed connect, when the
                               // detail does not name it
  std::optional<long> status;  // the status of the final answer once its head had arrived

  // The detail, or the text when there is none.
  const std::string& reason() const { return detail.empty() ? text : detail; }
};

// A handle whose requests share connections. One request at a time; every
// request starts from the defaults, and nothing of it (passwords included)
// stays in the handle after it ends.
class Client {
 public:
  static std::expected<Client, Error> create();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Blocks until the answer is complete or the request failed.
  std::expected<Response, Error> perform(const Request& request);

 private:
  struct Handle;
  explicit Client(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The scheme of an absolute address in lower case, any scheme accepted; the
// reason when libcurl cannot parse it.
std::expected<std::string, std::string> scheme_of(std::string_view url);

}  // namespace http
