// The model-service client end to end against a loopback HTTP server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "kit/model_kit/model_kit.hpp"
#include "tests/support/http_server.hpp"

namespace {

using namespace model_kit;
using test_support::http_reply;
using test_support::HttpServer;
using test_support::ReplyTiming;

// The server's address without a path: "http://127.0.0.1:PORT".
std::string origin(const HttpServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.port());
}

// A made-up key; tests compare it without printing it.
const std::string kKey = "sk-loopback-test-key-0001";

class ModelKitChat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A proxy of the environment must not see loopback test traffic.
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
  }

  static LlmConfig config(std::string base, bool anthropic = false) {
    return LlmConfig{std::move(base), kKey, "test-model", anthropic};
  }

  static CallOpts quick() {
    CallOpts opts;
    opts.timeout = std::chrono::milliseconds(400);
    return opts;
  }

  // The key must not leak into any text of a failure.
  static void expect_no_key(const KitError& e) {
    EXPECT_EQ(e.message.find(kKey), std::string::npos) << "the key is in the message";
    EXPECT_EQ(e.http_status.value_or("").find(kKey), std::string::npos);
    EXPECT_EQ(e.service_message.value_or("").find(kKey), std::string::npos)
        << "the key is in the service message";
  }

  static KitError expect_failure(const std::expected<std::string, KitError>& result) {
    EXPECT_FALSE(result.has_value()) << "unexpected answer " << result.value_or("");
    if (result) return KitError{};
    expect_no_key(result.error());
    return result.error();
  }
};

// Above 1 MiB, where libcurl would otherwise announce "Expect: 100-continue".
std::string long_user_text() {
  std::string text;
  for (int i = 0; i < 360'000; ++i) text += "字";
  return text;
}

struct StyleCase {
  const char* name;
  bool anthropic;
  std::string base_suffix;
  std::string target;
  std::vector<std::string> header_order;  // our headers, in sending order
  std::string absent_header;
  std::string reply;
  std::string user_text;
  std::string answer;
};

TEST_F(ModelKitChat, PostsEachStyleAndReadsTheAnswer) {
  const StyleCase cases[] = {
      {"OpenAI style, host-only base",
       false,
       "",
       "/v1/chat/completions",
       {"Authorization", "Accept", "Content-Type"},
       "x-api-key",
       R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"  pong \n"}}]})",
       "ping",
       "pong"},
      {"Anthropic style, base with /v1/",
       true,
       "/v1/",
       "/v1/messages",
       {"x-api-key", "anthropic-version", "Accept", "Content-Type"},
       "Authorization",
       R"({"content":[{"type":"text","text":"答"},{"type":"tool_use","id":"t"},)"
       R"({"type":"text","text":"案"}],"stop_reason":"end_turn"})",
       long_user_text(),
       "答案"},
      {"OpenAI style, base whose path holds a space",
       false,
       "/my api/v1",
       "/my%20api/v1/chat/completions",
       {"Authorization", "Accept", "Content-Type"},
       "x-api-key",
       R"({"choices":[{"message":{"content":"ok"}}]})",
       "ping",
       "ok"},
  };
  for (const StyleCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(http_reply(200, "OK", c.reply));
    const LlmConfig cfg = config(origin(server) + c.base_suffix, c.anthropic);
    CallOpts opts;
    opts.user_agent = std::string(kDefaultUserAgent) + " Tavrin/0.1.1";

    const auto result = chat(cfg, "You are terse.", c.user_text, opts);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, c.answer);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& req = requests.front();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("User-Agent"), opts.user_agent);
    EXPECT_FALSE(req.has_header("Expect"));
    EXPECT_FALSE(req.has_header(c.absent_header));
    if (c.anthropic) {
      EXPECT_TRUE(req.header("x-api-key") == kKey) << "x-api-key is not the key";
      EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    } else {
      EXPECT_TRUE(req.header("Authorization") == "Bearer " + kKey)
          << "Authorization is not Bearer and the key";
    }
    std::vector<std::string> ours;
    for (const auto& name : req.header_names()) {
      if (std::find(c.header_order.begin(), c.header_order.end(), name) != c.header_order.end()) {
        ours.push_back(name);
      }
    }
    EXPECT_EQ(ours, c.header_order);
    const std::string sent = build_request(cfg, "You are terse.", c.user_text, opts).body_text();
    EXPECT_TRUE(req.body == sent) << "received " << req.body.size() << " bytes of " << sent.size()
                                  << ", starting " << req.body.substr(0, 200);
  }
}

TEST_F(ModelKitChat, ServiceErrorsCarryTheStatusTextOfTheNumber) {
  const struct {
    const char* name;
    std::string reply;
    std::string_view code;
    std::string message;
    std::string http_status;
    std::optional<std::string> service_message;
  } cases[] = {
      {"own reason phrase is replaced by the standard one",
       http_reply(401, "Go Away", R"({"error":{"message":"bad key"}})"), codes::http_error,
       "AI 服务错误 HTTP 401 Unauthorized bad key", "401 Unauthorized", "bad key"},
      {"unknown status", http_reply(599, "Whatever", "{}"), codes::http_error,
       "AI 服务错误 HTTP 599 <unknown status code>", "599 <unknown status code>", ""},
      {"ill-formed bytes of a page are replaced",
       http_reply(200, "OK", "\xFF<html>\xE4\xB8", "text/html"), codes::not_json,
       "AI 响应非 JSON(HTTP 200 OK),请检查 API "
       "地址与协议设置;响应开头:\xEF\xBF\xBD<html>\xEF\xBF\xBD",
       "200 OK", "\xEF\xBF\xBD<html>\xEF\xBF\xBD"},
      {"a redirect is not followed",
       "HTTP/1.1 307 Temporary Redirect\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n"
       "Connection: close\r\n\r\n",
       codes::not_json,
       "AI 响应非 JSON(HTTP 307 Temporary Redirect),请检查 API 地址与协议设置;响应开头:",
       "307 Temporary Redirect", ""},
      {"a service echoing the key gets it masked",
       http_reply(401, "Unauthorized",
                  R"({"error":{"message":"Incorrect API key provided: )" + kKey + R"("}})"),
       codes::http_error,
       "AI 服务错误 HTTP 401 Unauthorized Incorrect API key provided: [redacted]",
       "401 Unauthorized", "Incorrect API key provided: [redacted]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(c.reply);
    const KitError e = expect_failure(chat(config(origin(server)), "s", "u", quick()));
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.http_status, c.http_status);
    EXPECT_EQ(e.service_message, c.service_message);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(ModelKitChat, IllFormedBytesInsideJsonTextAreReplaced) {
  HttpServer server(http_reply(200, "OK",
                               "{\"choices\":[{\"message\":{\"content\":\"a\xFF"
                               "b\"}}]}"));
  EXPECT_EQ(chat(config(origin(server)), "s", "u", quick()).value_or("?"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(ModelKitChat, ServerThatNeverAnswersEndsInTheConfiguredTimeOut) {
  HttpServer server("", ReplyTiming::after_request_then_stall);
  const auto started = std::chrono::steady_clock::now();
  const KitError e = expect_failure(chat(config(origin(server)), "s", "u", quick()));
  // Loose bound: only shows the 400 ms limit applied and not the 60 s default.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(e.code, codes::request_failed);
  EXPECT_EQ(e.service_message, "Timeout was reached");
  EXPECT_FALSE(e.http_status.has_value());
  EXPECT_TRUE(e.message.starts_with("AI 请求失败:Timeout was reached(根因: Operation timed out"))
      << e.message;
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ModelKitChat, BodyCutShortIsAReadFailureWithTheStatus) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"choices\":";
  const struct {
    const char* name;
    bool stall;
    std::string client_text;
  } cases[] = {
      {"body stalls past the time-out", true, "Timeout was reached"},
      {"connection closes inside the body", false, "Transferred a partial file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server(head,
                      c.stall ? ReplyTiming::after_request_then_stall : ReplyTiming::after_request);
    const KitError e = expect_failure(chat(config(origin(server)), "s", "u", quick()));
    EXPECT_EQ(e.code, codes::read_failed);
    EXPECT_EQ(e.http_status, "200 OK");
    EXPECT_EQ(e.service_message, c.client_text);
    EXPECT_EQ(e.message, "AI 响应读取失败(HTTP 200 OK):" + c.client_text);
  }
}

// An answer beyond the bound is not read any further: nothing of it is kept.
TEST_F(ModelKitChat, AnswersAreBoundedToEightMebibytes) {
  const std::string head = R"({"choices":[{"message":{"content":")";
  const std::string tail = R"("}}]})";
  const std::size_t bound = std::size_t{8} << 20;
  for (const std::size_t size : {bound, bound + 1, std::size_t{100} << 20}) {
    SCOPED_TRACE(size);
    const std::string content(size - head.size() - tail.size(), 'a');
    HttpServer server(http_reply(200, "OK", head + content + tail));
    auto opts = quick();
    opts.timeout = std::chrono::seconds(60);
    const auto answer = chat(config(origin(server)), "s", "u", opts);
    if (size <= bound) {
      ASSERT_TRUE(answer) << answer.error().message;
      EXPECT_EQ(answer->size(), content.size());
      continue;
    }
    const KitError e = expect_failure(answer);
    EXPECT_EQ(e.code, codes::read_failed);
    EXPECT_EQ(e.http_status, "200 OK");
    EXPECT_EQ(e.service_message, "the answer is larger than 8 MiB");
    EXPECT_EQ(e.message, "AI 响应读取失败(HTTP 200 OK):the answer is larger than 8 MiB");
  }
}

// A loopback port on which nothing listens.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(ModelKitChat, RefusedConnectionNamesTheSystemCause) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  const KitError e = expect_failure(chat(config(base), "s", "u", quick()));
  EXPECT_EQ(e.code, codes::request_failed);
  EXPECT_EQ(e.message, "AI 请求失败:Couldn't connect to server(根因: Connection refused)");
  EXPECT_EQ(e.service_message, "Couldn't connect to server");
  EXPECT_FALSE(e.http_status.has_value());
}

TEST_F(ModelKitChat, TlsFailureNamesTheTlsLibrarysCause) {
  // A plain-HTTP peer behind an "https" address.
  HttpServer server(http_reply(200, "OK", "{}"), ReplyTiming::on_connect);
  const std::string base = "https://" + origin(server).substr(std::string_view("http://").size());
  // The handshake's failure ends the call: the default time-out only bounds a
  // hang. TLS set-up under a sanitizer on a busy machine outlasts quick()'s.
  const KitError e = expect_failure(chat(config(base), "s", "u", CallOpts{}));
  EXPECT_EQ(e.code, codes::request_failed);
  EXPECT_EQ(e.service_message, "SSL connect error");
  EXPECT_TRUE(e.message.starts_with("AI 请求失败:SSL connect error(根因: ")) << e.message;
  EXPECT_NE(e.message.find("wrong version number"), std::string::npos) << e.message;
}

// A loopback listener whose accept queue is full, so that new connections hang in set-up.
class FullListener {
 public:
  FullListener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 0);
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int& fd : fillers_) {
      fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
  }
  ~FullListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int fillers_[3] = {-1, -1, -1};
  std::uint16_t port_ = 0;
};

TEST_F(ModelKitChat, ConnectTimeOutBoundsConnectionSetUpAlone) {
  const FullListener listener;
  CallOpts opts;
  opts.timeout = std::chrono::seconds(20);
  opts.connect_timeout = std::chrono::milliseconds(200);
  const auto started = std::chrono::steady_clock::now();
  const KitError e = expect_failure(
      chat(config("http://127.0.0.1:" + std::to_string(listener.port())), "s", "u", opts));
  // Loose bound: far below the 20 s total limit, so the connect limit applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(e.code, codes::request_failed);
  EXPECT_EQ(e.service_message, "Timeout was reached");
}

TEST_F(ModelKitChat, FailuresBeforeSendingNeverReachTheServer) {
  HttpServer server(http_reply(200, "OK", R"({"choices":[{"message":{"content":"x"}}]})"));
  const std::string hostport = origin(server).substr(std::string_view("http://").size());
  CallOpts bad_agent = quick();
  bad_agent.user_agent = "Tavrin\r\nX-Injected: 1";
  const struct {
    const char* name;
    LlmConfig config;
    CallOpts opts;
    std::string_view code;
    std::string message;
  } cases[] = {
      {"no key", LlmConfig{origin(server), "", "", false}, quick(), codes::missing_key,
       "未配置 API Key(设置 → AI)"},
      {"no model", LlmConfig{origin(server), kKey, "", true}, quick(), codes::missing_model,
       "未配置模型名(设置 → AI)"},
      {"address without a scheme", config(hostport + "/v1"), quick(), codes::request_failed,
       "AI 请求失败:invalid request address(根因: Unsupported URL scheme)"},
      {"address of another protocol", config("file:///etc"), quick(), codes::request_failed,
       "AI 请求失败:Unsupported protocol(根因: Protocol \"file\" not supported or disabled in "
       "libcurl)"},
      {"line break inside the key",
       LlmConfig{origin(server), kKey + "\r\nX-Injected: 1", "m", false}, quick(),
       codes::request_failed,
       "AI 请求失败:invalid Authorization header value(根因: invalid Authorization header value)"},
      {"line break inside the user agent", config(origin(server)), bad_agent, codes::client_failed,
       "HTTP 客户端初始化失败:invalid User-Agent header value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const KitError e = expect_failure(chat(c.config, "s", "u", c.opts));
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(e.http_status.has_value());
  }
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
