// Failure texts, configuration checks, paths, JSON forms and the in-memory
// password store of the sync engine.

#include "kit/shared_kit/sync_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "kit/shared_kit/sync_outbox.hpp"
#include "tests/unit/sync_test_support.hpp"

namespace sync_engine {
namespace {

using sync_test::ScopedEnv;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each kind has a coded text for the pages and a display text for people; kinds with a detail add
// it after ": " in the coded form, and a server status is shown as given, up to 65535.
TEST(SyncErrorTest, CodedAndDisplayTextsOfEveryKind) {
  struct Case {
    SyncError error;
    const char* coded;
    const char* display;
  };
  const Case cases[] = {
      {SyncError::not_configured(), "sync_not_configured",
       "sync not configured (server/username/password missing)"},
      {SyncError::invalid_url("bad host"), "sync_invalid_url: bad host",
       "invalid server url: bad host"},
      {SyncError::auth_failed(), "sync_auth_failed",
       "authentication failed (check username/app password)"},
      {SyncError::not_found(), "sync_not_found", "remote path not found"},
      {SyncError::network("timed out"), "sync_network: timed out", "network error: timed out"},
      {SyncError::server(500), "sync_server_error: HTTP 500", "server error (HTTP 500)"},
      {SyncError::server(65535), "sync_server_error: HTTP 65535", "server error (HTTP 65535)"},
      {SyncError::io("keyring is locked"), "sync_io: keyring is locked",
       "io error: keyring is locked"},
      {SyncError::not_webdav(200), "sync_not_webdav: HTTP 200",
       "not a WebDAV server (HTTP 200 without a multistatus answer)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.coded(), c.coded);
    EXPECT_EQ(c.error.display(), c.display);
  }
}

// An enabled configuration with the default folder, so only the address and the user vary.
SyncConfigView config(std::string url, std::string user = "alice") {
  return SyncConfigView{true, std::move(url), std::move(user), "Tavrin"};
}

// Leading and trailing spaces and C0 controls are dropped before parsing, but other white space
// such as U+00A0 is not, so that address fails to parse; a scheme is compared ignoring case and
// reported in lower case.
TEST(ValidateConfigTest, AddressAndUserNameRules) {
  struct Case {
    std::string url;
    std::string user;
    std::optional<SyncError::Kind> kind;  // nullopt: accepted
    std::string detail_prefix;
  };
  // A scheme must start with a letter, so 1nas:5005 fails to parse, while nas.local:5005 reads
  // nas.local as its scheme.
  const Case cases[] = {
      {"", "alice", SyncError::Kind::InvalidUrl, "server url is empty"},
      {"   ", "alice", SyncError::Kind::InvalidUrl, "parse failed: "},
      {"example.com/dav", "alice", SyncError::Kind::InvalidUrl, "parse failed: "},
      {"\u00a0https://example.com/", "alice", SyncError::Kind::InvalidUrl, "parse failed: "},
      {"http://", "alice", SyncError::Kind::InvalidUrl, "parse failed: "},
      {"ftp://example.com/", "alice", SyncError::Kind::InvalidUrl,
       "scheme must be http/https, got ftp"},
      {"FTP://example.com/", "alice", SyncError::Kind::InvalidUrl,
       "scheme must be http/https, got ftp"},
      {"gopher://example.com/", "alice", SyncError::Kind::InvalidUrl,
       "scheme must be http/https, got gopher"},
      // Host and port without a scheme read as a scheme of their own.
      {"nas.local:5005", "alice", SyncError::Kind::InvalidUrl,
       "scheme must be http/https, got nas.local"},
      {"localhost:8080", "alice", SyncError::Kind::InvalidUrl,
       "scheme must be http/https, got localhost"},
      {"mailto:x@y", "alice", SyncError::Kind::InvalidUrl, "scheme must be http/https, got mailto"},
      {"1nas:5005", "alice", SyncError::Kind::InvalidUrl, "parse failed: "},
      {"http://example.com/dav", "   ", SyncError::Kind::NotConfigured, ""},
      {"http://example.com/dav", "\u3000\t", SyncError::Kind::NotConfigured, ""},
      // An invalid address is reported before a missing user name.
      {"", "", SyncError::Kind::InvalidUrl, "server url is empty"},
      {"http://example.com/dav", "alice", std::nullopt, ""},
      {"HTTPS://Example.com/remote.php/dav/files/alice/", "alice", std::nullopt, ""},
      {" \t\n https://example.com/ \r\n", "alice", std::nullopt, ""},
      {"http://127.0.0.1:8080", "bob", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case that produced it.
    SCOPED_TRACE("url=[" + c.url + "] user=[" + c.user + "]");
    const auto result = validate_config(config(c.url, c.user));
    if (!c.kind) {
      EXPECT_TRUE(result.has_value()) << result.error().coded();
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), *c.kind);
    // Only the start of the detail is checked, since a parse failure ends in the parser's own
    // message.
    EXPECT_THAT(result.error().detail(), StartsWith(c.detail_prefix));
  }
}

// validate_config checks the address and user whatever the enabled flag holds.
TEST(ValidateConfigTest, IgnoresTheEnabledFlag) {
  SyncConfigView off = config("ftp://x/");
  off.enabled = false;
  EXPECT_EQ(validate_config(off).error().kind(), SyncError::Kind::InvalidUrl);
  off.server_url = "http://x/";
  EXPECT_TRUE(validate_config(off).has_value());
}

// base_url is the trimmed address with exactly one trailing slash, and url_for("") gives that base
// unchanged.
TEST(WebDavTargetTest, BaseAddressIsTrimmedAndEndsInOneSlash) {
  const std::pair<const char*, const char*> cases[] = {
      {"  http://example.com/dav  ", "http://example.com/dav/"},
      {"http://example.com/dav/", "http://example.com/dav/"},
      {"http://example.com", "http://example.com/"},
      // Only C0 controls and spaces are dropped before parsing; other white
      // space at the end is part of the path there, yet trimmed off the base.
      {"https://example.com/a\u2003", "https://example.com/a/"},
  };
  for (const auto& [input, base] : cases) {
    auto target = WebDavTarget::create(input, "alice", "secret");
    ASSERT_TRUE(target.has_value()) << input;
    EXPECT_EQ(target->base_url(), base);
    EXPECT_EQ(target->url_for(""), base);
  }
}

// Creation gives the same invalid_url errors as validate_config, and accepts an empty user and
// password.
TEST(WebDavTargetTest, CreationChecksTheAddressLikeTheConfiguration) {
  EXPECT_EQ(WebDavTarget::create("", "a", "p").error(),
            SyncError::invalid_url("server url is empty"));
  EXPECT_EQ(WebDavTarget::create("ftp://h/", "a", "p").error(),
            SyncError::invalid_url("scheme must be http/https, got ftp"));
  EXPECT_THAT(WebDavTarget::create("no scheme", "a", "p").error().detail(),
              StartsWith("parse failed: "));
  // The user name is not the target's concern.
  EXPECT_TRUE(WebDavTarget::create("http://h/", "", "").has_value());
}

// url_for percent-encodes every byte except letters, digits, - . _ ~ and the slash, in upper-case
// hex; slashes, including leading and doubled ones, pass through, and a % in the input becomes
// %25.
TEST(WebDavTargetTest, UrlForEncodesAllButTheUnreservedSet) {
  auto target = WebDavTarget::create("http://h/dav/", "a", "p");
  ASSERT_TRUE(target.has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"Tavrin/2026-12-16/clips-2026-12-16.json", "Tavrin/2026-12-16/clips-2026-12-16.json"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"my notes/file 1.json", "my%20notes/file%201.json"},
      {"Zwischenablage/\xc3\xa4", "Zwischenablage/%C3%A4"},
      {"\xe5\x89\xaa", "%E5%89%AA"},
      {"%20?#&+=:@!", "%2520%3F%23%26%2B%3D%3A%40%21"},
      {"/lead//double/", "/lead//double/"},
  };
  for (const auto& [path, encoded] : cases)
    EXPECT_EQ(target->url_for(path), std::string("http://h/dav/") + encoded) << path;
}

// remote_path_for trims blanks and trailing slashes from the folder and subfolder, drops a folder
// left empty, keeps a leading slash, and uses the file name unchanged.
TEST(RemotePathForTest, FolderAndSubFolderAreCleaned) {
  struct Case {
    const char* folder;
    const char* sub;
    const char* file;
    const char* path;
  };
  const Case cases[] = {
      {"Tavrin", "2026-12-16", "clips-2026-12-16.json", "Tavrin/2026-12-16/clips-2026-12-16.json"},
      {"  Tavrin//  ", " 2026-12-16/ ", "f.json", "Tavrin/2026-12-16/f.json"},
      {"a/b/", "d", "f", "a/b/d/f"},
      {"   ", "d", "f", "d/f"},
      {"", "d", "f", "d/f"},
      {"/", "d", "f", "d/f"},
      {"///", "d", "f", "d/f"},
      {"/Tavrin", "d", "f", "/Tavrin/d/f"},
      {"x", "d", " f ", "x/d/ f "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(remote_path_for(c.folder, c.sub, c.file), c.path)
        << c.folder << "|" << c.sub << "|" << c.file;
}

// Failures 1 to 4 wait 1, 5, 30 and 120 seconds before the next try; the fifth gives nullopt,
// meaning no further try.
TEST(RetryDelayTest, ScheduleThenGivenUpAtTheFifthFailure) {
  using std::chrono::seconds;
  EXPECT_EQ(retry_delay(1), seconds(1));
  EXPECT_EQ(retry_delay(2), seconds(5));
  EXPECT_EQ(retry_delay(3), seconds(30));
  EXPECT_EQ(retry_delay(4), seconds(120));
  EXPECT_EQ(retry_delay(5), std::nullopt);
}

// ---------------------------------------------------------------------------
// JSON forms

TEST(SyncJsonTest, ConfigWrittenWithKeysInOrder) {
  const SyncConfigView c{true, "https://h/", "alice", "Tavrin"};
  // The expected text fixes the key order enabled, serverUrl, username, remoteDir, which is not
  // alphabetical.
  EXPECT_EQ(to_json(c).dump(),
            R"({"enabled":true,"serverUrl":"https://h/","username":"alice","remoteDir":"Tavrin"})");
}

// An object may list its keys in any order and carry extra keys; an array gives the four fields by
// position.
TEST(SyncJsonTest, ConfigReadFromObjectOrArray) {
  const SyncConfigView expected{true, "https://h/", "alice", "Tavrin"};
  auto from_object = config_from_json(nlohmann::json::parse(
      R"({"remoteDir":"Tavrin","username":"alice","serverUrl":"https://h/","enabled":true,"extra":1})"));
  ASSERT_TRUE(from_object.has_value()) << from_object.error();
  EXPECT_EQ(*from_object, expected);
  auto from_array =
      config_from_json(nlohmann::json::parse(R"([true,"https://h/","alice","Tavrin"])"));
  ASSERT_TRUE(from_array.has_value()) << from_array.error();
  EXPECT_EQ(*from_array, expected);
}

// A failure names the missing field, the wrong type with its value, or the wrong length; five
// elements report too many rather than a length mismatch.
TEST(SyncJsonTest, ConfigReadingFailuresNameTheProblem) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"enabled":true,"serverUrl":"u","username":"n"})", "missing field `remoteDir`"},
      {R"({})", "missing field `enabled`"},
      {R"({"enabled":"yes","serverUrl":"u","username":"n","remoteDir":"d"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"enabled":true,"serverUrl":5,"username":"n","remoteDir":"d"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"enabled":true,"serverUrl":"u","username":null,"remoteDir":"d"})",
       "invalid type: null, expected a string"},
      {R"([true,"u","n"])", "invalid length 3, expected struct SyncConfigView with 4 elements"},
      {R"([])", "invalid length 0, expected struct SyncConfigView with 4 elements"},
      {R"([true,"u","n","d","e"])", "invalid length 5, expected fewer elements in array"},
      {R"([1,"u","n","d"])", "invalid type: integer `1`, expected a boolean"},
      {R"("config")", R"(invalid type: string "config", expected struct SyncConfigView)"},
      {R"(null)", "invalid type: null, expected struct SyncConfigView"},
      {R"(true)", "invalid type: boolean `true`, expected struct SyncConfigView"},
  };
  for (const auto& [text, message] : cases) {
    auto result = config_from_json(nlohmann::json::parse(text));
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error(), message) << text;
  }
}

// An outcome without an error writes error as null rather than leaving the key out, and only the
// syncing phase carries a pending count.
TEST(SyncJsonTest, OutcomeAndPhaseForms) {
  EXPECT_EQ(
      to_json(SyncOutcome{2, 0, 1, "sync_auth_failed", "2026-12-16 09:30:00"}).dump(),
      R"({"uploaded":2,"skipped":0,"failed":1,"error":"sync_auth_failed","finishedAt":"2026-12-16 09:30:00"})");
  EXPECT_EQ(
      to_json(SyncOutcome{0, 0, 0, std::nullopt, "2026-12-16 09:30:00"}).dump(),
      R"({"uploaded":0,"skipped":0,"failed":0,"error":null,"finishedAt":"2026-12-16 09:30:00"})");
  const std::pair<SyncPhase, const char*> phases[] = {
      {{SyncPhase::Kind::Disabled, 0}, R"({"phase":"disabled"})"},
      {{SyncPhase::Kind::NotConfigured, 0}, R"({"phase":"notConfigured"})"},
      {{SyncPhase::Kind::Idle, 0}, R"({"phase":"idle"})"},
      {{SyncPhase::Kind::Syncing, 3}, R"({"phase":"syncing","pending":3})"},
  };
  for (const auto& [phase, text] : phases) EXPECT_EQ(to_json(phase).dump(), text);
}

TEST(SyncOutboxTest, NowStampIsLocalSecondsWithoutZone) {
  // Only the shape is checked, because the stamp depends on the clock and zone.
  const std::string stamp = sync_outbox::now_stamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
      << stamp;
}

// ---------------------------------------------------------------------------
// Password stores

TEST(MemoryCredentialStoreTest, SetGetReplaceDelete) {
  // Names are exact keys: a second set replaces the first, an empty password is kept as empty
  // rather than absent, and Alice is not alice.
  MemoryCredentialStore store;
  EXPECT_EQ(store.get_password("alice").value(), std::nullopt);
  EXPECT_TRUE(store.delete_password("alice").has_value());
  ASSERT_TRUE(store.set_password("alice", "one").has_value());
  ASSERT_TRUE(store.set_password("alice", "two").has_value());
  ASSERT_TRUE(store.set_password("bob", "").has_value());
  EXPECT_EQ(store.get_password("alice").value(), "two");
  EXPECT_EQ(store.get_password("bob").value(), "");
  EXPECT_EQ(store.get_password("Alice").value(), std::nullopt);
  ASSERT_TRUE(store.delete_password("alice").has_value());
  EXPECT_EQ(store.get_password("alice").value(), std::nullopt);
  EXPECT_EQ(store.get_password("bob").value(), "");
}

// from_env stores SYNC_MEMORY_PASSWORD under SYNC_USERNAME, or under e2e when the user name is
// unset or empty; with no password nothing is stored, while an empty password is still stored.
TEST(MemoryCredentialStoreTest, SeededFromTheEnvironment) {
  struct Case {
    std::optional<std::string> password;
    std::optional<std::string> username;
    std::map<std::string, std::optional<std::string>> expect;
  };
  const Case cases[] = {
      {std::nullopt, "alice", {{"alice", std::nullopt}, {"e2e", std::nullopt}}},
      {"pw", std::nullopt, {{"e2e", "pw"}}},
      {"pw", "", {{"e2e", "pw"}, {"", std::nullopt}}},
      {"pw", "alice", {{"alice", "pw"}, {"e2e", std::nullopt}}},
      {"", "alice", {{"alice", ""}}},
  };
  for (const Case& c : cases) {
    // Both variables are scoped per case, so each from_env sees only that case's values.
    ScopedEnv pw("SYNC_MEMORY_PASSWORD", c.password);
    ScopedEnv user("SYNC_USERNAME", c.username);
    auto store = MemoryCredentialStore::from_env();
    for (const auto& [name, value] : c.expect)
      EXPECT_EQ(store->get_password(name).value(), value)
          << "user " << name << " password " << c.password.value_or("<unset>");
  }
}

}  // namespace
}  // namespace sync_engine
