#include "tests/support/model_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace test_support {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

[[noreturn]] void fail(const char* what) {
  // Reads errno when called, so it must run straight after the failing call, before anything else
  // can change errno.
  throw std::system_error(errno, std::generic_category(), what);
}

// Waits until `fd` is readable; false once the server is stopping.
bool wait_readable(int fd, int stop_fd) {
  // There is no time-out, so this blocks until a byte arrives or the stop eventfd is written.
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  // When both are ready, stopping wins and the caller gives up on `fd`. A poll error other than
  // EINTR also returns false.
  return (fds[1].revents & POLLIN) == 0;
}

// Takes the head up to and including the last header's CRLF. For example, "GET /x
// HTTP/1.1\r\nHost: a\r\n" gives method GET, target /x and the header Host=a. It fails if the
// request line has fewer than two spaces or a header line has no colon.
std::optional<RecordedRequest> parse_head(std::string_view head) {
  RecordedRequest req;
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const std::size_t s1 = request_line.find(' ');
  const std::size_t s2 = request_line.rfind(' ');
  if (s1 == std::string_view::npos || s2 == s1) return std::nullopt;
  req.method = request_line.substr(0, s1);
  req.target = request_line.substr(s1 + 1, s2 - s1 - 1);
  // Stops once the CRLF just found ends the head, so the blank line after the headers is never
  // parsed.
  while (line_end != std::string_view::npos && line_end + 2 < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(line.substr(0, colon), value);
  }
  return req;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

std::string http_reply(int status, std::string_view reason, std::string_view body,
                       std::string_view content_type) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, reason, content_type, body.size(), body);
}

ModelHttpServer::ModelHttpServer(std::string reply, ReplyTiming timing)
    : reply_(std::move(reply)), timing_(timing) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname reads it back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) fail("bind");
  if (::listen(listen_fd_, 8) < 0) fail("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) < 0) fail("getsockname");
  port_ = ntohs(addr.sin_port);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) fail("eventfd");
  thread_ = std::thread([this] { serve(); });
}

ModelHttpServer::~ModelHttpServer() {
  const std::uint64_t one = 1;
  // Nothing ever reads the eventfd, so its counter stays non-zero and every later wait_readable
  // reports stopping.
  static_cast<void>(::write(stop_fd_, &one, sizeof one));
  // Joined before the descriptors are closed, so the thread never polls a closed fd.
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::string ModelHttpServer::base_url() const {
  return fmt::format("http://127.0.0.1:{}", port_);
}

std::vector<RecordedRequest> ModelHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t ModelHttpServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void ModelHttpServer::serve() {
  while (wait_readable(listen_fd_, stop_fd_)) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    handle(fd);
    ::close(fd);
  }
}

bool ModelHttpServer::send_reply(int fd) {
  for (std::size_t sent = 0; sent < reply_.size();) {
    // MSG_NOSIGNAL turns a peer that has already closed into an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void ModelHttpServer::handle(int fd) {
  if (timing_ == ReplyTiming::on_connect) {
    send_reply(fd);
    return;
  }
  std::string data;
  std::optional<RecordedRequest> req;
  std::size_t body_start = 0, body_length = 0;
  char buf[4096];
  // Loops until the head is parsed and the whole body is buffered. For example, with "\r\n\r\n" at
  // offset 100 and a Content-Length of 5, body_start is 104 and reading stops once at least 109
  // bytes are held.
  while (!req || data.size() < body_start + body_length) {
    if (!wait_readable(fd, stop_fd_)) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
    if (!req) {
      const std::size_t head_end = data.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      // head_end + 2 keeps the last header's CRLF, which parse_head needs to end that line.
      req = parse_head(std::string_view(data).substr(0, head_end + 2));
      if (!req) return;
      body_start = head_end + 4;
      // A missing or non-numeric Content-Length gives 0, an empty body.
      body_length = std::strtoul(req->header("Content-Length").value_or("0").c_str(), nullptr, 10);
    }
  }
  // Any bytes after the declared body are ignored.
  req->body = data.substr(body_start, body_length);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(*req);
  }
  if (!send_reply(fd)) return;
  if (timing_ == ReplyTiming::after_request_then_stall) {
    // Hold the connection until the server stops; drain whatever the client still sends.
    while (wait_readable(fd, stop_fd_)) {
      if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
  }
}

}  // namespace test_support
