/*
 * Runs HTTP requests through one reusable libcurl easy handle per Client. perform resets the
 * handle and checks the user agent and header values. It parses the address into a CURLU, builds
 * the header list and the list of allowed protocols, then sets every option through one lambda
 * that stops at the first refusal. During curl_easy_perform, libcurl calls on_header and on_body,
 * which share a Received record (latest status, whether the final head ended, whether the body cap
 * was hit), and on_read, which advances an Upload cursor over the request body. A ResetAtEnd guard
 * clears the handle's options on every exit, and failures come back as Error values tagged with a
 * Failure kind.
 */
#include "kit/shared_kit/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace http {
namespace {

// These deleters free each libcurl object with its own release function whenever a unique_ptr
// leaves scope, so every early return in perform frees them too.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlTextDeleter {
  void operator()(char* t) const { curl_free(t); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// curl_global_init runs once per process, whichever thread arrives first; its result is stored and
// returned to every later caller, so a failed start makes each create() fail.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

Error failure(Failure kind, std::string text) {
  return Error{kind, std::move(text), {}, {}, std::nullopt};
}

// Control characters would end the header line and start another one.
bool is_valid_header_value(std::string_view value) {
  // Tab is the only control character let through; a value holding "\r\n" is refused, and so is
  // DEL (0x7F).
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::string lower(std::string text) {
  // std::tolower needs a value representable as unsigned char, hence the lambda's parameter type;
  // a plain char above 0x7F would be negative.
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// What a transfer received. The head is complete once the blank line after a
// final (not 1xx) status line has arrived.
struct Received {
  // The request whose keep rule, body cap and on_chunk on_body applies.
  const Request* request = nullptr;
  std::string body;
  // Holds the number from the most recent status line, so after a 1xx or a followed redirect it
  // moves on to the next answer's status.
  long last_status = 0;
  bool head_done = false;
  bool too_large = false;
};

// libcurl hands over one header line at a time with its line ending. For "HTTP/1.1 404 Not Found",
// atol reads from just after the first space and stops at the next, giving 404. The blank line
// closing a 1xx head leaves head_done false, because last_status is below 200 then. Returning the
// full size tells libcurl the line was taken.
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
  const std::size_t n = size * count;
  const Request& request = *got.request;
  // Bytes that are not kept are still reported as taken, so the transfer goes on; with of_200,
  // only bytes that arrive while the latest status is 200 are kept.
  if (request.keep == KeepBody::none ||
      (request.keep == KeepBody::of_200 && got.last_status != 200))
    return n;
  // Answering less than was given ends the transfer.
  if (n > request.body_cap - got.body.size()) {
    got.too_large = true;
    return 0;
  }
  got.body.append(data, n);
  // on_chunk is told only about kept bytes, after they have been appended.
  if (request.on_chunk) request.on_chunk(n);
  return n;
}

struct Upload {
  std::string_view bytes;
  std::size_t offset = 0;
};

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& upload = *static_cast<Upload*>(user);
  // Copies as much as fits into libcurl's buffer from the current offset; once the offset reaches
  // the end, n is 0, which tells libcurl the upload is finished.
  const std::size_t n = std::min(size * count, upload.bytes.size() - upload.offset);
  if (n > 0) std::memcpy(buffer, upload.bytes.data() + upload.offset, n);
  upload.offset += n;
  return n;
}

long at_least_1ms(std::chrono::milliseconds d) {
  // libcurl reads 0 as "no limit"; a zero limit here means "expire at once".
  return static_cast<long>(std::max<std::chrono::milliseconds::rep>(d.count(), 1));
}

Error transfer_error(CURL* easy, CURLcode code, const char* error_buffer) {
  // text is libcurl's fixed wording for the code, and detail is the error buffer, which libcurl
  // fills during the transfer and may leave empty.
  Error error = failure(Failure::transfer, curl_easy_strerror(code));
  error.detail = error_buffer;
  long os_errno = 0;
  // Only a refused or failed connect leaves a system error that is surely this one's cause.
  if (code == CURLE_COULDNT_CONNECT &&
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    std::string system_text = std::strerror(static_cast<int>(os_errno));
    // The system text is kept only when the error buffer does not already contain it, so reason()
    // and system_cause do not say the same thing twice.
    if (error.detail.find(system_text) == std::string::npos)
      error.system_cause = std::move(system_text);
  }
  return error;
}

// The protocols a request may use: http and https at most, whatever its address says.
std::string allowed_protocols(const Request& request, CURLU* url) {
  // With of_address, the scheme parsed from the address, lowercased, becomes the only protocol, so
  // a redirect cannot move from https to http. Any other scheme, or a failed lookup, falls back to
  // both protocols.
  if (request.schemes == Schemes::of_address) {
    char* raw = nullptr;
    const bool got = curl_url_get(url, CURLUPART_SCHEME, &raw, 0) == CURLUE_OK;
    const CurlText scheme(raw);
    if (got && scheme) {
      std::string own = lower(scheme.get());
      if (own == "http" || own == "https") return own;
    }
  }
  return "http,https";
}

// The request's own headers, then an empty "Expect:" with a body, which keeps
// libcurl from waiting for "100 Continue" on larger ones.
std::expected<Slist, Error> header_list(const Request& request) {
  Slist list;
  const auto add = [&](const std::string& line) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    // On failure the list stays as it was, so it is only handed over once the longer one exists.
    if (longer == nullptr) return false;
    // The old nodes now belong to the longer list, so they are released before the reset to keep
    // them from being freed.
    static_cast<void>(list.release());
    list.reset(longer);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // Only values are checked, and the failure's text names the offending header.
    if (!is_valid_header_value(value)) return std::unexpected(failure(Failure::bad_header, name));
    if (!add(name + ": " + value))
      return std::unexpected(failure(Failure::out_of_memory, "out of memory"));
  }
  if (request.body && !add("Expect:"))
    return std::unexpected(failure(Failure::out_of_memory, "out of memory"));
  return list;
}

}  // namespace

// Keeps the libcurl type out of the header; the easy handle keeps its connection cache from one
// request to the next.
struct Client::Handle {
  Easy easy;
};

Client::Client(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, Error> Client::create() {
  if (const CURLcode rc = global_init(); rc != CURLE_OK)
    return std::unexpected(failure(Failure::init, curl_easy_strerror(rc)));
  Easy easy{curl_easy_init()};
  if (!easy) return std::unexpected(failure(Failure::init, "curl_easy_init failed"));
  return Client(std::make_unique<Handle>(Handle{std::move(easy)}));
}

std::expected<Response, Error> Client::perform(const Request& request) {
  CURL* h = handle_->easy.get();
  // Starting from defaults means options left by an earlier request, even one that returned early,
  // never carry over.
  curl_easy_reset(h);

  if (!is_valid_header_value(request.user_agent))
    return std::unexpected(failure(Failure::bad_user_agent, "invalid User-Agent header value"));

  Url url{curl_url()};
  if (!url) return std::unexpected(failure(Failure::out_of_memory, "curl_url failed"));
  // CURLU_URLENCODE percent-encodes spaces and non-ASCII bytes. The parsed handle is then passed
  // with CURLOPT_CURLU, so one parse decides both the address used and the scheme allowed.
  if (const CURLUcode uc =
          curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), CURLU_URLENCODE);
      uc != CURLUE_OK)
    return std::unexpected(failure(Failure::bad_address, curl_url_strerror(uc)));
  auto headers = header_list(request);
  if (!headers) return std::unexpected(std::move(headers.error()));
  const std::string protocols = allowed_protocols(request, url.get());

  // libcurl keeps pointers to these locals until the reset. Locals are destroyed in reverse order,
  // so any new local that libcurl points to must be declared above reset_at_end.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Received got{.request = &request};
  Upload upload{request.body.value_or(std::string_view{})};
  // The handle stays for the next request; what this one set (a password too)
  // goes when it ends, before anything it points to.
  struct ResetAtEnd {
    CURL* h;
    ~ResetAtEnd() { curl_easy_reset(h); }
  } reset_at_end{h};
  CURLcode rc = CURLE_OK;
  // Each option is applied only while all earlier ones succeeded, so rc holds the first refusal,
  // which is checked once after the last option.
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_CURLU, url.get());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_PROTOCOLS_STR, protocols.c_str());
  set(CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
  // With 0, libcurl does not follow redirects, and a 3xx answer is returned as it is.
  if (request.max_redirects > 0) {
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, request.max_redirects);
  }
  if (request.timeout) set(CURLOPT_TIMEOUT_MS, at_least_1ms(*request.timeout));
  if (request.connect_timeout)
    set(CURLOPT_CONNECTTIMEOUT_MS, at_least_1ms(*request.connect_timeout));
  // The transfer is aborted when it averages below 1 byte per second for the whole stall_limit
  // span.
  if (request.stall_limit) {
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit->count()));
  }
  if (!request.user_agent.empty()) set(CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.basic_auth) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, request.basic_auth->username.c_str());
    set(CURLOPT_PASSWORD, request.basic_auth->password.c_str());
  }
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &got);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &got);
  if (request.body) {
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &on_read);
    set(CURLOPT_READDATA, &upload);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  // An upload is a PUT and a plain request a GET unless the method says otherwise.
  if (request.method != (request.body ? "PUT" : "GET"))
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // An empty request list stays null, and then no header option is set.
  if (headers->get() != nullptr) set(CURLOPT_HTTPHEADER, headers->get());
  if (rc != CURLE_OK) return std::unexpected(failure(Failure::option, curl_easy_strerror(rc)));

  // Blocks here; on_header, on_body and on_read run inside this call.
  const CURLcode result = curl_easy_perform(h);
  long status = 0;
  // The code is read before the checks so that a too_large failure carries it too.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Refusing bytes in on_body makes libcurl fail with a write error. too_large is checked first so
  // that this case is not reported as a transfer failure.
  if (got.too_large) {
    Error error = failure(Failure::too_large, {});
    error.status = status;
    return std::unexpected(std::move(error));
  }
  if (result != CURLE_OK) {
    Error error = transfer_error(h, result, error_buffer);
    // A status is attached only once the final head has fully arrived.
    if (got.head_done) error.status = status;
    return std::unexpected(std::move(error));
  }
  return Response{status, std::move(got.body)};
}

std::expected<std::string, std::string> scheme_of(std::string_view url) {
  Url handle{curl_url()};
  if (!handle) return std::unexpected(std::string("out of memory"));
  // Any scheme parses, and spaces and non-ASCII bytes are encoded as a browser would.
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(),
                                        CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE);
      rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  char* raw = nullptr;
  const bool got = curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) == CURLUE_OK;
  const CurlText scheme(raw);
  // An address that parses but has no scheme answers "no scheme".
  if (!got || !scheme) return std::unexpected(std::string("no scheme"));
  return lower(scheme.get());
}

}  // namespace http
