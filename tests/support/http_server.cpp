#include "tests/support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

// Compares byte by byte, ignoring ASCII case; the cast to unsigned char keeps tolower defined for
// bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Unlisted codes get the reason "Status", so 418 is sent as "HTTP/1.1 418 Status".
std::string_view reason_for(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 207:
      return "Multi-Status";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // Stops silently on zero or any error other than EINTR, dropping the unsent rest.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// Returns the first matching header, or an empty string when there is none, which cannot be told
// apart from an empty value; has_header makes that distinction.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::ranges::any_of(headers, [&](const auto& h) { return iequals(h.first, name); });
}

// Names keep their received spelling and order, and duplicates are listed once per occurrence.
std::vector<std::string> HttpRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

// Builds a complete reply to pass as the fixed reply; the body "hi" gives "Content-Length: 2".
std::string http_reply(int status, std::string_view reason, std::string_view body,
                       std::string_view content_type) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  start();
}

HttpServer::HttpServer(std::string reply, ReplyTiming timing)
    : reply_(std::move(reply)), timing_(timing) {
  start();
}

// The reply is empty and the timing stalls: the request is recorded, nothing is written and the
// socket stays open, so the client waits until its own timeout.
std::unique_ptr<HttpServer> HttpServer::silent() {
  return std::make_unique<HttpServer>(std::string(), ReplyTiming::after_request_then_stall);
}

void HttpServer::start() {
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The stop pipe must exist before the thread starts, since serve polls it from its first wait.
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("pipe failed");
  }
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  const char byte = 'x';
  // One byte makes the stop pipe readable, and it stays readable because nothing reads it, so
  // every later wait_readable also returns false.
  [[maybe_unused]] auto n = ::write(stop_pipe_[1], &byte, 1);
  thread_.join();
  // Held sockets are closed only after join, once serve can no longer append to held_.
  for (int fd : held_) ::close(fd);
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string HttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// Returns a copy under the lock because serve appends from its own thread.
std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Waits until `fd` can be read; false once the server is stopping.
bool HttpServer::wait_readable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  for (;;) {
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0 || (fds[1].revents & POLLIN)) return false;
    if (fds[0].revents) return true;
  }
}

// Reads until the blank line that ends the headers, then splits the request line at its spaces, so
// "GET /a/b HTTP/1.1" gives the method GET and the target /a/b. Returns false when the peer closes
// early or the server is stopping.
bool HttpServer::read_request(int fd, HttpRequest& request) {
  std::string data;
  char buffer[8192];
  std::size_t header_end = std::string::npos;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (!wait_readable(fd)) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::string_view head(data.data(), header_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.find(' ', sp1 + 1);
  request.method = std::string(line.substr(0, sp1));
  request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  // Each pass steps over the CRLF that ended the previous line; lines without a colon are skipped,
  // and only leading spaces are trimmed from values.
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  std::size_t length = 0;
  if (request.has_header("Content-Length")) length = std::stoul(request.header("Content-Length"));
  // The 100 Continue interim reply goes out before the body is read, since such a client holds the
  // body back until it gets one.
  if (iequals(request.header("Expect"), "100-continue"))
    write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
  // Body bytes that arrived with the headers come first, then more are read until Content-Length
  // is reached; a missing Content-Length means no further reading.
  request.body = data.substr(header_end + 4);
  while (request.body.size() < length) {
    if (!wait_readable(fd)) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

void HttpServer::serve() {
  for (;;) {
    if (!wait_readable(listen_fd_)) return;
    // A failed accept is skipped and the loop waits again.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      // Counted before reading, so connections that never send a complete request are still
      // counted.
      ++connections_;
    }
    // on_connect replies without reading anything, so no request is recorded for such connections.
    if (!handler_ && timing_ == ReplyTiming::on_connect) {
      write_all(fd, reply_);
      ::close(fd);
      continue;
    }
    HttpRequest request;
    const bool complete = read_request(fd, request);
    if (complete) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (!handler_) {
      if (complete) write_all(fd, reply_);
      // Stalled sockets go into held_ instead of being closed, and stay open until the destructor.
      if (timing_ == ReplyTiming::after_request_then_stall) {
        held_.push_back(fd);
        continue;
      }
    } else if (complete) {
      // Content-Length and Connection: close are always added after the handler's headers; an
      // incomplete request with a handler is closed without any reply.
      const HttpResponse response = handler_(request);
      std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                        std::string(reason_for(response.status)) + "\r\n";
      for (const auto& [k, v] : response.headers) out += k + ": " + v + "\r\n";
      out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
      out += "Connection: close\r\n\r\n";
      out += response.body;
      write_all(fd, out);
    }
    ::close(fd);
  }
}

}  // namespace test_support
