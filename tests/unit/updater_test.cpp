// The self-updater against a loopback HTTP server, with a key pair made here:
// which manifests are offers, and which downloads are installed over a copy of
// an executable in a temporary folder and which are refused.
#include "platform/updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/format.h>

#include "tests/support/http_server.hpp"
#include "tests/support/signing_keys.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

namespace {

using platform::updater::DownloadEvent;
using platform::updater::Offer;
using platform::updater::Source;
using platform::updater::Updater;
using test_support::HttpRequest;
using test_support::HttpResponse;
using test_support::HttpServer;
using test_support::TempDir;
using Keys = test_support::SigningKeys;

// Reads the whole file as bytes; a missing file gives an empty string, because the stream simply
// fails.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the data in binary mode, replacing earlier content; the temporary stream is flushed and
// closed at the end of the statement.
void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A server of fixed paths; anything else is 404.
HttpServer::Handler paths(std::map<std::string, HttpResponse> answers) {
  // The map is moved into the handler and looked up by the exact request target, so any other
  // path, including one with a query string, gets 404.
  return [answers = std::move(answers)](const HttpRequest& r) {
    auto it = answers.find(r.target);
    return it == answers.end() ? HttpResponse{404, {}, "missing"} : it->second;
  };
}

// One-build manifest keyed by this machine's platform_key, so the updater finds its own build;
// version and build_json are inserted verbatim, so build_json must already be JSON, and doubled
// braces are fmt's escape for literal braces.
std::string manifest(std::string_view version, std::string_view build_json) {
  return fmt::format(R"({{"version":"{}","notes":"Fixes.\nMore fixes.","pub_date":"2026-12-01",
                          "platforms":{{"{}":{}}}}})",
                     version, platform::updater::platform_key(), build_json);
}

// Points at the loopback server with the test key's public half; https_only is off because the
// test server speaks plain HTTP.
Source loopback(const HttpServer& server, const Keys& keys) {
  return Source{server.base_url(), keys.public_base64(), /*https_only=*/false};
}

TEST(UpdaterVersion, ComparesByNumbersWithPreReleasesBelowTheirRelease) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // A leading "v" and "+build" metadata are ignored, numeric pre-release fields sort below
  // alphanumeric ones, and a pre-release that is a prefix of a longer one sorts first.
  const Case cases[] = {
      {"1.2.3", "1.2.3", 0},
      {"1.2.10", "1.2.9", 1},
      {"1.10.0", "1.9.9", 1},
      {"2.0.0", "10.0.0", -1},
      {"v1.2.3", "1.2.3", 0},
      {"1.2.3+build.7", "1.2.3", 0},
      {"1.2.3-beta", "1.2.3", -1},
      {"1.2.3-beta.2", "1.2.3-beta.10", -1},
      {"1.2.3-alpha", "1.2.3-beta", -1},
      {"1.2.3-1", "1.2.3-alpha", -1},
      {"1.2.3-beta", "1.2.3-beta.1", -1},
      {"1.2.4-rc.1", "1.2.3", 1},
  };
  // Only the sign of compare is tested; for example, "1.2.10" against "1.2.9" must give 1, which
  // shows numeric rather than text order.
  for (const auto& c : cases) {
    auto a = platform::updater::parse_version(c.a);
    auto b = platform::updater::parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int got = platform::updater::compare(*a, *b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  // Refused: too few or too many parts, a leading zero, a non-digit part, an empty pre-release or
  // an empty field within it, and a leading minus.
  for (const char* bad :
       {"", "1.2", "1.2.3.4", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "-1.2.3"})
    EXPECT_FALSE(platform::updater::parse_version(bad)) << bad;
}

TEST(UpdaterCheck, OnlyAHigherVersionIsAnOffer) {
  Keys keys;
  // The build's URL, signature and size are never fetched here; check only copies them into the
  // offer.
  const std::string build = R"({"url":"https://example.invalid/t","signature":"c2ln","size":10})";
  // With 1.4.0 installed, 1.4.0 itself, 1.3.9 and 1.4.0-rc.1 are not offers, while 1.4.1 and
  // 2.0.0-beta.1 are, since a pre-release sorts below only its own release.
  const std::pair<const char*, bool> cases[] = {{"1.4.1", true},
                                                {"2.0.0-beta.1", true},
                                                {"1.4.0", false},
                                                {"1.3.9", false},
                                                {"1.4.0-rc.1", false}};
  for (auto [version, offered] : cases) {
    HttpServer server(
        paths({{"/updates/tavrin/latest.json", {200, {}, manifest(version, build)}}}));
    Updater updater(loopback(server, keys), "1.4.0", "/nonexistent/tavrin_app");
    // The result is an expected holding an optional: the outer one fails on errors, and the inner
    // one is empty when there is nothing newer.
    auto got = updater.check();
    ASSERT_TRUE(got) << version << ": " << got.error();
    EXPECT_EQ(got->has_value(), offered) << version;
    // Every field of the offer comes straight from the manifest, the notes keeping their newline.
    if (*got) {
      EXPECT_EQ((*got)->version, version);
      EXPECT_EQ((*got)->notes, "Fixes.\nMore fixes.");
      EXPECT_EQ((*got)->size, 10u);
      EXPECT_EQ((*got)->url, "https://example.invalid/t");
    }
  }
}

TEST(UpdaterCheck, FailsWithATextThatSaysWhy) {
  Keys keys;
  const std::string good_build = R"({"url":"https://e.invalid/t","signature":"c2ln","size":10})";
  struct Case {
    const char* name;
    HttpResponse answer;
    std::string expected;
  };
  // Each failure yields one fixed text: the HTTP status, a body that is not a JSON object, a
  // version that does not parse, no build under platform_key, and a build without "size".
  const Case cases[] = {
      {"server error", {500, {}, "oops"}, "the update server answered HTTP 500"},
      {"not json",
       {200, {}, "<html>"},
       "the update manifest is not valid: it is not a JSON object"},
      {"bad version",
       {200, {}, manifest("next", good_build)},
       "the update manifest is not valid: \"next\" is not a version number"},
      {"no build here",
       {200, {}, R"({"version":"9.0.0","platforms":{"windows-x86_64":{}}})"},
       fmt::format("the update manifest is not valid: it has no build for {}",
                   platform::updater::platform_key())},
      {"no size",
       {200, {}, manifest("9.0.0", R"({"url":"https://e.invalid/t"})")},
       fmt::format("the update manifest is not valid: the build for {} has no \"size\"",
                   platform::updater::platform_key())},
  };
  for (const auto& c : cases) {
    HttpServer server(paths({{"/updates/tavrin/latest.json", c.answer}}));
    auto got = Updater(loopback(server, keys), "1.0.0", "/nonexistent/x").check();
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.expected) << c.name;
  }
}

TEST(UpdaterCheck, NeedsAConfiguredHttpsSourceAndAsksNoServerOtherwise) {
  Keys keys;
  HttpServer server(paths({}));
  // An empty source and an empty key both read as not configured; a key text that is not a valid
  // key is named as such; with https_only the http address is refused.
  const std::pair<Source, std::string> cases[] = {
      {Source{}, "updates are not configured in this build"},
      {Source{server.base_url(), "", false}, "updates are not configured in this build"},
      {Source{server.base_url(), "bm90IGEga2V5", false}, "the built-in update key is not valid"},
      {Source{server.base_url(), keys.public_base64(), true},
       "the update server address must use https: " + server.base_url()},
  };
  for (const auto& [source, expected] : cases) {
    auto got = Updater(source, "1.0.0", "/nonexistent/x").check();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), expected);
  }
  // Every case fails before any request, so the server never saw a connection.
  EXPECT_EQ(server.connections(), 0u);
}

// A folder with an "installed" program: a copy of a real executable.
struct Installed {
  // The "installed" program is a copy of /bin/true named tavrin_app; its bytes are kept in
  // original so a test can prove it was left untouched.
  TempDir dir;
  std::filesystem::path exe = dir.path() / "tavrin_app";
  std::string original;
  Installed() {
    std::filesystem::copy_file("/bin/true", exe);
    original = read_file(exe);
  }
  // Names in directory order; the tests compare against one name, so any leftover temporary file
  // makes the comparison fail.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    return names;
  }
};

// A shell script that echoes its arguments; once installed and run with "ok", it prints "new build
// ok".
const std::string kNewProgram = "#!/bin/sh\necho \"new build $*\"\n";

TEST(UpdaterInstall, ASignedFileReplacesTheExecutableWhichThenRuns) {
  Keys keys;
  Installed installed;
  HttpServer server(paths({{"/files/tavrin_app", {200, {}, kNewProgram}}}));
  Updater updater(loopback(server, keys), "1.0.0", installed.exe);
  // The offer is built by hand with empty notes fields; the signature covers exactly kNewProgram
  // and the size matches it.
  const Offer offer{
      "1.1.0",           "", "", server.base_url() + "files/tavrin_app", keys.sign(kNewProgram),
      kNewProgram.size()};
  std::vector<DownloadEvent> events;
  auto done =
      updater.download_and_install(offer, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(done) << done.error();

  // The file now holds the new bytes, its mode is 0755 so it can run, and no temporary file is
  // left in the folder.
  EXPECT_EQ(read_file(installed.exe), kNewProgram);
  struct stat st {};
  ASSERT_EQ(::stat(installed.exe.c_str(), &st), 0);
  // 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(installed.entries(), std::vector<std::string>{"tavrin_app"}) << "no file left behind";

  // Started comes first and carries the total size; each later event is Progress, and their
  // lengths must add up to exactly that size.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().length, kNewProgram.size());
  std::uint64_t received = 0;
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    received += events[i].length;
  }
  EXPECT_EQ(received, kNewProgram.size());

  // The installed script runs through popen, pclose is the deleter that waits for it, and its
  // first line of output is read.
  std::unique_ptr<FILE, decltype(&pclose)> run(
      ::popen((installed.exe.string() + " ok").c_str(), "r"), &pclose);
  ASSERT_TRUE(run);
  std::array<char, 64> line{};
  ASSERT_TRUE(std::fgets(line.data(), line.size(), run.get()));
  EXPECT_STREQ(line.data(), "new build ok\n");
}

TEST(UpdaterInstall, RefusesFilesThatAreNotExactlyWhatWasSignedAndKeepsTheExecutable) {
  Keys keys, other;
  const std::string payload = kNewProgram;
  struct Case {
    const char* name;
    HttpResponse answer;
    std::string signature;
    std::uint64_t size;
    std::string expected;
  };
  // The body in "changed after signing" is 9 bytes longer, and its size is declared to match, so
  // the size check passes and only the signature refuses it. In "larger", the signature would
  // match, so the size limit is what refuses it.
  const Case cases[] = {
      {"signed by another key",
       {200, {}, payload},
       other.sign(payload),
       payload.size(),
       "the update is refused: its signature does not match"},
      {"changed after signing",
       {200, {}, payload + "rm -rf ~\n"},
       keys.sign(payload),
       payload.size() + 9,
       "the update is refused: its signature does not match"},
      {"no signature",
       {200, {}, payload},
       "",
       payload.size(),
       "the update is refused: it has no valid signature"},
      {"signature not base64",
       {200, {}, payload},
       "not base64!",
       payload.size(),
       "the update is refused: it has no valid signature"},
      {"truncated",
       {200, {}, payload.substr(0, 10)},
       keys.sign(payload),
       payload.size(),
       fmt::format("the update is refused: the download is incomplete (10 of {} bytes)",
                   payload.size())},
      {"larger than the manifest says",
       {200, {}, payload + payload},
       keys.sign(payload + payload),
       payload.size(),
       fmt::format("the update is refused: the download is larger than the {} bytes the manifest "
                   "names",
                   payload.size())},
      {"missing on the server",
       {404, {}, "not here"},
       keys.sign(payload),
       payload.size(),
       "the update download failed: the server answered HTTP 404"},
  };
  for (const auto& c : cases) {
    // Each case gets a new folder and server, so a partial write from one case cannot affect the
    // next.
    Installed installed;
    HttpServer server(paths({{"/f", c.answer}}));
    Updater updater(loopback(server, keys), "1.0.0", installed.exe);
    auto done = updater.download_and_install(
        Offer{"1.1.0", "", "", server.base_url() + "f", c.signature, c.size}, {});
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.expected) << c.name;
    // The executable keeps its original bytes and is alone in its folder, so a refused download
    // leaves no partial file.
    EXPECT_EQ(read_file(installed.exe), installed.original) << c.name;
    EXPECT_EQ(installed.entries(), std::vector<std::string>{"tavrin_app"}) << c.name;
  }
}

TEST(UpdaterInstall, FollowsRedirectsOnlyWithinTheScheme) {
  Keys keys;
  Installed installed;
  // The relative redirect to /f on the same server is followed, while the redirect to an ftp
  // address is refused.
  HttpServer server(paths({
      {"/moved", {302, {{"Location", "/f"}}, ""}},
      {"/elsewhere", {302, {{"Location", "ftp://127.0.0.1/f"}}, ""}},
      {"/f", {200, {}, kNewProgram}},
  }));
  Updater updater(loopback(server, keys), "1.0.0", installed.exe);
  auto offer = [&](const char* path) {
    return Offer{"1.1.0",           "", "", server.base_url() + path, keys.sign(kNewProgram),
                 kNewProgram.size()};
  };
  // The refused download comes first and leaves the executable unchanged; the same updater then
  // succeeds through the relative redirect.
  auto refused = updater.download_and_install(offer("elsewhere"), {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("the update download failed: ")) << refused.error();
  EXPECT_EQ(read_file(installed.exe), installed.original);

  auto done = updater.download_and_install(offer("moved"), {});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(installed.exe), kNewProgram);
}

TEST(UpdaterInstall, HttpsOnlySourceRefusesAPlainDownloadAddress) {
  Keys keys;
  Installed installed;
  HttpServer server(paths({{"/f", {200, {}, kNewProgram}}}));
  // The source is https_only, so the offer's plain http address on the loopback server is refused
  // by its scheme alone, and no connection is made.
  Updater updater(Source{"https://updates.invalid", keys.public_base64(), true}, "1.0.0",
                  installed.exe);
  auto done = updater.download_and_install(
      Offer{"1.1.0", "", "", server.base_url() + "f", keys.sign(kNewProgram), kNewProgram.size()},
      {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the update's address must use https: " + server.base_url() + "f");
  EXPECT_EQ(server.connections(), 0u);
}

// A copy its user cannot write says so before it asks the server for anything:
// neither the check nor the download reaches the server.
TEST(UpdaterInstall, UnwritableFolderFailsWithItsTextBeforeFetching) {
  Keys keys;
  Installed installed;
  // build is filled in after the server starts because it needs the base URL; the handler captures
  // it by reference and so reads the final value per request.
  std::string build;
  HttpServer server([&](const HttpRequest& r) {
    if (r.target == "/updates/tavrin/latest.json")
      return HttpResponse{200, {}, manifest("1.1.0", build)};
    return r.target == "/f" ? HttpResponse{200, {}, kNewProgram} : HttpResponse{404, {}, ""};
  });
  build = fmt::format(R"({{"url":"{}f","signature":"{}","size":{}}})", server.base_url(),
                      keys.sign(kNewProgram), kNewProgram.size());
  // The folder is made read-only, and the calls run as an unprivileged user, whom that mode binds.
  ASSERT_EQ(::chmod(installed.dir.path().c_str(), 0555), 0);
  Updater updater(loopback(server, keys), "1.0.0", installed.exe);
  const Offer offer{"1.1.0",           "", "", server.base_url() + "f", keys.sign(kNewProgram),
                    kNewProgram.size()};
  // Both calls run under the other user, and their results are joined into one text so that both
  // can be compared at once.
  auto texts = test_support::as_unprivileged_user([&] {
    auto found = updater.check();
    auto done = updater.download_and_install(offer, {});
    return (found ? std::string("offered") : found.error()) + "\n" +
           (done ? std::string("installed") : done.error());
  });
  ::chmod(installed.dir.path().c_str(), 0700);
  ASSERT_TRUE(texts);
  const auto text = fmt::format(
      "cannot install the update: the folder {} is not writable (the program may have been "
      "installed by a package manager)",
      installed.dir.path().string());
  // The same text twice: check refuses as well as the download, and zero connections shows that
  // neither reached the server.
  EXPECT_EQ(*texts, text + "\n" + text);
  EXPECT_EQ(read_file(installed.exe), installed.original);
  EXPECT_EQ(server.connections(), 0u);
}

TEST(UpdaterRelaunch, ReplacesTheProcessWithTheSamePathAndArguments) {
  TempDir dir;
  const auto program = dir.path() / "program";
  const auto seen = dir.path() / "seen";
  // The script writes $0 and then each argument, each followed by "|", to the seen file, so an
  // argument containing a space stays one field.
  write_file(program, fmt::format("#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '{}'\n", seen.string()));
  ::chmod(program.c_str(), 0755);
  // relaunch replaces the process, so it runs in a forked child; if it ever returns, _exit(3)
  // makes the exit-status check fail.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::updater::relaunch({program, {program.string(), "two words", "--flag"}});
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit status 0 can only come from the script, which shows the exec took place.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(seen), program.string() + "|two words|--flag|");

  // For a missing program, relaunch returns a text holding the system's error message instead of
  // replacing the process.
  EXPECT_EQ(
      platform::updater::relaunch({dir.path() / "missing", {"missing"}}),
      fmt::format("cannot start {}: No such file or directory", (dir.path() / "missing").string()));

  // current_launch's executable must match the /proc/self/exe link, and its argument list is not
  // empty.
  auto launch = platform::updater::current_launch();
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_EQ(launch->executable, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_FALSE(launch->args.empty());
}

}  // namespace
