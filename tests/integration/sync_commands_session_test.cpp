// The sync commands and the day file against a real WebDAV server (rclone on
// 127.0.0.1), with the password in the session's gnome-keyring, checked on
// the folder the server writes to.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/fake/fake_app.hpp"
#include "platform/secret/libsecret_store.hpp"
#include "platform/services.hpp"
#include "src/db.hpp"
#include "src/lib.hpp"
#include "src/sync_commands.hpp"
#include "src/sync_credentials.hpp"
#include "tests/integration/sync_rclone_server.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/sync_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using sync_commands::SyncConfigView;
using sync_commands::SyncStateHolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// These are the credentials the rclone server is started with. kPassword is also searched for in
// every output to prove it never leaks.
constexpr const char* kUser = "tavrin-user";
const std::string kPassword = "Dav-Secret-58b1e0";

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Everything in the regular files under `dir`.
std::string read_tree(const std::filesystem::path& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
    if (entry.is_regular_file()) all += read_file(entry.path());
  return all;
}

// Returns each clip's text in file order. nlohmann::json::parse throws on text that is not valid
// JSON, which is why the last test waits until the file parses.
std::vector<std::string> texts_in(const std::string& file) {
  std::vector<std::string> texts;
  const auto doc = nlohmann::json::parse(file);
  for (const auto& clip : doc["clips"]) texts.push_back(clip["text"].get<std::string>());
  return texts;
}

class SyncSession : public ::testing::Test {
 protected:
  // LogCapture is created before any other step, so the positions taken later cover every log line
  // of the process. Only the secret store is installed, backed by the session's keyring.
  static void SetUpTestSuite() {
    (void)sync_test::LogCapture::get();  // the process's log, before anything writes
    platform::install({.secret_store = platform::secret::make_libsecret_store()});
  }

  void SetUp() override {
    // The server member is started by construction, before SetUp runs; an empty url means rclone
    // failed to start.
    ASSERT_FALSE(server.url().empty()) << "rclone did not start:\n" << server.output();
    app->data_dir = data.path() / "com.tavrin.app";
    // A fresh SyncStateHolder for each test means no queue or last-pass result is carried over
    // between tests.
    state = std::make_shared<SyncStateHolder>(
        sync_engine::SyncManager::create(sync_credentials::credential_store_from_env()));
  }

  // Writes the row directly with an explicit created_at, so tests can place entries exactly on day
  // boundaries.
  void add_clip(std::string_view text, std::int64_t created_at) {
    auto conn = db::open(*app->data_dir);
    ASSERT_TRUE(conn.has_value());
    auto stmt = conn->prepare(
        "INSERT INTO clips (type, text, source_app, created_at) VALUES ('text', ?1, 'Editor', ?2)");
    // The && chain skips the later binds and the execute once any step fails.
    ASSERT_TRUE(stmt && stmt->bind(1, text) && stmt->bind(2, created_at) && stmt->execute());
  }

  // Sync on for this server with the password stored through the command.
  void configure(const std::string& password = kPassword) {
    // The fourth value matches the folder that day_path puts first, so the tests know where the
    // server writes the day files.
    ASSERT_TRUE(sync_commands::sync_save_config(*app, {true, server.url(), kUser, "Tavrin"}));
    ASSERT_TRUE(sync_commands::sync_set_password(*app, password));
  }

  // Every reply passes through here, so the password tests can search all answers at once.
  std::string answer(const nlohmann::ordered_json& json) {
    answers += json.dump();
    return json.dump();
  }

  void wait_flush() {
    // Waits at most 3000 × 10 ms = 30 s for the flush thread, and returns silently if it is still
    // busy then.
    for (int i = 0; i < 3000 && state->manager->flushing(); ++i) std::this_thread::sleep_for(10ms);
  }

  // Waits for `done`, long past the retries' own delays; false when it never came.
  static bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 90s) {
    return tavrin_test::eventually(done, limit);
  }
  static bool logged_since(std::size_t from, std::string_view line) {
    return sync_test::LogCapture::get().settled_text(from).find(line) != std::string::npos;
  }

  // value() throws if local_day cannot work out the day.
  static std::string today() {
    return sync_commands::local_day(std::chrono::system_clock::now()).value().date;
  }
  static std::string day_path(const std::string& date) {
    // Gives the path "Tavrin/<date>/clips-<date>.json" relative to the server root.
    return "Tavrin/" + date + "/clips-" + date + ".json";
  }

  // These members hold E2E, SYNC_KEYRING_SERVICE and the four proxy variables at nullopt for each
  // test. No proxy from the environment then stands between the client and the servers on
  // 127.0.0.1.
  sync_test::ScopedEnv e2e{"E2E", std::nullopt}, service{"SYNC_KEYRING_SERVICE", std::nullopt},
      p1{"http_proxy", std::nullopt}, p2{"HTTP_PROXY", std::nullopt}, p3{"all_proxy", std::nullopt},
      p4{"ALL_PROXY", std::nullopt};
  test_support::TempDir data;
  std::shared_ptr<platform::fake::FakeApp> app = std::make_shared<platform::fake::FakeApp>();
  sync_test::RcloneWebDav server{kUser, kPassword};
  std::shared_ptr<SyncStateHolder> state;
  std::string answers;
};

TEST_F(SyncSession, StatusPhasesFollowTheSettingsAndThePassword) {
  // Routed through answer(), so every status reply is also checked for the password.
  const auto status = [&] {
    return nlohmann::ordered_json::parse(
        answer(sync_commands::to_json(sync_commands::sync_status(*app, *state))));
  };
  EXPECT_EQ(status()["phase"]["phase"], "disabled");
  ASSERT_TRUE(sync_commands::sync_save_config(*app, {true, server.url(), kUser, "Tavrin"}));
  // Sync is switched on but the password is empty, which must give notConfigured rather than idle.
  ASSERT_TRUE(sync_commands::sync_set_password(*app, ""));
  EXPECT_EQ(status()["phase"]["phase"], "notConfigured");
  EXPECT_EQ(status()["hasPassword"], false);

  ASSERT_TRUE(sync_commands::sync_set_password(*app, kPassword));
  const auto idle = status();
  EXPECT_EQ(idle["phase"]["phase"], "idle");
  EXPECT_EQ(idle["hasPassword"], true);
  // Before any pass has run, the status has no "last" key at all.
  EXPECT_FALSE(idle.contains("last")) << "no pass yet";

  ASSERT_TRUE(sync_commands::sync_set_enabled(*app, *state, false));
  EXPECT_EQ(status()["phase"]["phase"], "disabled");
  EXPECT_EQ(answers.find(kPassword), std::string::npos);
}

TEST_F(SyncSession, SyncNowUploadsExactlyTheEntriesOfEachDay) {
  const auto today_start = sync_commands::local_day(std::chrono::system_clock::now()).value();
  const auto yesterday = sync_commands::local_day(std::chrono::system_clock::now(), 1).value();
  // The rows sit 1 ms on either side of the day boundaries. One at yesterday's start − 1 belongs
  // to the day before yesterday and must appear in neither file; today's start_ms itself counts as
  // today.
  add_clip("the day before", yesterday.start_ms - 1);
  add_clip("yesterday evening", today_start.start_ms - 1);
  add_clip("today first", today_start.start_ms);
  add_clip("today second", db::now_ms());
  // The config is saved with sync off, and sync_set_enabled then switches it on through the state
  // holder.
  ASSERT_TRUE(sync_commands::sync_save_config(*app, {false, server.url(), kUser, "Tavrin"}));
  ASSERT_TRUE(sync_commands::sync_set_password(*app, kPassword));
  ASSERT_TRUE(sync_commands::sync_set_enabled(*app, *state, true));

  const auto outcome = sync_commands::sync_now(*app, *state);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  answer(sync_engine::to_json(*outcome));
  EXPECT_EQ(outcome->error, std::nullopt);
  // The manual pass may have handed some uploads to the flush thread, so the files are read only
  // after it goes quiet.
  wait_flush();

  const std::string file = read_file(server.root() / day_path(today_start.date));
  EXPECT_THAT(texts_in(file), ElementsAre("today first", "today second"));
  EXPECT_EQ(nlohmann::json::parse(file)["date"], today_start.date);
  EXPECT_NE(file.back(), '\n');
  EXPECT_THAT(texts_in(read_file(server.root() / day_path(yesterday.date))),
              ElementsAre("yesterday evening"));

  // Either the manual pass or the flush thread it kicked uploaded both files.
  const auto last = sync_commands::to_json(sync_commands::sync_status(*app, *state));
  ASSERT_TRUE(last.contains("last"));
  EXPECT_EQ(last["last"]["error"], nullptr);
  // Each upload can be counted by either the manual pass or the flush thread, so only their sum is
  // checked against the two files.
  EXPECT_EQ(outcome->uploaded + last["last"]["uploaded"].get<std::uint64_t>() >= 2, true);
}

TEST_F(SyncSession, ConnectionTestNamesAWrongPasswordAndAServerThatIsDown) {
  configure();
  EXPECT_TRUE(sync_commands::sync_test_connection(*app, *state).has_value());
  ASSERT_TRUE(sync_commands::sync_set_password(*app, "not-the-password"));
  EXPECT_EQ(sync_commands::sync_test_connection(*app, *state),
            std::unexpected(std::string("sync_auth_failed")));

  std::string gone_url;
  {
    // Once this scope closes, the test expects nothing to answer at gone_url, and the connection
    // test must report a network error.
    sync_test::RcloneWebDav gone{kUser, kPassword};
    gone_url = gone.url();
  }
  ASSERT_TRUE(sync_commands::sync_save_config(*app, {true, gone_url, kUser, "Tavrin"}));
  const auto down = sync_commands::sync_test_connection(*app, *state);
  ASSERT_FALSE(down.has_value());
  EXPECT_THAT(down.error(), StartsWith("sync_network: "));
}

TEST_F(SyncSession, ThePasswordIsInNoDatabaseLogDayFileOrAnswer) {
  const std::size_t log_from = sync_test::LogCapture::get().position();
  add_clip("a note", db::now_ms());
  configure();
  answer(sync_commands::to_json(sync_commands::sync_status(*app, *state)));
  ASSERT_TRUE(sync_commands::sync_test_connection(*app, *state));
  const auto outcome = sync_commands::sync_now(*app, *state);
  ASSERT_TRUE(outcome.has_value());
  answer(sync_engine::to_json(*outcome));
  wait_flush();
  // A failing pass too: its errors are logged.
  ASSERT_TRUE(sync_commands::sync_set_password(*app, kPassword + "-old"));
  const auto failed = sync_commands::sync_now(*app, *state);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "sync_auth_failed");
  // The error string is added to answers by hand, since answer() only takes JSON.
  answers += failed.error();
  wait_flush();
  ASSERT_TRUE(sync_commands::sync_set_password(*app, kPassword));
  answer(sync_commands::to_json(sync_commands::sync_status(*app, *state)));

  const std::string served = read_tree(server.root());
  EXPECT_THAT(served, HasSubstr("a note")) << "the day file arrived";
  EXPECT_EQ(served.find(kPassword), std::string::npos) << "in the day file";
  EXPECT_EQ(read_tree(*app->data_dir).find(kPassword), std::string::npos) << "in the database";
  EXPECT_EQ(sync_test::LogCapture::get().settled_text(log_from).find(kPassword), std::string::npos)
      << "in the log";
  EXPECT_EQ(answers.find(kPassword), std::string::npos) << "in an answer";
}

// With no configuration at all, sync_now must refuse with sync_disabled before anything is tried.
TEST_F(SyncSession, SyncNowAnswersWhyNothingWasUploaded) {
  add_clip("waiting for a server", db::now_ms());
  EXPECT_EQ(sync_commands::sync_now(*app, *state), std::unexpected(std::string("sync_disabled")));

  test_support::HttpServer failing([](const test_support::HttpRequest&) {
    return test_support::HttpResponse{500, {}, "broken"};
  });
  // This server answers nothing and acts on connect, so the client gets a network error instead of
  // an HTTP status.
  test_support::HttpServer dropping("", test_support::ReplyTiming::on_connect);
  std::string gone_url;
  {
    sync_test::RcloneWebDav gone{kUser, kPassword};
    gone_url = gone.url();
  }
  struct Case {
    std::string url;
    std::string password;
    std::string answer;  // the coded text, or its start
  };
  const Case cases[] = {
      {server.url(), "not-the-password", "sync_auth_failed"},
      {failing.base_url(), kPassword, "sync_server_error: HTTP 500"},
      {dropping.base_url(), kPassword, "sync_network: "},
      {gone_url, kPassword, "sync_network: "},
  };
  // Each case is given its URL and password in turn on the same state; only the start of the error
  // text is compared, since network errors carry a varying detail.
  for (const Case& c : cases) {
    ASSERT_TRUE(sync_commands::sync_save_config(*app, {true, c.url, kUser, "Tavrin"}));
    ASSERT_TRUE(sync_commands::sync_set_password(*app, c.password));
    const auto outcome = sync_commands::sync_now(*app, *state);
    ASSERT_FALSE(outcome.has_value()) << c.answer << ": " << sync_engine::to_json(*outcome).dump();
    EXPECT_THAT(outcome.error(), StartsWith(c.answer));
  }

  // Mended: the same command uploads and says so.
  configure();
  const auto outcome = sync_commands::sync_now(*app, *state);
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_GE(outcome->uploaded, 1u);
  EXPECT_EQ(outcome->error, std::nullopt);
  EXPECT_THAT(texts_in(read_file(server.root() / day_path(today()))),
              ElementsAre("waiting for a server"));
}

TEST_F(SyncSession, ARestartLeavesTheServersCopyOfThePreviousDayAsItWas) {
  const auto yesterday = sync_commands::local_day(std::chrono::system_clock::now(), 1).value();
  add_clip("yesterday morning", yesterday.start_ms + 1000);
  add_clip("yesterday evening", yesterday.start_ms + 2000);
  configure();
  ASSERT_TRUE(sync_commands::sync_now(*app, *state).has_value());
  wait_flush();
  const auto file = server.root() / day_path(yesterday.date);
  ASSERT_THAT(texts_in(read_file(file)), ElementsAre("yesterday morning", "yesterday evening"));

  // Pruning removes one of them; then the program starts again.
  {
    auto conn = db::open(*app->data_dir);
    // The row is deleted only locally; the server still holds both entries of yesterday.
    ASSERT_TRUE(conn && conn->execute_batch("DELETE FROM clips WHERE text = 'yesterday evening'"));
  }
  // A new SyncStateHolder and manager stand for a fresh start of the program with an empty queue.
  state = std::make_shared<SyncStateHolder>(
      sync_engine::SyncManager::create(sync_credentials::credential_store_from_env()));
  ASSERT_TRUE(sync_commands::sync_now(*app, *state).has_value());
  wait_flush();
  // The pass after the restart must not rewrite yesterday's file from the pruned database, so both
  // texts remain.
  EXPECT_THAT(texts_in(read_file(file)), ElementsAre("yesterday morning", "yesterday evening"));
}

// Sync runs against a server that fails; the user mends the settings; the
// uploads that are being retried go to the mended place from their next
// attempt on, with no "Sync now".
TEST_F(SyncSession, MendedSettingsReachTheUploadsBeingRetried) {
  test_support::HttpServer failing([](const test_support::HttpRequest&) {
    return test_support::HttpResponse{500, {}, "broken"};
  });
  struct Case {
    const char* what;
    std::string broken_url;
    std::string broken_password;
    std::function<void(const std::string& right_url)> mend;
  };
  const Case cases[] = {
      {"the address", failing.base_url(), kPassword,
       [&](const std::string& right_url) {
         ASSERT_TRUE(sync_commands::sync_save_config(*app, {true, right_url, kUser, "Tavrin"}));
       }},
      {"the password", "", "not-the-password",
       [&](const std::string&) { ASSERT_TRUE(sync_commands::sync_set_password(*app, kPassword)); }},
  };
  // With the state held by the app, the retries are expected to read the current settings from it.
  app->manage(state);  // as a running program holds it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sync_test::RcloneWebDav right{kUser, kPassword};
    ASSERT_FALSE(right.url().empty()) << right.output();
    add_clip(std::string("while ") + c.what + " was wrong", db::now_ms());
    // An empty broken_url means the right server is used with a wrong password, so only the
    // password needs mending.
    const std::string url = c.broken_url.empty() ? right.url() : c.broken_url;
    ASSERT_TRUE(sync_commands::sync_save_config(*app, {true, url, kUser, "Tavrin"}));
    ASSERT_TRUE(sync_commands::sync_set_password(*app, c.broken_password));

    const std::size_t from = sync_test::LogCapture::get().position();
    ASSERT_TRUE(sync_commands::enqueue_day_payload(*app, *state));
    // The mend happens only after the log shows the first upload failed and was queued for retry.
    ASSERT_TRUE(eventually([&] { return logged_since(from, "sync: task scheduled for retry"); }))
        << "the first upload did not fail";
    c.mend(right.url());
    const auto file = right.root() / day_path(today());
    // The file appears on the mended server without any sync_now call, so it must have come from a
    // retry.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(file); }))
        << "the retries did not reach the mended server";
    wait_flush();
  }
}

TEST_F(SyncSession, SwitchingSyncOffStopsTheRetries) {
  test_support::HttpServer failing([](const test_support::HttpRequest&) {
    return test_support::HttpResponse{500, {}, "broken"};
  });
  add_clip("never uploaded", db::now_ms());
  ASSERT_TRUE(sync_commands::sync_save_config(*app, {true, failing.base_url(), kUser, "Tavrin"}));
  ASSERT_TRUE(sync_commands::sync_set_password(*app, kPassword));
  ASSERT_TRUE(sync_commands::enqueue_day_payload(*app, *state));
  // At least one request must have reached the failing server before sync is switched off.
  ASSERT_TRUE(eventually([&] { return !failing.requests().empty(); }));
  ASSERT_TRUE(sync_commands::sync_set_enabled(*app, *state, false));
  EXPECT_TRUE(eventually([&] { return !state->manager->flushing(); }))
      << "the flush thread kept retrying";
  // The count is taken once flushing stops; an equal count after the status call shows no further
  // retry went out.
  const std::size_t requests = failing.requests().size();
  EXPECT_EQ(sync_commands::sync_status(*app, *state).phase.kind,
            sync_engine::SyncPhase::Kind::Disabled);
  EXPECT_EQ(failing.requests().size(), requests);
}

// The application as a user starts it: the setup step builds the manager and
// the day-payload thread; the user turns sync on; within a minute the day file
// is on the server.
TEST_F(SyncSession, AfterTurningSyncOnTheDayFileArrivesWithinAMinute) {
  // The thread holds the application for the life of the process.
  static test_support::TempDir process_data;
  // These are static because the day-payload thread holds the application for the rest of the
  // process, so the data folder must outlive this test.
  static const auto running = std::make_shared<platform::fake::FakeApp>();
  running->data_dir = process_data.path() / "com.tavrin.app";
  ASSERT_TRUE(lib::setup_with(*running, {.start_day_payload = lib::start_day_payload_thread}));

  app = running;
  add_clip("copied before sync was on", db::now_ms());
  configure();
  // The deadline is one payload period plus 30 s of slack for the thread's first pass after sync
  // is turned on.
  const auto deadline = std::chrono::steady_clock::now() + lib::kDayPayloadPeriod + 30s;
  const auto file = server.root() / day_path(today());
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(std::filesystem::exists(file)) << "no day file within a minute";
  // The file may still be arriving: wait until it parses.
  std::string text;
  // Reads up to 50 times, 100 ms apart, until the text is valid JSON, since the server may still
  // be writing the file.
  for (int i = 0; i < 50; ++i, std::this_thread::sleep_for(100ms)) {
    text = read_file(file);
    if (nlohmann::json::accept(text)) break;
  }
  EXPECT_THAT(texts_in(text), ElementsAre("copied before sync was on"));
  // Quiet for the rest of the process: the thread reads the switch and sleeps.
  ASSERT_TRUE(sync_commands::sync_set_enabled(*running, *running->state<SyncStateHolder>(), false));
}

}  // namespace
