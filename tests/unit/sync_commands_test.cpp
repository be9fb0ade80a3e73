// The sync settings, the sync command bodies and the day file, on a fake
// application with a real history database, an in-memory password store and
// a target that records what it was sent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <time.h>

#include <fstream>
#include <set>
#include <thread>

#include "platform/fake/fake_app.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "src/sync_commands.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/unit/sync_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using sync_commands::SyncConfigView;
using sync_commands::SyncStateHolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the fake server holds: remote path -> last bytes put there.
struct Remote {
  // Guards all three containers, because flush threads call put_file while the test thread reads
  // them through uploaded() and put_paths().
  std::mutex mutex;
  std::map<std::string, std::string> files;
  // Failed puts are kept here too, so counting a path counts every attempt, which the restart
  // tests rely on.
  std::vector<std::string> puts;  // remote paths in the order they were put
  std::set<std::string> failing;  // paths whose PUT answers 500
};

// The target every manager from new_state uploads to; all of them share one Remote, so files put
// by one manager are still there for the next, as on a real server.
class RecordingTarget final : public sync_engine::SyncTarget {
 public:
  explicit RecordingTarget(std::shared_ptr<Remote> remote) : remote_(std::move(remote)) {}
  // Connecting and creating folders always succeed here; only put_file can fail, through
  // Remote::failing.
  sync_engine::SyncResult test_connection() override { return {}; }
  sync_engine::SyncResult ensure_dir(std::string_view) override { return {}; }
  sync_engine::SyncResult put_file(std::string_view path,
                                   std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(remote_->mutex);
    // The path is recorded before the failing check, so a refused put shows up in puts but leaves
    // files unchanged.
    remote_->puts.emplace_back(path);
    if (remote_->failing.contains(std::string(path)))
      return std::unexpected(sync_engine::SyncError::server(500));
    // A later put to the same path overwrites the earlier one, so files holds only the last bytes
    // sent.
    remote_->files[std::string(path)] = std::string(bytes.begin(), bytes.end());
    return {};
  }

 private:
  std::shared_ptr<Remote> remote_;
};

// Sets TZ for one scope; the C library reads it again at once.
class ScopedTimeZone {
 public:
  // TZ goes through ScopedEnv, so the previous value is restored when env_ is destroyed.
  explicit ScopedTimeZone(std::optional<std::string> zone) : env_("TZ", std::move(zone)) {
    ::tzset();
  }
  ~ScopedTimeZone() { ::tzset(); }

 private:
  sync_test::ScopedEnv env_;
};

// Turns milliseconds since the epoch into a clock time point, the form local_day and
// enqueue_day_payload take.
std::chrono::system_clock::time_point at_ms(std::int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// Gives each test a temporary data directory, a password store already holding alice's password,
// and a manager state that a test can replace through new_state to act as a restart.
class SyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every connection opened by conn() opens the history database under this directory.
    app.data_dir = tmp.path() / "com.tavrin.app";
    // Seeds the store the manager reads, so alice counts as having a password; value() throws if
    // the set fails.
    passwords->set_password("alice", "s3cret-dav-pass").value();
    state = new_state();
  }

  // A manager as a new process builds it, uploading to the same server.
  std::shared_ptr<SyncStateHolder> new_state() {
    // Each call builds a new manager over the same password store and Remote, so in-memory state
    // is lost while stored settings and server files remain.
    return std::make_shared<SyncStateHolder>(sync_engine::SyncManager::create(
        passwords,
        {.make_target = [remote = remote](const SyncConfigView&, const std::string&)
             -> std::expected<std::unique_ptr<sync_engine::SyncTarget>, sync_engine::SyncError> {
          // The configuration and user passed in are ignored, so the address saved by turn_on is
          // never contacted.
          return std::make_unique<RecordingTarget>(remote);
        }}));
  }

  // Each helper opens its own connection, so settings written by the commands are read back fresh
  // from the database.
  db::Connection conn() {
    auto c = db::open(*app.data_dir);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  void set(std::string_view key, std::string_view value) {
    auto c = conn();
    // ASSERT here ends only this helper, not the calling test.
    ASSERT_TRUE(db::set_setting(c, key, value).has_value());
  }
  std::optional<std::string> setting(std::string_view key) {
    auto c = conn();
    return db::get_setting_str(c, key);
  }
  void add_clip(std::string_view text, std::int64_t created_at,
                std::string_view app_name = "Editor") {
    auto c = conn();
    // Writes straight into the clips table with an explicit created_at, so a test can place an
    // entry on either side of a day bound.
    auto stmt = c.prepare(
        "INSERT INTO clips (type, text, source_app, created_at) VALUES ('text', ?1, ?2, ?3)");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind(1, text) && stmt->bind(2, app_name) && stmt->bind(3, created_at));
    ASSERT_TRUE(stmt->execute().has_value());
  }
  void turn_on() {
    // Saves an enabled configuration for alice through the same command the pages use.
    ASSERT_TRUE(
        sync_commands::sync_save_config(app, {true, "http://127.0.0.1:9/dav", "alice", "Tavrin"})
            .has_value());
  }
  // The files the flush threads put, once none runs any more.
  std::map<std::string, std::string> uploaded() {
    // Polls up to 500 times at 10 ms, about five seconds, for the flush threads to end, then
    // copies the files under the lock; it returns even if flushing is still true by then.
    for (int i = 0; i < 500 && state->manager->flushing(); ++i) std::this_thread::sleep_for(10ms);
    std::lock_guard lock(remote->mutex);
    return remote->files;
  }
  // Waits for the flush the same way as uploaded() before reading the order of the puts.
  std::vector<std::string> put_paths() {
    (void)uploaded();
    std::lock_guard lock(remote->mutex);
    return remote->puts;
  }
  // Parses a day file and lists the text of each entry in file order.
  std::vector<std::string> texts_in(const std::string& file) {
    std::vector<std::string> texts;
    const auto doc = nlohmann::json::parse(file);
    for (const auto& clip : doc["clips"]) texts.push_back(clip["text"].get<std::string>());
    return texts;
  }

  // Declared first, so it is destroyed last, after the app and state that use its directory.
  test_support::TempDir tmp;
  platform::fake::FakeApp app;
  std::shared_ptr<sync_engine::MemoryCredentialStore> passwords =
      std::make_shared<sync_engine::MemoryCredentialStore>();
  std::shared_ptr<Remote> remote = std::make_shared<Remote>();
  // Held by shared pointer so app.manage can register it in the single-argument test; restart
  // tests replace it with new_state().
  std::shared_ptr<SyncStateHolder> state;
};

// With no settings stored, status reports the disabled phase, an empty address and user, the
// default folder and no password, and has no last key before any pass.
TEST_F(SyncCommands, StatusWithNothingStored) {
  const auto payload = sync_commands::sync_status(app, *state);
  EXPECT_EQ(sync_commands::to_json(payload).dump(),
            R"({"phase":{"phase":"disabled"},"config":{"enabled":false,"serverUrl":"",)"
            R"("username":"","remoteDir":"Tavrin"},"hasPassword":false})");
}

// After one pass, status puts a last entry between phase and config; the key order is part of the
// JSON form, and the password text must not appear anywhere in it.
TEST_F(SyncCommands, StatusAfterAPassNamesItsOutcomeBeforeTheConfiguration) {
  turn_on();
  ASSERT_TRUE(sync_commands::sync_now(app, *state).has_value());
  (void)uploaded();
  // Waiting for the flush first lets the phase return to idle before status is read.
  const auto json = sync_commands::to_json(sync_commands::sync_status(app, *state));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("phase", "last", "config", "hasPassword"));
  EXPECT_EQ(json["phase"].dump(), R"({"phase":"idle"})");
  // Only today's file counts, because with an empty history the previous date is not uploaded, as
  // a later test shows.
  EXPECT_EQ(json["last"]["uploaded"], 1);
  EXPECT_EQ(json["hasPassword"], true);
  EXPECT_EQ(json.dump().find("s3cret-dav-pass"), std::string::npos);
}

// An absent or empty stored folder loads as the default; any other value, blanks included, loads
// untrimmed.
TEST_F(SyncCommands, RemoteFolderLoadsAsStored) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "Tavrin"}, {"", "Tavrin"}, {"   ", "   "}, {" Backups/ ", " Backups/ "}};
  for (const auto& [stored, loaded] : cases) {
    // The cases share one database, so each set replaces the earlier value; the nullopt case runs
    // first, while nothing is stored yet.
    if (stored) set("sync_remote_dir", *stored);
    EXPECT_EQ(sync_commands::load_sync_config(app).remote_dir, loaded) << stored.value_or("<none>");
  }
}

// Only the exact text true turns sync on; other capitalisation, digits or surrounding spaces leave
// it off.
TEST_F(SyncCommands, EnabledOnlyForExactlyTrue) {
  for (const auto& [stored, on] : std::vector<std::pair<std::string, bool>>{
           {"true", true}, {"True", false}, {"1", false}, {" true", false}, {"false", false}}) {
    set("sync_enabled", stored);
    EXPECT_EQ(sync_commands::load_sync_config(app).enabled, on) << stored;
  }
}

// Without a data directory, saving stores nothing and loading gives the defaults, so the day
// payload sees sync off and succeeds without queueing anything.
TEST_F(SyncCommands, UnresolvableDataDirectoryReadsDefaultsAndWritesNothing) {
  app.data_dir.reset();
  // save_sync_config returns nothing to check, so its effect is tested through the load that
  // follows.
  sync_commands::save_sync_config(app, {true, "http://h/", "bob", "X"});
  EXPECT_EQ(sync_commands::load_sync_config(app), (SyncConfigView{false, "", "", "Tavrin"}));
  EXPECT_TRUE(sync_commands::enqueue_day_payload(app, *state).has_value()) << "off: nothing built";
}

// sync_save_config validates before writing: an empty address, a non-http scheme or a blank user
// name is refused and no setting is written.
TEST_F(SyncCommands, SaveConfigChecksFirstAndStoresAllFourSettings) {
  const auto empty = sync_commands::sync_save_config(app, {true, "", "alice", "D"});
  // The coded text is the error code, a colon and space, then the detail.
  EXPECT_EQ(empty, std::unexpected(std::string("sync_invalid_url: server url is empty")));
  const auto ftp = sync_commands::sync_save_config(app, {true, "ftp://h/", "alice", "D"});
  EXPECT_EQ(ftp,
            std::unexpected(std::string("sync_invalid_url: scheme must be http/https, got ftp")));
  EXPECT_EQ(sync_commands::sync_save_config(app, {true, "http://h/", "  ", "D"}),
            std::unexpected(std::string("sync_not_configured")));
  EXPECT_EQ(setting("sync_server_url"), std::nullopt) << "nothing stored after a refusal";

  // Accepted values are stored exactly as given, untrimmed, and the enabled flag is stored as the
  // text false.
  const SyncConfigView saved{false, " http://h/dav ", " alice ", ""};
  ASSERT_TRUE(sync_commands::sync_save_config(app, saved).has_value());
  EXPECT_EQ(setting("sync_enabled"), "false");
  EXPECT_EQ(setting("sync_server_url"), " http://h/dav ");
  EXPECT_EQ(setting("sync_username"), " alice ");
  // The empty folder is stored as empty, yet it loads as the default.
  EXPECT_EQ(setting("sync_remote_dir"), "");
  EXPECT_EQ(sync_commands::load_sync_config(app),
            (SyncConfigView{false, " http://h/dav ", " alice ", "Tavrin"}));
  // Saving by itself starts no flush.
  EXPECT_FALSE(state->manager->flushing()) << "saving starts nothing";
}

// sync_set_enabled validates the stored configuration when switching either way, and a refusal
// leaves the stored switch as it was.
TEST_F(SyncCommands, SetEnabledChecksTheStoredConfigurationBothWays) {
  set("sync_enabled", "true");
  // Both directions fail here because no address is stored, and sync_enabled stays true.
  for (bool enabled : {false, true}) {
    EXPECT_EQ(sync_commands::sync_set_enabled(app, *state, enabled),
              std::unexpected(std::string("sync_invalid_url: server url is empty")));
    EXPECT_EQ(setting("sync_enabled"), "true");
  }
  // Once a valid configuration is stored with the switch off, turning it on changes only the
  // switch.
  ASSERT_TRUE(sync_commands::sync_save_config(app, {false, "http://h/", "alice", "D"}));
  ASSERT_TRUE(sync_commands::sync_set_enabled(app, *state, true).has_value());
  EXPECT_EQ(sync_commands::load_sync_config(app),
            (SyncConfigView{true, "http://h/", "alice", "D"}));
  ASSERT_TRUE(sync_commands::sync_set_enabled(app, *state, false).has_value());
  EXPECT_EQ(setting("sync_enabled"), "false");
}

// Passwords go to the installed secret store under the default service and the stored user name; a
// missing or blank user name is refused before the store is touched.
TEST_F(SyncCommands, SetPasswordGoesToTheKeychainUnderTheUserName) {
  auto keychain = std::make_shared<platform::fake::FakeSecretStore>();
  platform::fake::install_secret_store(keychain);
  // With E2E and SYNC_KEYRING_SERVICE unset, the keyring store with the default service name is
  // chosen, as the credentials tests show.
  sync_test::ScopedEnv e2e("E2E", std::nullopt), service("SYNC_KEYRING_SERVICE", std::nullopt);

  EXPECT_EQ(sync_commands::sync_set_password(app, "pw"),
            std::unexpected(std::string("sync_username_missing")));
  set("sync_username", " \t");
  // A user name of blanks and a tab counts as missing.
  EXPECT_EQ(sync_commands::sync_set_password(app, "pw"),
            std::unexpected(std::string("sync_username_missing")));

  set("sync_username", "alice");
  // The password itself is stored untrimmed.
  ASSERT_TRUE(sync_commands::sync_set_password(app, " pw ").has_value());
  using Items = std::map<std::pair<std::string, std::string>, std::string>;
  EXPECT_EQ(keychain->items(), (Items{{{"kelsaro.webdav", "alice"}, " pw "}}));
  // An empty password deletes the item, and deleting again when none is stored still succeeds.
  ASSERT_TRUE(sync_commands::sync_set_password(app, "").has_value());
  EXPECT_THAT(keychain->items(), IsEmpty());
  EXPECT_TRUE(sync_commands::sync_set_password(app, "").has_value()) << "none stored: still null";

  // A failure in the secret store comes back as its own text, not as a coded error.
  keychain->fail_with("collection is locked");
  EXPECT_EQ(sync_commands::sync_set_password(app, "pw"),
            std::unexpected(std::string("collection is locked")));
  // Removes the fake so later tests do not see it.
  platform::fake::install_secret_store(nullptr);
}

// With E2E=1 the command writes to a store of its own, so the fixture's store, which the manager
// reads, keeps its seeded password.
TEST_F(SyncCommands, SetPasswordInMemoryModeLeavesTheManagersStore) {
  sync_test::ScopedEnv e2e("E2E", "1");
  set("sync_username", "alice");
  ASSERT_TRUE(sync_commands::sync_set_password(app, "other").has_value());
  EXPECT_EQ(passwords->get_password("alice").value(), "s3cret-dav-pass");
}

// Switched off, "Sync now" says so from the first call of a process on,
// whatever else is stored, and queues nothing.
TEST_F(SyncCommands, SyncNowWhileOffAnswersSyncDisabledEveryTime) {
  // An entry exists, so sync_disabled does not come from an empty history.
  add_clip("one", db::now_ms());
  const auto disabled = std::unexpected(std::string("sync_disabled"));
  // With nothing stored at all, the first call answers sync_disabled rather than a configuration
  // error.
  EXPECT_EQ(sync_commands::sync_now(app, *state), disabled) << "nothing stored at all";
  ASSERT_TRUE(sync_commands::sync_save_config(app, {false, "http://h/", "alice", "D"}));
  // A new manager, as in a new process, still answers disabled on its first and its second call.
  state = new_state();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(sync_commands::sync_now(app, *state), disabled);
  EXPECT_THAT(put_paths(), IsEmpty());
  // Once sync is on, an address cleared behind the command's back gives not_configured, whereas
  // saving and testing the connection answer invalid_url for it.
  turn_on();
  set("sync_server_url", "");
  EXPECT_EQ(sync_commands::sync_now(app, *state),
            std::unexpected(std::string("sync_not_configured")))
      << "on, but no server stored: nothing to sync with";
}

// Test connection first validates the stored address, then needs a password for the stored user,
// and ignores the enabled switch.
TEST_F(SyncCommands, TestConnectionAnswersCodedTexts) {
  EXPECT_EQ(sync_commands::sync_test_connection(app, *state),
            std::unexpected(std::string("sync_invalid_url: server url is empty")));
  ASSERT_TRUE(sync_commands::sync_save_config(app, {false, "http://h/", "bob", "D"}));
  EXPECT_EQ(sync_commands::sync_test_connection(app, *state),
            std::unexpected(std::string("sync_not_configured")))
      << "no password for bob; the switch is not looked at";
  ASSERT_TRUE(sync_commands::sync_save_config(app, {false, "http://h/", "alice", "D"}));
  // The recording target always connects, so alice with her seeded password passes.
  EXPECT_TRUE(sync_commands::sync_test_connection(app, *state).has_value());
}

// ---------------------------------------------------------------------------
// The day file

TEST(DayFile, PrettyWithTwoSpacesSortedRowsAndNoFinalLineBreak) {
  // Keys are sorted at every level, indentation is two spaces, quotes and line breaks in the text
  // are escaped, and no line break follows the closing brace.
  const std::vector<db::DayRow> rows{{"text", "a \"quoted\"\nline", "Editor", 1700000000000}};
  EXPECT_EQ(sync_commands::day_file_text("2026-12-16", rows),
            "{\n"
            "  \"clips\": [\n"
            "    {\n"
            "      \"createdAt\": 1700000000000,\n"
            "      \"sourceApp\": \"Editor\",\n"
            "      \"text\": \"a \\\"quoted\\\"\\nline\",\n"
            "      \"type\": \"text\"\n"
            "    }\n"
            "  ],\n"
            "  \"count\": 1,\n"
            "  \"date\": \"2026-12-16\",\n"
            "  \"product\": \"tavrin\"\n"
            "}");
  // An empty day still gives a complete file with an empty clips array and a count of zero.
  EXPECT_EQ(sync_commands::day_file_text("2026-12-16", {}),
            "{\n  \"clips\": [],\n  \"count\": 0,\n  \"date\": \"2026-12-16\",\n  \"product\": "
            "\"tavrin\"\n}");
}

TEST(DayFile, TextThatIsNotUtf8StillGivesAFile) {
  // The invalid byte is replaced by the Unicode replacement character, UTF-8 EF BF BD, rather than
  // making the dump fail.
  const std::vector<db::DayRow> rows{{"text", "ok \xff end", "Editor", 1}};
  EXPECT_THAT(sync_commands::day_file_text("2026-01-01", rows),
              ::testing::HasSubstr("\"ok \xEF\xBF\xBD end\""));
}

// Local midnight on both sides of Greenwich, at a known instant: 2026-03-10
// 01:30 in Shanghai (UTC+8) is 2026-03-09 17:30 UTC; 2026-03-10 01:30 in New
// York (UTC-4 in daylight time since 2026-03-08) is 2026-03-10 05:30 UTC.
struct ZoneCase {
  std::string zone;
  // The instant the case runs at, 01:30 local on 2026-03-10.
  std::int64_t now_ms;
  std::int64_t midnight_ms;       // 2026-03-10 00:00 local
  std::int64_t prev_midnight_ms;  // 2026-03-09 00:00 local
};

// Parameterised on ZoneCase and built on the fixture, so each zone gets its own database and
// manager.
class LocalDays : public SyncCommands, public ::testing::WithParamInterface<ZoneCase> {};

// local_day gives the date and the millisecond of its local midnight, and an offset of 1 gives the
// day before; for Shanghai, 1773077400000 minus 5,400,000 (1h30) is 1773072000000, and one day of
// 86,400,000 less is 1772985600000.
TEST_P(LocalDays, BoundsAreLocalMidnights) {
  const ZoneCase& c = GetParam();
  ScopedTimeZone zone(c.zone);
  const auto today = sync_commands::local_day(at_ms(c.now_ms));
  ASSERT_TRUE(today.has_value());
  EXPECT_EQ(today->date, "2026-03-10");
  EXPECT_EQ(today->start_ms, c.midnight_ms);
  const auto previous = sync_commands::local_day(at_ms(c.now_ms), 1);
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->date, "2026-03-09");
  EXPECT_EQ(previous->start_ms, c.prev_midnight_ms);
}

// The five entries straddle both bounds: the one a millisecond before the previous midnight is in
// neither file, and each midnight belongs to the day it starts, so a day's start is inclusive and
// its end exclusive.
TEST_P(LocalDays, FirstRunQueuesTheDayAndThePreviousDaySplitAtLocalMidnight) {
  const ZoneCase& c = GetParam();
  ScopedTimeZone zone(c.zone);
  turn_on();
  add_clip("before the previous day", c.prev_midnight_ms - 1);
  add_clip("previous day start", c.prev_midnight_ms);
  add_clip("previous day end", c.midnight_ms - 1);
  add_clip("first minute", c.midnight_ms);
  add_clip("just now", c.now_ms - 60'000);

  // Passing the instant in lets the test choose the day instead of the clock.
  ASSERT_TRUE(sync_commands::enqueue_day_payload(app, *state, at_ms(c.now_ms)).has_value());
  const auto files = uploaded();
  // A first run builds exactly two files, today and the previous day.
  ASSERT_EQ(files.size(), 2u);
  // A remote path is the folder, a subfolder named by the date, then clips-<date>.json.
  const std::string today = "Tavrin/2026-03-10/clips-2026-03-10.json";
  const std::string previous = "Tavrin/2026-03-09/clips-2026-03-09.json";
  EXPECT_THAT(texts_in(files.at(today)), ElementsAre("first minute", "just now"));
  EXPECT_THAT(texts_in(files.at(previous)), ElementsAre("previous day start", "previous day end"));
  EXPECT_EQ(nlohmann::json::parse(files.at(today))["count"], 2);
}

// The name generator gives East and West because gtest test names allow only letters, digits and
// underscores, and the zone names contain a slash.
INSTANTIATE_TEST_SUITE_P(
    BothSidesOfGreenwich, LocalDays,
    ::testing::Values(ZoneCase{"Asia/Shanghai", 1773077400000, 1773072000000, 1772985600000},
                      ZoneCase{"America/New_York", 1773120600000, 1773115200000, 1773028800000}),
    [](const auto& info) { return info.param.zone == "Asia/Shanghai" ? "East" : "West"; });

// Three runs: the first puts the previous day and today, a second on the same date puts today
// only, and one on the next date puts day 1 again as the previous day, now with an entry made
// after day 1's last run.
TEST_F(SyncCommands, PreviousDayOnlyOnTheFirstRunAndAfterTheDateChanged) {
  ScopedTimeZone zone("UTC");
  turn_on();
  constexpr std::int64_t kDay = 86'400'000;
  const std::int64_t day1 = 1773100800000;  // 2026-03-10 00:00 UTC
  // One second before day1 falls on 2026-03-09.
  add_clip("day 0", day1 - 1000);
  add_clip("day 1 morning", day1 + 1000);

  ASSERT_TRUE(sync_commands::enqueue_day_payload(app, *state, at_ms(day1 + 2000)));
  // The previous day is put before today.
  EXPECT_THAT(put_paths(), ElementsAre("Tavrin/2026-03-09/clips-2026-03-09.json",
                                       "Tavrin/2026-03-10/clips-2026-03-10.json"));

  ASSERT_TRUE(sync_commands::enqueue_day_payload(app, *state, at_ms(day1 + 60'000)));
  // Three puts in total: two from the first run and one from the second.
  EXPECT_EQ(put_paths().size(), 3u) << "same date: today's file only";
  EXPECT_EQ(put_paths().back(), "Tavrin/2026-03-10/clips-2026-03-10.json");

  // Copied in the last seconds of day 1, after its last run.
  add_clip("day 1 last minute", day1 + kDay - 500);
  // 30 seconds into 2026-03-11, so the date has changed and day 1 is rebuilt with the entry made
  // 500 ms before its end.
  ASSERT_TRUE(sync_commands::enqueue_day_payload(app, *state, at_ms(day1 + kDay + 30'000)));
  const auto files = uploaded();
  EXPECT_THAT(texts_in(files.at("Tavrin/2026-03-10/clips-2026-03-10.json")),
              ElementsAre("day 1 morning", "day 1 last minute"));
  // The new day has no entries, yet its file is still put, unlike an empty previous day.
  EXPECT_THAT(texts_in(files.at("Tavrin/2026-03-11/clips-2026-03-11.json")), IsEmpty());
}

// Once the previous day's file is stored, its date is kept in sync_closed_day, so a restart on the
// same date neither rebuilds nor re-uploads it, and the entry pruned afterwards stays on the
// server.
TEST_F(SyncCommands, PreviousDayIsBuiltOnceEvenAcrossRestarts) {
  ScopedTimeZone zone("UTC");
  turn_on();
  const std::int64_t day1 = 1773100800000;  // 2026-03-10 00:00 UTC
  const std::string previous = "Tavrin/2026-03-09/clips-2026-03-09.json";
  add_clip("day 0 kept", day1 - 2000);
  add_clip("day 0 pruned later", day1 - 1000);
  ASSERT_TRUE(sync_commands::enqueue_day_payload(app, *state, at_ms(day1 + 2000)));
  EXPECT_THAT(texts_in(uploaded().at(previous)), ElementsAre("day 0 kept", "day 0 pruned later"));
  // The closed date is a stored setting, so it outlives the manager that new_state replaces.
  EXPECT_EQ(setting("sync_closed_day"), "2026-03-09");

  // Pruned, then the program starts again on the same date.
  ASSERT_TRUE(conn().execute_batch("DELETE FROM clips WHERE text = 'day 0 pruned later'"));
  state = new_state();
  ASSERT_TRUE(sync_commands::enqueue_day_payload(app, *state, at_ms(day1 + 60'000)));
  // A manual pass on top of the automatic one shows that sync_now also skips the closed date.
  ASSERT_TRUE(sync_commands::sync_now(app, *state).has_value());
  EXPECT_THAT(texts_in(uploaded().at(previous)), ElementsAre("day 0 kept", "day 0 pruned later"))
      << "the server's copy keeps both entries";
  // Counts attempts across both managers, since Remote outlives them.
  EXPECT_EQ(std::ranges::count(put_paths(), previous), 1);
}

// The previous date counts as done once its file is on the server: a
// restart before that builds it again from the history, with the entry of
// the date's last minute.
TEST_F(SyncCommands, PreviousDayIsDoneOnlyOnceItsFileIsOnTheServer) {
  // Uses the real clock and zone, so the path is computed from local_day; the entry 30 seconds
  // before today's midnight belongs to the previous date.
  turn_on();
  const auto now = std::chrono::system_clock::now();
  const auto today = sync_commands::local_day(now).value();
  const auto previous = sync_commands::local_day(now, 1).value();
  const std::string path = "Tavrin/" + previous.date + "/clips-" + previous.date + ".json";
  add_clip("the last minute of the day", today.start_ms - 30'000);
  // Only the previous day's put fails, so the pass answers that 500 as its coded text.
  remote->failing.insert(path);

  EXPECT_EQ(sync_commands::sync_now(app, *state),
            std::unexpected(std::string("sync_server_error: HTTP 500")));
  // No closed date is stored while its file is not on the server.
  EXPECT_EQ(setting("sync_closed_day"), std::nullopt);

  // The program starts again; the server takes the file now.
  {
    // Cleared under the same lock that put_file takes.
    std::lock_guard lock(remote->mutex);
    remote->failing.clear();
  }
  // Restart: with no closed date stored, the new manager rebuilds the previous day from the
  // history.
  state = new_state();
  ASSERT_TRUE(sync_commands::sync_now(app, *state).has_value());
  EXPECT_THAT(texts_in(uploaded().at(path)), ElementsAre("the last minute of the day"));
  EXPECT_EQ(setting("sync_closed_day"), previous.date);

  // Done: never built again, whatever pruning leaves.
  ASSERT_TRUE(conn().execute_batch("DELETE FROM clips"));
  // With every entry deleted and the date closed, a further restart builds no previous-day file,
  // so the server's copy keeps its entry.
  state = new_state();
  ASSERT_TRUE(sync_commands::sync_now(app, *state).has_value());
  // Two attempts in total, the failed one and the one that stored the file; the third manager adds
  // none.
  EXPECT_EQ(std::ranges::count(put_paths(), path), 2) << "the failed put and the stored one";
  EXPECT_THAT(texts_in(uploaded().at(path)), ElementsAre("the last minute of the day"));
}

// Five seconds after UTC midnight of 2026-03-10 with an empty history, only today's file is put,
// and it is an empty day file.
TEST_F(SyncCommands, PreviousDayWithoutEntriesIsNotUploaded) {
  ScopedTimeZone zone("UTC");
  turn_on();
  ASSERT_TRUE(sync_commands::enqueue_day_payload(app, *state, at_ms(1773100800000 + 5000)));
  EXPECT_THAT(put_paths(), ElementsAre("Tavrin/2026-03-10/clips-2026-03-10.json"));
  // Only one file is on the server, so begin() is today's.
  EXPECT_EQ(uploaded().begin()->second,
            "{\n  \"clips\": [],\n  \"count\": 0,\n  \"date\": \"2026-03-10\",\n  \"product\": "
            "\"tavrin\"\n}");
}

// A folder of blanks is cleaned to nothing, so the date folder sits directly under the server's
// base address.
TEST_F(SyncCommands, RemoteFolderOfBlanksPutsTheDayFolderAtTheTop) {
  ScopedTimeZone zone("UTC");
  // Saving with enabled true turns sync on directly, without turn_on.
  ASSERT_TRUE(sync_commands::sync_save_config(app, {true, "http://h/", "alice", "  "}));
  ASSERT_TRUE(sync_commands::enqueue_day_payload(app, *state, at_ms(1773100800000 + 5000)));
  EXPECT_THAT(put_paths(), ElementsAre("2026-03-10/clips-2026-03-10.json"));
}

// When the day query fails, its database error text is returned, nothing is queued, the phase
// stays idle, and sync_now answers the same text.
TEST_F(SyncCommands, FailedDayQueryQueuesNothingAndAnswersItsText) {
  turn_on();
  add_clip("kept on the server", db::now_ms());
  {
    // A database whose entries cannot be read; the open itself still succeeds.
    auto c = conn();
    // Renaming the column the day query reads makes that query fail with no such column.
    ASSERT_TRUE(c.execute_batch("ALTER TABLE clips RENAME COLUMN created_at TO made_at;"));
  }
  const auto result = sync_commands::enqueue_day_payload(app, *state);
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error(), ::testing::HasSubstr("no such column"));
  // Idle shows that the failed query never moved the manager into syncing.
  EXPECT_EQ(sync_commands::sync_status(app, *state).phase.kind, sync_engine::SyncPhase::Kind::Idle);
  EXPECT_THAT(put_paths(), IsEmpty());
  EXPECT_EQ(sync_commands::sync_now(app, *state), std::unexpected(result.error()));
}

// The one-argument form finds the state registered on the app; before app.manage it answers a
// fixed text.
TEST_F(SyncCommands, ManagedStateIsLookedUpByTheSingleArgumentForm) {
  turn_on();
  EXPECT_EQ(sync_commands::enqueue_day_payload(app),
            std::unexpected(std::string("sync manager not set up")));
  app.manage(state);
  ASSERT_TRUE(sync_commands::enqueue_day_payload(app).has_value());
  // One put, today's file, because the previous date has no entries.
  EXPECT_EQ(put_paths().size(), 1u);
}

// The pages hold a text for each code in their list (ui/src/sync_codes.json,
// whose texts their own test checks in every language): the list is exactly
// the codes the sync commands can answer.
TEST(SyncCodes, ThePagesListTheCodesTheCommandsAnswer) {
  using Kind = sync_engine::SyncError::Kind;
  // Builds one error of each kind; the return after the switch is reached only for a value outside
  // the listed kinds.
  const auto sample = [](Kind kind) {
    switch (kind) {
      case Kind::NotConfigured:
        return sync_engine::SyncError::not_configured();
      case Kind::InvalidUrl:
        return sync_engine::SyncError::invalid_url("x");
      case Kind::AuthFailed:
        return sync_engine::SyncError::auth_failed();
      case Kind::NotFound:
        return sync_engine::SyncError::not_found();
      case Kind::Network:
        return sync_engine::SyncError::network("x");
      case Kind::Server:
        return sync_engine::SyncError::server(500);
      case Kind::Io:
        return sync_engine::SyncError::io("x");
      case Kind::NotWebDav:
        return sync_engine::SyncError::not_webdav(200);
    }
    return sync_engine::SyncError::not_configured();
  };
  // Two codes come from outside SyncError: the disabled answer and the missing-user answer.
  std::set<std::string> answered{std::string(sync_engine::kDisabledCode),
                                 std::string(sync_commands::kUsernameMissingCode)};
  // Walks the kinds by integer from 0 to NotWebDav, which needs them numbered without gaps and
  // NotWebDav last; the ASSERT checks that each sample has the kind asked for.
  for (int k = 0; k <= static_cast<int>(Kind::NotWebDav); ++k) {
    const auto error = sample(static_cast<Kind>(k));
    ASSERT_EQ(error.kind(), static_cast<Kind>(k));
    const std::string coded = error.coded();
    // Keeps the text before ": ", so sync_server_error: HTTP 500 gives sync_server_error; a code
    // without detail has no ": ", find gives npos and substr keeps the whole text.
    answered.insert(coded.substr(0, coded.find(": ")));
  }

  // TAVRIN_SYNC_CODES is a macro holding the list's path, which is printed if the file cannot be
  // opened.
  std::ifstream in(TAVRIN_SYNC_CODES);
  ASSERT_TRUE(in) << TAVRIN_SYNC_CODES;
  const auto listed = nlohmann::json::parse(in).get<std::set<std::string>>();
  // Set equality, so a code missing or extra on either side fails.
  EXPECT_EQ(listed, answered);
}

}  // namespace
