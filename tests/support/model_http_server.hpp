#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests of the model-service client:
// it records every request it reads and answers each with one fixed reply,
// or keeps the connection open without finishing the reply.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // The value of the first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // Header names in the order they arrived.
  std::vector<std::string> header_names() const;
};

// A complete HTTP/1.1 reply with a Content-Length and "Connection: close".
std::string http_reply(int status, std::string_view reason, std::string_view body,
                       std::string_view content_type = "application/json");

// When the server sends its reply on each connection.
enum class ReplyTiming {
  after_request,             // once the whole request is read, then close
  after_request_then_stall,  // the same, then hold the connection until the server stops
  on_connect,                // at once, without reading anything, then close
};

class ModelHttpServer {
 public:
  explicit ModelHttpServer(std::string reply, ReplyTiming timing = ReplyTiming::after_request);
  ~ModelHttpServer();
  ModelHttpServer(const ModelHttpServer&) = delete;
  ModelHttpServer& operator=(const ModelHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far, also those whose request never completed.
  std::size_t connections() const;

 private:
  void serve();
  void handle(int fd);
  bool send_reply(int fd);

  std::string reply_;
  ReplyTiming timing_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // eventfd, signalled by the destructor
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::size_t connections_ = 0;
  std::thread thread_;
};

}  // namespace test_support
