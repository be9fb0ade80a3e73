#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one thread, one connection
// at a time, "Connection: close" after every answer. It records each request
// and answers with the handler's response; a silent server reads requests and
// never answers (for time-out tests).

#include <cstdint>
#include <functional>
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
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on a free port of 127.0.0.1; throws std::runtime_error on failure.
  explicit HttpServer(Handler handler);
  // A server that accepts and reads, but never answers.
  static std::unique_ptr<HttpServer> silent();
  ~HttpServer();

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT/"
  std::string base_url() const;
  std::vector<HttpRequest> requests() const;

 private:
  HttpServer(Handler handler, bool silent);
  void serve();
  bool read_request(int fd, HttpRequest& request);
  bool wait_readable(int fd);

  Handler handler_;
  bool silent_ = false;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::vector<int> held_;  // connections a silent server keeps open
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

}  // namespace test_support
