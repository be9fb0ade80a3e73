// The WebDAV target against a loopback server of the test's own, where exact
// statuses, headers and bodies can be chosen and seen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include <fmt/format.h>

#include "kit/shared_kit/sync_engine.hpp"
#include "tests/support/http_server.hpp"
#include "tests/unit/sync_test_support.hpp"

namespace sync_engine {
namespace {

using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Standard padded base64, used to build the expected Basic Authorization value without relying on
// the code under test. Each full group of 3 bytes packs into 24 bits and gives four 6-bit indices.
// For example, "alice:s3cret" is 12 bytes, so it makes four full groups, 16 characters and no
// padding.
std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Testing i + 2 < size, rather than i < size - 2, keeps the loop right for inputs shorter than
  // three bytes, where size - 2 would wrap around as an unsigned value.
  for (; i + 2 < in.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One leftover byte gives two characters and "==", and two leftover bytes give three characters
  // and "=". For example, "e2e:" is 4 bytes: after the first group at i = 0, i is 3 and i + 1 ==
  // 4, so its encoding is 8 characters ending in "==".
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// Proxies from the environment must not reroute the loopback requests.
class WebDavLoopbackTest : public ::testing::Test {
 protected:
  // Records where the shared log ends before each test, so log_text returns only lines that this
  // test caused. position itself writes a marker and waits for it, so earlier lines are already
  // counted.
  void SetUp() override { log_start = sync_test::LogCapture::get().position(); }
  std::string log_text() { return sync_test::LogCapture::get().settled_text(log_start); }
  std::size_t log_start = 0;

  // Members are built before SetUp and destroyed after TearDown, so each proxy variable, in both
  // lower and upper case, is unset for the whole test and restored afterwards.
  sync_test::ScopedEnv p1{"http_proxy", std::nullopt}, p2{"HTTP_PROXY", std::nullopt},
      p3{"https_proxy", std::nullopt}, p4{"HTTPS_PROXY", std::nullopt},
      p5{"all_proxy", std::nullopt}, p6{"ALL_PROXY", std::nullopt};

  // Builds a target for the server's base URL plus a suffix, so with the default suffix every
  // request lands under /dav/. A failed create is reported as a test failure through EXPECT_TRUE.
  static WebDavTarget target_for(const HttpServer& server, std::string suffix = "dav",
                                 std::string user = "alice", std::string password = "s3cret",
                                 std::chrono::milliseconds timeout = kRequestTimeout) {
    auto target = WebDavTarget::create(server.base_url() + suffix, std::move(user),
                                       std::move(password), timeout);
    EXPECT_TRUE(target.has_value());
    return std::move(*target);
  }

  // Turns the recorded requests into "METHOD target" strings in arrival order, so a test can
  // compare the whole request sequence with one matcher.
  static std::vector<std::string> lines(const HttpServer& server) {
    std::vector<std::string> out;
    for (const HttpRequest& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

// The connection check must be a single PROPFIND with Depth 0 and no body, sent to the folder URL
// with a trailing slash. The expected credentials come from the local base64, not from the target.
TEST_F(WebDavLoopbackTest, ConnectionTestSendsPropfindDepthZeroWithBasicAuth) {
  HttpServer server([](const HttpRequest&) {
    return HttpResponse{
        207, {{"Content-Type", "application/xml"}}, R"(<multistatus xmlns="DAV:"/>)"};
  });
  auto target = target_for(server, "dav");
  ASSERT_TRUE(target.test_connection().has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PROPFIND");
  EXPECT_EQ(requests[0].target, "/dav/");
  EXPECT_EQ(requests[0].header("Depth"), "0");
  EXPECT_EQ(requests[0].header("Authorization"), "Basic " + base64("alice:s3cret"));
  EXPECT_EQ(requests[0].body, "");
}

// Only a multistatus answer in the DAV: namespace shows a WebDAV server; a
// web page or an empty success would take every upload and keep nothing.
TEST_F(WebDavLoopbackTest, ConnectionTestNeedsAMultistatusAnswer) {
  // A namespace-prefixed multistatus behind an XML declaration. It is accepted under status 207,
  // but the same body under status 200 is rejected.
  constexpr std::string_view kPrefixed =
      R"(<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:"><D:response>)"
      R"(<D:href>/dav/</D:href></D:response></D:multistatus>)";
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The cases accept both a prefixed and an unprefixed multistatus. Under 207 they reject an empty
  // body, a near-miss element name and a multistatus in another namespace. They also reject every
  // non-207 success, including a 300 KiB page. The coded error always carries the status that was
  // received.
  const Case cases[] = {
      {207, std::string(kPrefixed), "ok"},
      {207, "<multistatus xmlns='DAV:'>\n<response/></multistatus>", "ok"},
      {207, "", "sync_not_webdav: HTTP 207"},
      {207, "<multistatusx xmlns=\"DAV:\"/>", "sync_not_webdav: HTTP 207"},
      {207, "<D:multistatus xmlns:D=\"urn:other\"/>", "sync_not_webdav: HTTP 207"},
      {200, "<html><body>Sign in</body></html>", "sync_not_webdav: HTTP 200"},
      {200, std::string(kPrefixed), "sync_not_webdav: HTTP 200"},
      {204, "", "sync_not_webdav: HTTP 204"},
      {200, std::string(300 * 1024, 'x'), "sync_not_webdav: HTTP 200"},
  };
  for (const Case& c : cases) {
    // Only the first 60 bytes of the body go into the trace, which keeps the message for the 300
    // KiB case short.
    SCOPED_TRACE(c.body.substr(0, 60));
    // Each case gets a fresh server that captures the case by reference. The server lives for one
    // iteration only.
    HttpServer server([&](const HttpRequest&) {
      return HttpResponse{c.status, {{"Content-Type", "text/xml"}}, c.body};
    });
    auto target = target_for(server);
    const auto result = target.test_connection();
    // Collapses success to "ok", so one comparison checks both the accepted and the rejected
    // outcomes.
    EXPECT_EQ(result ? std::string("ok") : result.error().coded(), c.expected);
  }
}

// Every operation maps statuses the same way. Any 2xx listed is success, 401 and 403 are both an
// authentication failure, and 404 is not found. Everything else, including redirects and 402, is a
// server error that carries the code.
TEST_F(WebDavLoopbackTest, StatusesOfEveryOperation) {
  struct Case {
    int status;
    std::string expected;  // "ok" or the coded error
  };
  const Case cases[] = {
      {200, "ok"},
      {201, "ok"},
      {204, "ok"},
      {207, "ok"},
      {301, "sync_server_error: HTTP 301"},
      {401, "sync_auth_failed"},
      {402, "sync_server_error: HTTP 402"},
      {403, "sync_auth_failed"},
      {404, "sync_not_found"},
      {409, "sync_server_error: HTTP 409"},
      {500, "sync_server_error: HTTP 500"},
      {503, "sync_server_error: HTTP 503"},
  };
  // Success becomes "ok" and failure becomes its coded text, so one table can predict all three
  // operations.
  auto text = [](const SyncResult& r) { return r ? std::string("ok") : r.error().coded(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    HttpServer server([&](const HttpRequest&) { return HttpResponse{c.status, {}, "body"}; });
    auto target = target_for(server);
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    // A 2xx answer of "body" is no multistatus document.
    EXPECT_EQ(text(target.test_connection()),
              c.expected == "ok" ? fmt::format("sync_not_webdav: HTTP {}", c.status) : c.expected);
    // Unlike the connection check, a PUT accepts any listed 2xx regardless of what its body holds.
    EXPECT_EQ(text(target.put_file("f.json", bytes)), c.expected);
    // A single-piece folder sends exactly one MKCOL, so its status alone decides the result.
    EXPECT_EQ(text(target.ensure_dir("one")), c.expected);
  }
}

// A redirect is a server error, whatever it names: the password never goes
// to another place or over another protocol.
TEST_F(WebDavLoopbackTest, RedirectsAreNotFollowed) {
  // A second server that the redirect can name. The final check that it received no request shows
  // the Location was never followed.
  HttpServer elsewhere([](const HttpRequest&) { return HttpResponse{201, {}, ""}; });
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  // The Location points at a plain HTTP server on loopback, at an ftp URL and at a file URL. Each
  // must give the same 307 server error.
  for (const std::string& location :
       {elsewhere.base_url() + "dav/f.json", std::string("ftp://127.0.0.1/f.json"),
        std::string("file:///tmp/f.json")}) {
    SCOPED_TRACE(location);
    HttpServer server([&](const HttpRequest&) {
      return HttpResponse{307, {{"Location", location}}, ""};
    });
    auto target = target_for(server);
    const auto put = target.put_file("f.json", bytes);
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().coded(), "sync_server_error: HTTP 307");
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

// 405 means success only for MKCOL. ensure_dir of "a/b" walks both prefixes and passes, while the
// same status on PUT and PROPFIND is an ordinary server error.
TEST_F(WebDavLoopbackTest, MkcolTakes405AsAnExistingFolderOnly) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{405, {}, ""}; });
  auto target = target_for(server);
  EXPECT_TRUE(target.ensure_dir("a/b").has_value());
  EXPECT_THAT(lines(server), ElementsAre("MKCOL /dav/a", "MKCOL /dav/a/b"));
  const std::vector<std::uint8_t> bytes{'x'};
  EXPECT_EQ(target.put_file("a/b/f", bytes).error(), SyncError::server(405));
  EXPECT_EQ(target.test_connection().error(), SyncError::server(405));
}

// After the first prefix fails, deeper prefixes are not tried, so "a/b/c" produces just one MKCOL
// and returns that 409.
TEST_F(WebDavLoopbackTest, MkcolStopsAtTheFirstFailingPrefix) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{409, {}, ""}; });
  auto target = target_for(server);
  EXPECT_EQ(target.ensure_dir("a/b/c").error(), SyncError::server(409));
  EXPECT_THAT(lines(server), ElementsAre("MKCOL /dav/a"));
}

// Empty pieces from leading, doubled or trailing slashes are dropped, so "" and "///" send nothing
// at all. Pieces are percent-encoded byte by byte: a space becomes %20, and each non-ASCII byte
// gets its own escape in upper-case hex.
TEST_F(WebDavLoopbackTest, MkcolPrefixesIgnoreEmptyPieces) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{201, {}, ""}; });
  auto target = target_for(server);
  ASSERT_TRUE(target.ensure_dir("/Tavrin//2026-12-16/").has_value());
  ASSERT_TRUE(target.ensure_dir("").has_value());
  ASSERT_TRUE(target.ensure_dir("///").has_value());
  ASSERT_TRUE(target.ensure_dir("my notes/\xc3\xa4").has_value());
  EXPECT_THAT(lines(server), ElementsAre("MKCOL /dav/Tavrin", "MKCOL /dav/Tavrin/2026-12-16",
                                         "MKCOL /dav/my%20notes", "MKCOL /dav/my%20notes/%C3%A4"));
}

// With an empty suffix the target is the server root, so the PUT path is the task path itself. The
// body must arrive byte for byte with no Content-Type or Depth header, and an empty body must
// still send Content-Length 0.
TEST_F(WebDavLoopbackTest, PutSendsTheExactBytesWithoutAContentType) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{201, {}, ""}; });
  auto target = target_for(server, "");
  std::vector<std::uint8_t> bytes;
  // i * 7 is reduced modulo 256 by the cast, and because 7 is odd, every byte value appears within
  // each run of 256 bytes, not just text.
  for (int i = 0; i < 300'000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  ASSERT_TRUE(target.put_file("Tavrin/d/clips.json", bytes).has_value());
  const std::vector<std::uint8_t> empty;
  ASSERT_TRUE(target.put_file("empty", empty).has_value());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].target, "/Tavrin/d/clips.json");
  EXPECT_EQ(requests[0].body, std::string(bytes.begin(), bytes.end()));
  EXPECT_FALSE(requests[0].has_header("Content-Type"));
  EXPECT_FALSE(requests[0].has_header("Depth"));
  EXPECT_EQ(requests[0].header("Authorization"), "Basic " + base64("alice:s3cret"));
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_EQ(requests[1].body, "");
}

// An empty password still produces a header; "e2e:" is encoded with its trailing colon.
TEST_F(WebDavLoopbackTest, EmptyPasswordStillSendsBasicAuth) {
  HttpServer server([](const HttpRequest&) {
    return HttpResponse{207, {}, R"(<multistatus xmlns="DAV:"/>)"};
  });
  auto target = target_for(server, "", "e2e", "");
  ASSERT_TRUE(target.test_connection().has_value());
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Basic " + base64("e2e:"));
}

// upload_one runs ensure_dir for the file's parent only when that parent is not yet in the
// caller's set, and then adds it. Only the full parent "Tavrin/d" is stored, and a file at the top
// level needs no MKCOL.
TEST_F(WebDavLoopbackTest, UploadOneMakesEachParentOncePerPass) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{201, {}, ""}; });
  auto target = target_for(server);
  // The set spans one pass. Sharing it across the three uploads is what keeps b.json from
  // repeating the two MKCOLs.
  std::set<std::string> ensured;
  const UploadTask a{"Tavrin/d/a.json", {'a'}}, b{"Tavrin/d/b.json", {'b'}}, top{"top.json", {'t'}};
  ASSERT_TRUE(upload_one(target, a, ensured).has_value());
  ASSERT_TRUE(upload_one(target, b, ensured).has_value());
  ASSERT_TRUE(upload_one(target, top, ensured).has_value());
  EXPECT_THAT(lines(server),
              ElementsAre("MKCOL /dav/Tavrin", "MKCOL /dav/Tavrin/d", "PUT /dav/Tavrin/d/a.json",
                          "PUT /dav/Tavrin/d/b.json", "PUT /dav/top.json"));
  EXPECT_EQ(ensured, (std::set<std::string>{"Tavrin/d"}));
}

// A folder whose MKCOL failed is still recorded in the set. The first upload returns the 409
// without a PUT, and the second skips MKCOL and its PUT succeeds. The failure is logged with the
// folder and the readable error text.
TEST_F(WebDavLoopbackTest, FailedFolderIsNotRetriedWithinThePassButItsPutsAre) {
  HttpServer server([](const HttpRequest& r) {
    return HttpResponse{r.method == "MKCOL" ? 409 : 201, {}, ""};
  });
  auto target = target_for(server);
  std::set<std::string> ensured;
  EXPECT_EQ(upload_one(target, {"x/a.json", {'a'}}, ensured).error(), SyncError::server(409));
  EXPECT_TRUE(upload_one(target, {"x/b.json", {'b'}}, ensured).has_value());
  EXPECT_THAT(lines(server), ElementsAre("MKCOL /dav/x", "PUT /dav/x/b.json"));

  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("sync: ensure_dir failed dir=x error=server error (HTTP 409)"));
}

// remote_path_for keeps the folder's leading slash. The MKCOL walk drops the empty first piece,
// but the PUT path keeps it, which gives a doubled slash after /dav.
TEST_F(WebDavLoopbackTest, FolderWithLeadingSlashKeepsItInThePutOnly) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{201, {}, ""}; });
  auto target = target_for(server);
  std::set<std::string> ensured;
  const UploadTask task{remote_path_for("/Tavrin", "2026-12-16", "c.json"), {'c'}};
  ASSERT_TRUE(upload_one(target, task, ensured).has_value());
  EXPECT_THAT(lines(server), ElementsAre("MKCOL /dav/Tavrin", "MKCOL /dav/Tavrin/2026-12-16",
                                         "PUT /dav//Tavrin/2026-12-16/c.json"));
}

// The 401 body itself echoes a password-like word. The log must name the path and the readable
// error, but contain neither the target's password nor the encoded credentials.
TEST_F(WebDavLoopbackTest, PutFailureIsLoggedWithoutThePassword) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{401, {}, "s3cret"}; });
  auto target = target_for(server, "dav", "alice", "pa55-word-not-logged");
  std::set<std::string> ensured;
  EXPECT_EQ(upload_one(target, {"f.json", {'f'}}, ensured).error(), SyncError::auth_failed());
  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("sync: put_file failed path=f.json error=authentication failed "
                             "(check username/app password)"));
  EXPECT_THAT(log, Not(HasSubstr("pa55-word-not-logged")));
  EXPECT_THAT(log, Not(HasSubstr(base64("alice:pa55-word-not-logged"))));
}

// silent() accepts connections but never answers. With a 300 ms timeout, the check fails as a
// Network error whose detail says it timed out, and only one request reached the server.
TEST_F(WebDavLoopbackTest, ServerThatNeverAnswersIsANetworkError) {
  auto server = HttpServer::silent();
  auto target = target_for(*server, "dav", "alice", "hidden-pw", std::chrono::milliseconds(300));
  const auto result = target.test_connection();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SyncError::Kind::Network);
  EXPECT_THAT(result.error().coded(), HasSubstr("sync_network: "));
  EXPECT_THAT(result.error().detail(), HasSubstr("timed out"));
  EXPECT_THAT(result.error().coded(), Not(HasSubstr("hidden-pw")));
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(WebDavLoopbackTest, RefusedConnectionIsANetworkError) {
  // A port that was just free: bound, then closed, nobody listening.
  std::uint16_t port = 0;
  {
    // Letting the probe go out of scope frees the port it was given, so a connection to that port
    // right afterwards should be refused.
    HttpServer probe([](const HttpRequest&) { return HttpResponse{}; });
    port = probe.port();
  }
  auto target = WebDavTarget::create("http://127.0.0.1:" + std::to_string(port) + "/", "a", "p");
  ASSERT_TRUE(target.has_value());
  const std::vector<std::uint8_t> bytes{1};
  const auto result = target->put_file("x", bytes);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SyncError::Kind::Network);
  // Only a non-empty detail is required, so no particular wording of the refusal is fixed.
  EXPECT_FALSE(result.error().detail().empty());
}

}  // namespace
}  // namespace sync_engine
