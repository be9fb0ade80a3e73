// The real tavrin_app in a private X session, started and stopped like a
// user's program, with sync on against loopback servers: the day file of the
// previous date, whose upload failed (a 500, then a dropped connection),
// reaches the server after restarts, with the entry of the date's last minute.
#include <signal.h>
#include <stdlib.h>

#include <string>

#include <nlohmann/json.hpp>

#include "src/lib.hpp"
#include "src/sync_commands.hpp"
#include "tests/integration/sync_rclone_server.hpp"
#include "tests/support/http_server.hpp"

// Last: it brings Xlib, whose macros would break the headers above.
#include "tests/integration/app_process_support.hpp"

namespace app_process_test {
namespace {

constexpr const char* kUser = "tavrin-days";
const std::string kPassword = "Days-Secret-71c0e2";

std::optional<std::string> setting(const std::string& key) {
  auto conn = db::open(data_dir());
  if (!conn) return std::nullopt;
  return db::get_setting_str(*conn, key);
}

void set_setting(const std::string& key, const std::string& value) {
  auto conn = db::open(data_dir());
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(db::set_setting(*conn, key, value).has_value());
}

// The program runs from the constructor to the destructor, stopped by its
// process id as the session ends it.
class RunningApp {
 public:
  RunningApp() : pid_(spawn({TAVRIN_APP_PATH})) {}
  ~RunningApp() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(pid_, 10s)) {
      ::kill(pid_, SIGKILL);
      wait_exit(pid_, 10s);
    }
  }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_;
};

TEST(AppProcessSync, ThePreviousDaysLastEntryReachesTheServerAfterFailuresAndRestarts) {
  // The password in the program's own memory store, as end-to-end runs set it.
  ::setenv("E2E", "1", 1);
  ::setenv("SYNC_USERNAME", kUser, 1);
  ::setenv("SYNC_MEMORY_PASSWORD", kPassword.c_str(), 1);

  const auto now = std::chrono::system_clock::now();
  const auto today = sync_commands::local_day(now).value();
  const auto previous = sync_commands::local_day(now, 1).value();
  const std::string path = "Tavrin/" + previous.date + "/clips-" + previous.date + ".json";
  {
    auto conn = db::open(data_dir());
    ASSERT_TRUE(conn.has_value());
    auto stmt = conn->prepare(
        "INSERT INTO clips (type, text, source_app, created_at) VALUES ('text', ?1, 'Editor', ?2)");
    ASSERT_TRUE(stmt && stmt->bind(1, std::string_view("copied at 23:59")) &&
                stmt->bind(2, today.start_ms - 60'000) && stmt->execute());
  }
  set_setting("sync_enabled", "true");
  set_setting("sync_username", kUser);
  set_setting("sync_remote_dir", "Tavrin");

  const auto retried_since = [](std::size_t from, const std::string& remote_path) {
    const std::string log = logs();
    return log.size() > from && log.find("sync: task scheduled for retry path=" + remote_path,
                                         from) != std::string::npos;
  };
  // Each run queues the day files one period after the start.
  const auto limit = lib::kDayPayloadPeriod + 60s;

  test_support::HttpServer failing([](const test_support::HttpRequest&) {
    return test_support::HttpResponse{500, {}, "broken"};
  });
  test_support::HttpServer dropping("", test_support::ReplyTiming::on_connect);
  for (const std::string& url : {failing.base_url(), dropping.base_url()}) {
    SCOPED_TRACE(url);
    set_setting("sync_server_url", url);
    const std::size_t from = logs().size();
    RunningApp app;
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(eventually([&] { return retried_since(from, path); }, limit)) << logs();
    EXPECT_EQ(setting(std::string(sync_commands::kClosedDaySetting)), std::nullopt)
        << "the previous day counted as done before its file was on the server";
  }
  EXPECT_FALSE(failing.requests().empty());
  EXPECT_GT(dropping.connections(), 0u);

  sync_test::RcloneWebDav server{kUser, kPassword};
  ASSERT_FALSE(server.url().empty()) << server.output();
  set_setting("sync_server_url", server.url());
  RunningApp app;
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually(
      [&] { return setting(std::string(sync_commands::kClosedDaySetting)) == previous.date; },
      limit))
      << logs();
  const auto doc = nlohmann::json::parse(read_file(server.root() / path), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << read_file(server.root() / path);
  ASSERT_EQ(doc["count"], 1);
  EXPECT_EQ(doc["clips"][0]["text"], "copied at 23:59");
}

}  // namespace
}  // namespace app_process_test
