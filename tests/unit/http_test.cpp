// The shared HTTP client against a loopback server: what a reused handle
// sends once the request before it set a method, a body, headers and a password.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/shared_kit/http.hpp"
#include "tests/support/http_server.hpp"

namespace {

using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;

TEST(HttpClient, AReusedHandleSendsNothingOfTheRequestBefore) {
  // A proxy of the environment must not see loopback test traffic.
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  HttpServer server([](const HttpRequest&) { return HttpResponse{200, {}, "answer"}; });
  auto client = http::Client::create();
  ASSERT_TRUE(client.has_value());

  const http::Request full{.method = "PROPPATCH",
                           .url = server.base_url() + "first",
                           .headers = {{"Depth", "0"}},
                           .user_agent = "first-agent",
                           .basic_auth = http::BasicAuth{"alice", "s3cret"},
                           .body = "first body"};
  const auto first = client->perform(full);
  ASSERT_TRUE(first.has_value()) << first.error().reason();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "answer");

  const auto second = client->perform(http::Request{.url = server.base_url() + "second"});
  ASSERT_TRUE(second.has_value()) << second.error().reason();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PROPPATCH");
  EXPECT_EQ(requests[0].body, "first body");
  EXPECT_TRUE(requests[0].has_header("Authorization"));
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/second");
  EXPECT_EQ(requests[1].body, "");
  for (const char* header : {"Authorization", "Depth", "User-Agent", "Content-Length"}) {
    EXPECT_FALSE(requests[1].has_header(header)) << header;
  }
}

}  // namespace
