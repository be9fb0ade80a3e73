#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread, one connection
// at a time, "Connection: close" after every answer. It records each request
// and answers with the handler's response, or sends fixed bytes (any reply, a
// broken one too) at a chosen moment; a silent server reads requests and never
// answers (for time-out tests).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent, still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (compared without case); "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // Header names in the order they arrived.
  std::vector<std::string> header_names() const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A complete HTTP/1.1 reply with a Content-Length and "Connection: close".
std::string http_reply(int status, std::string_view reason, std::string_view body,
                       std::string_view content_type = "application/json");

// When a server of fixed bytes sends them on each connection.
enum class ReplyTiming {
  after_request,             // once the whole request is read, then close
  after_request_then_stall,  // the same, then hold the connection until the server stops
  on_connect,                // at once, without reading anything, then close
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on a free port of 127.0.0.1; throws std::runtime_error on failure.
  explicit HttpServer(Handler handler);
  // Sends `reply` as it is on every connection, at `timing`.
  explicit HttpServer(std::string reply, ReplyTiming timing = ReplyTiming::after_request);
  // A server that accepts and reads, but never answers.
  static std::unique_ptr<HttpServer> silent();
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT/"
  std::string base_url() const;
  std::vector<HttpRequest> requests() const;
  // Connections accepted so far, also those whose request never completed.
  std::size_t connections() const;

 private:
  void start();
  void serve();
  bool read_request(int fd, HttpRequest& request);
  bool wait_readable(int fd);

  Handler handler_;  // empty for a server of fixed bytes
  std::string reply_;
  ReplyTiming timing_ = ReplyTiming::after_request;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<int> held_;  // connections kept open until the server stops
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::size_t connections_ = 0;
  std::thread thread_;
};

}  // namespace test_support
