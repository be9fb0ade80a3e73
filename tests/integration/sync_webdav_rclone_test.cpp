// The WebDAV target and the manager against a real WebDAV server (rclone) on
// 127.0.0.1, checked on the folder the server writes to.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "kit/shared_kit/sync_engine.hpp"
#include "tests/integration/sync_rclone_server.hpp"
#include "tests/unit/sync_test_support.hpp"

namespace sync_engine {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUser = "tavrin";
constexpr const char* kPassword = "dav-pass-7f3a";

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string, so the
// comparisons below fail instead of throwing.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

class RcloneWebDavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.url().empty()) << "rclone did not start:\n" << server.output();
  }

  // Builds a target on the server's address plus `suffix`, so a suffix such as "base dir/" makes
  // every path relative to that folder.
  WebDavTarget target(std::string password = kPassword, std::string suffix = "") {
    auto t = WebDavTarget::create(server.url() + suffix, kUser, std::move(password));
    EXPECT_TRUE(t.has_value());
    return std::move(*t);
  }

  sync_test::ScopedEnv p1{"http_proxy", std::nullopt}, p2{"HTTP_PROXY", std::nullopt},
      p3{"all_proxy", std::nullopt}, p4{"ALL_PROXY", std::nullopt};
  sync_test::RcloneWebDav server{kUser, kPassword};
};

TEST_F(RcloneWebDavTest, ConnectionTestSucceedsWithTheRightPasswordOnly) {
  EXPECT_TRUE(target().test_connection().has_value());
  const auto wrong = target("not-the-password").test_connection();
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().coded(), "sync_auth_failed");
  // An empty password is refused in the same way as a wrong one.
  EXPECT_EQ(target("").test_connection().error().coded(), "sync_auth_failed");
}

TEST_F(RcloneWebDavTest, WrongPasswordStoresNothing) {
  auto t = target("not-the-password");
  // The set of folders already made, which `upload_one` fills; a fresh set makes it create the
  // folders again.
  std::set<std::string> ensured;
  EXPECT_EQ(upload_one(t, {"Tavrin/d/f.json", bytes_of("x")}, ensured).error().coded(),
            "sync_auth_failed");
  // Nothing reaches the disk, not even the day folder, once the server refuses the credentials.
  EXPECT_TRUE(std::filesystem::is_empty(server.root()));
}

TEST_F(RcloneWebDavTest, DayFolderIsMadeAndTheExactBytesArrive) {
  auto t = target();
  std::string content;
  // The bytes cycle through 0 to 250, so every byte value below 251 is sent, and a byte that is
  // lost, added or moved changes the content.
  for (int i = 0; i < 70'000; ++i) content.push_back(static_cast<char>(i % 251));
  const std::string path = remote_path_for("Tavrin", "2026-12-16", "clips-2026-12-16.json");
  std::set<std::string> ensured;
  ASSERT_TRUE(upload_one(t, {path, bytes_of(content)}, ensured).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(server.root() / "Tavrin" / "2026-12-16"));
  EXPECT_EQ(read_file(server.root() / path), content);

  // A later pass finds the folders there (MKCOL answers 405) and replaces the file.
  std::set<std::string> next_pass;
  ASSERT_TRUE(upload_one(t, {path, bytes_of("{\"count\": 0}")}, next_pass).has_value());
  EXPECT_EQ(read_file(server.root() / path), "{\"count\": 0}");
}

TEST_F(RcloneWebDavTest, SpacedAndNonAsciiPathArrivesDecoded) {
  auto t = target("dav-pass-7f3a", "base dir/");
  std::set<std::string> ensured;
  // The base folder itself must exist first: make it through a target on the root.
  ASSERT_TRUE(target().ensure_dir("base dir").has_value());
  // The spaces around the folder name and the trailing slash are trimmed: the file lands under
  // "Meine Ablage". The UTF-8 name and the spaces inside it are stored decoded.
  const std::string path =
      remote_path_for(" Meine Ablage/ ", "2026-12-16", "Notizen \xc3\xa4 \xe5\x89\xaa.json");
  ASSERT_TRUE(upload_one(t, {path, bytes_of("hallo")}, ensured).has_value());
  const auto on_disk = server.root() / "base dir" / "Meine Ablage" / "2026-12-16" /
                       "Notizen \xc3\xa4 \xe5\x89\xaa.json";
  EXPECT_EQ(read_file(on_disk), "hallo");
}

TEST_F(RcloneWebDavTest, ManagerUploadsQueuedDayFilesManuallyAndInTheBackground) {
  auto store = std::make_shared<MemoryCredentialStore>();
  ASSERT_TRUE(store->set_password(kUser, kPassword).has_value());
  auto manager = SyncManager::create(store);
  // The configuration is on, points at the rclone server with the user whose password is in
  // `store`, and uses "Tavrin" as the remote folder.
  const SyncConfigView cfg{true, server.url(), kUser, "Tavrin"};

  ASSERT_TRUE(manager->enqueue(cfg, {"Tavrin/2026-12-15/clips-2026-12-15.json", bytes_of("a")}));
  const SyncOutcome outcome = manager->sync_now(cfg);
  EXPECT_EQ(outcome.uploaded, 1u);
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(read_file(server.root() / "Tavrin/2026-12-15/clips-2026-12-15.json"), "a");

  ASSERT_TRUE(manager->enqueue(cfg, {"Tavrin/2026-12-16/clips-2026-12-16.json", bytes_of("b")}));
  // `kick` uploads on a background thread, so the loop polls `flushing` every 10 ms for up to 30
  // s.
  manager->kick(cfg);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (manager->flushing() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(manager->flushing());
  EXPECT_EQ(read_file(server.root() / "Tavrin/2026-12-16/clips-2026-12-16.json"), "b");
  const auto status = manager->status(cfg);
  EXPECT_EQ(status.phase.kind, SyncPhase::Kind::Idle);
  ASSERT_TRUE(status.last.has_value());
  // The last outcome counts only the background pass, which uploaded the one file queued after the
  // manual sync.
  EXPECT_EQ(status.last->uploaded, 1u);
  EXPECT_TRUE(manager->test_connection(cfg).has_value());
}

}  // namespace
}  // namespace sync_engine
