// The upload manager with a fake target, a fake clock whose sleep moves time
// on at once, and an in-memory password store. Long because every case drives
// the one manager through these fakes; apart, each file would need them all.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>
#include <thread>

#include "kit/shared_kit/sync_engine.hpp"
#include "tests/unit/sync_test_support.hpp"

namespace sync_engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Tests the upload manager by building it over fakes that all share one FakeRemote. The manager
// builds each target through a factory, and every FakeTarget records its calls into that remote,
// stamped with time and thread and answered from per-path scripts. The manager's clock reads the
// remote's millisecond counter, and its sleep adds to that counter, so retry delays show up as
// call times without any real wait. The hooks on_put, on_sleep and on_get run test code in the
// middle of an upload, a retry wait or a keychain read, usually calling the manager through
// from_other_thread. Each test then waits for the flush thread to end before it checks calls,
// status or the captured log.
struct Call {
  std::string what;  // "MKCOL dir", "PUT path", "PROPFIND"
  std::string bytes;
  std::int64_t at_ms;
  std::thread::id thread;
};

// Copies each character into a byte, so puts() can turn the payload back into the same text.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// The server side of the fake targets: what was sent, and scripted answers.
struct FakeRemote {
  // Fake clock in milliseconds, advanced only by the manager's sleep. It is atomic because the
  // flush thread and the test thread both read it.
  std::atomic<std::int64_t> now_ms{0};
  std::mutex mutex;
  std::vector<Call> calls;
  // Scripted answers for each path, used front first. A path with no answers left gets success.
  std::map<std::string, std::deque<SyncResult>> put_results;  // default: success
  // When set, every test_connection returns this error after recording its PROPFIND.
  std::optional<SyncError> connection_result;
  std::vector<std::string> passwords;  // of each target built
  std::vector<std::string> servers;    // the server address of each target built
  // Runs after the PUT is recorded and before its answer is taken, while the mutex is not held, so
  // it may call puts() or the manager.
  std::function<void(const std::string& path)> on_put;
  // Runs in the sleeping thread after the clock has moved, which means while the manager waits for
  // a retry.
  std::function<void()> on_sleep;

  // The thread id lets a test check that every upload came from one flush thread. at_ms gives
  // put_times() its values.
  void record(std::string what, std::string bytes = {}) {
    std::lock_guard lock(mutex);
    calls.push_back({std::move(what), std::move(bytes), now_ms.load(), std::this_thread::get_id()});
  }
  // Appends to any answers already queued for the path instead of replacing them.
  void fail_puts(const std::string& path, std::vector<SyncResult> results) {
    std::lock_guard lock(mutex);
    for (auto& r : results) put_results[path].push_back(std::move(r));
  }
  // Entries read "PUT <path> <bytes>" in call order, which is the form the tests compare against.
  std::vector<std::string> puts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const Call& c : calls)
      if (c.what.starts_with("PUT ")) out.push_back(c.what + " " + c.bytes);
    return out;
  }
  std::vector<std::int64_t> put_times() {
    std::lock_guard lock(mutex);
    std::vector<std::int64_t> out;
    for (const Call& c : calls)
      if (c.what.starts_with("PUT ")) out.push_back(c.at_ms);
    return out;
  }
};

class FakeTarget final : public SyncTarget {
 public:
  explicit FakeTarget(std::shared_ptr<FakeRemote> remote) : remote_(std::move(remote)) {}
  // Records the call first, so a failed connection test still shows up in calls.
  SyncResult test_connection() override {
    remote_->record("PROPFIND");
    if (remote_->connection_result) return std::unexpected(*remote_->connection_result);
    return {};
  }
  // Every directory creation succeeds. It is only recorded, so tests can check its order against
  // the PUTs.
  SyncResult ensure_dir(std::string_view dir) override {
    remote_->record("MKCOL " + std::string(dir));
    return {};
  }
  // The call is recorded and on_put runs before the mutex is taken. on_put may call puts(), which
  // locks the same non-recursive mutex.
  SyncResult put_file(std::string_view path, std::span<const std::uint8_t> bytes) override {
    const std::string p(path);
    remote_->record("PUT " + p, std::string(bytes.begin(), bytes.end()));
    if (remote_->on_put) remote_->on_put(p);
    std::lock_guard lock(remote_->mutex);
    // operator[] makes an empty deque for a path with no script, and an empty deque means success.
    auto& results = remote_->put_results[p];
    if (results.empty()) return {};
    SyncResult r = results.front();
    results.pop_front();
    return r;
  }

 private:
  std::shared_ptr<FakeRemote> remote_;
};

// A password store whose failure can be switched on.
class SwitchableStore final : public CredentialStore {
 public:
  // Writes skip the failure switch, so only reads can be made to fail.
  std::expected<void, std::string> set_password(std::string_view u, std::string_view p) override {
    return inner_.set_password(u, p);
  }
  std::expected<std::optional<std::string>, std::string> get_password(std::string_view u) override {
    // The failure is checked before on_get, so the hook runs only on reads that succeed.
    if (failure) return std::unexpected(*failure);
    if (on_get) on_get();
    return inner_.get_password(u);
  }
  std::expected<void, std::string> delete_password(std::string_view u) override {
    return inner_.delete_password(u);
  }
  // When set, its text becomes the error of every get_password.
  std::optional<std::string> failure;
  std::function<void()> on_get;

 private:
  MemoryCredentialStore inner_;
};

// Runs `f` on another thread and waits a bounded time: a call that would
// block on a lock held by the caller's thread shows up as a failure, not a hang.
template <typename F>
auto from_other_thread(F f) {
  // std::launch::async forces a new thread. get() returns f's result and rethrows anything f
  // threw.
  auto future = std::async(std::launch::async, std::move(f));
  EXPECT_EQ(future.wait_for(5s), std::future_status::ready) << "call blocked";
  return future.get();
}

// Each test gets a fresh remote, store and manager, because the fields are rebuilt for every test.
class SyncManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only log lines written after this position belong to the test, so log_text() reads from
    // here.
    log_start = sync_test::LogCapture::get().position();
    // Stored before the manager exists. Tests expect "s3cret" to reach the target and never to
    // appear in the log.
    store->set_password("alice", "s3cret");
    SyncManagerOptions options;
    // The lambda captures the shared_ptr by value, so every target it builds reports to the same
    // remote. It records under the mutex because it may run on the flush thread.
    options.make_target =
        [remote = remote](
            const SyncConfigView& config,
            const std::string& password) -> std::expected<std::unique_ptr<SyncTarget>, SyncError> {
      {
        std::lock_guard lock(remote->mutex);
        remote->passwords.push_back(password);
        remote->servers.push_back(config.server_url);
      }
      return std::make_unique<FakeTarget>(remote);
    };
    // Fake time is a fixed origin plus one hour plus now_ms. Only the manager's sleep moves it.
    options.now = [remote = remote] {
      return std::chrono::steady_clock::time_point{} + 1h +
             std::chrono::milliseconds(remote->now_ms.load());
    };
    // Advances the clock instead of blocking. A 30s retry wait adds 30000 to now_ms at once, then
    // on_sleep runs.
    options.sleep = [remote = remote](std::chrono::milliseconds d) {
      remote->now_ms += d.count();
      if (remote->on_sleep) remote->on_sleep();
    };
    manager = SyncManager::create(store, std::move(options));
  }

  // A flush thread still running after the test ends could call hooks that capture the test's
  // locals by reference.
  void TearDown() override { wait_idle(); }

  // Polls on the real clock, every 1ms for up to 10s. The fake clock only moves when the manager
  // sleeps.
  void wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (manager->flushing() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(manager->flushing()) << "flush thread did not end";
  }

  std::string log_text() { return sync_test::LogCapture::get().settled_text(log_start); }
  SyncPhase phase(const SyncConfigView& c) { return manager->status(c).phase; }
  std::optional<SyncOutcome> last() { return manager->status(cfg).last; }

  // The expected outcome always has 0 in its second count and an empty finished_at, to match the
  // output of without_time.
  static SyncOutcome counts(std::uint64_t up, std::uint64_t failed,
                            std::optional<std::string> error) {
    return SyncOutcome{up, 0, failed, std::move(error), ""};
  }
  // Checks that the timestamp has 19 characters and then clears it, so outcomes compare on counts
  // and error alone. A missing outcome fails and compares as a default one.
  static SyncOutcome without_time(std::optional<SyncOutcome> o) {
    EXPECT_TRUE(o.has_value());
    if (!o) return {};
    EXPECT_EQ(o->finished_at.size(), 19u) << o->finished_at;
    o->finished_at.clear();
    return *o;
  }

  // Fields are set before SetUp runs, so the lambdas built there capture this remote and this
  // store.
  std::shared_ptr<FakeRemote> remote = std::make_shared<FakeRemote>();
  std::shared_ptr<SwitchableStore> store = std::make_shared<SwitchableStore>();
  std::shared_ptr<SyncManager> manager;
  std::size_t log_start = 0;
  // cfg and off differ only in the on/off switch.
  SyncConfigView cfg{true, "https://dav.example/", "alice", "Tavrin"};
  SyncConfigView off{false, "https://dav.example/", "alice", "Tavrin"};
};

// Five scripted failures on one path. The last one has a different code, so the reported error can
// be told apart from the earlier ones.
TEST_F(SyncManagerTest, RetriesAfter1_5_30_120SecondsThenGivesUpAtTheFifthFailure) {
  remote->fail_puts(
      "Tavrin/d/f.json",
      {std::unexpected(SyncError::server(500)), std::unexpected(SyncError::server(500)),
       std::unexpected(SyncError::server(500)), std::unexpected(SyncError::server(500)),
       std::unexpected(SyncError::server(503))});
  ASSERT_TRUE(manager->enqueue(cfg, {"Tavrin/d/f.json", bytes_of("x")}));
  manager->kick(cfg);
  wait_idle();

  // Attempts at 0, then after delays of 1s, 5s, 30s and 120s: 0+1000=1000, +5000=6000,
  // +30000=36000, +120000=156000.
  EXPECT_THAT(remote->put_times(), ElementsAre(0, 1'000, 6'000, 36'000, 156'000));
  // The task was given up, not uploaded. The error is the fifth failure's (503), not the earlier
  // 500s.
  EXPECT_EQ(without_time(last()), counts(0, 1, "sync_server_error: HTTP 503"));
  EXPECT_EQ(phase(cfg).kind, SyncPhase::Kind::Idle);

  const std::string log = log_text();
  for (const auto& [attempts, delay] :
       {std::pair{1, "1s"}, std::pair{2, "5s"}, std::pair{3, "30s"}, std::pair{4, "120s"}})
    EXPECT_THAT(log, HasSubstr(fmt::format("sync: task scheduled for retry path=Tavrin/d/f.json "
                                           "attempts={} retry_in={} error=server error (HTTP 500)",
                                           attempts, delay)));
  EXPECT_THAT(log, HasSubstr("sync: task dead-lettered path=Tavrin/d/f.json attempts=5 "
                             "error=server error (HTTP 503)"));
  EXPECT_THAT(log, HasSubstr("sync: pass finished uploaded=0 failed=1"));
  EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

// Five attempts are allowed, so a fifth attempt that succeeds still counts as one upload with no
// error.
TEST_F(SyncManagerTest, FourFailuresThenSuccessCountsAsUploaded) {
  remote->fail_puts(
      "f", {std::unexpected(SyncError::not_found()), std::unexpected(SyncError::not_found()),
            std::unexpected(SyncError::not_found()), std::unexpected(SyncError::not_found())});
  ASSERT_TRUE(manager->enqueue(cfg, {"f", bytes_of("x")}));
  manager->kick(cfg);
  wait_idle();
  EXPECT_EQ(remote->put_times().size(), 5u);
  EXPECT_EQ(without_time(last()), counts(1, 0, std::nullopt));
}

// The pages show the last attempt: a pass whose only upload waits for its
// retry is one, with the failure named, though it gave nothing up.
TEST_F(SyncManagerTest, PassThatOnlyPutsBackForRetryIsTheLastAttempt) {
  ASSERT_TRUE(manager->enqueue(cfg, {"a", bytes_of("a")}));
  // The first pass succeeds, so there is a recorded last outcome before the retry case starts.
  const SyncOutcome first = manager->sync_now(cfg);
  ASSERT_EQ(last(), first);

  remote->fail_puts("b", {std::unexpected(SyncError::network("reset"))});
  std::optional<SyncOutcome> seen_while_waiting;
  bool seen = false;
  // Fires on the first sleep only, that is, while the flush thread waits to retry "b". It reads
  // status from another thread, which also shows no lock is held across the wait.
  remote->on_sleep = [&] {
    if (seen) return;
    seen = true;
    seen_while_waiting = from_other_thread([&] { return manager->status(cfg).last; });
  };
  ASSERT_TRUE(manager->enqueue(cfg, {"b", bytes_of("b")}));
  manager->kick(cfg);
  wait_idle();

  ASSERT_TRUE(seen);
  // During the wait the last outcome counts nothing, yet it already carries the network error.
  EXPECT_EQ(without_time(seen_while_waiting), counts(0, 0, "sync_network: reset"));
  EXPECT_EQ(without_time(last()), counts(1, 0, std::nullopt));
  const std::string log = log_text();
  // Equal first and last positions mean the line appears at most once.
  EXPECT_EQ(log.find("sync: pass finished"), log.rfind("sync: pass finished"))
      << "only the pass that uploaded writes its line";
}

TEST_F(SyncManagerTest, EnqueueOfTheSamePathReplacesBytesAndResetsAttempts) {
  ASSERT_TRUE(manager->enqueue(cfg, {"p", bytes_of("one")}));
  ASSERT_TRUE(manager->enqueue(cfg, {"p", bytes_of("two")}));
  ASSERT_TRUE(manager->enqueue(cfg, {"q", bytes_of("q")}));
  // Two pending, not three: the second "p" replaced the first.
  EXPECT_EQ(phase(cfg), (SyncPhase{SyncPhase::Kind::Syncing, 2}));

  // Three failures of "p" (a manual pass tries tasks whose time has not come).
  std::vector<SyncResult> failures(12, std::unexpected(SyncError::server(500)));
  remote->fail_puts("p", failures);
  for (int i = 0; i < 3; ++i) manager->sync_now(cfg);
  // New bytes reset the count to zero, so four more failures leave it queued and the fifth gives
  // it up. PUTs total 3 + 1 (q) + 5 = 9.
  ASSERT_TRUE(manager->enqueue(cfg, {"p", bytes_of("three")}));
  // After the reset, four more failures keep it queued; the fifth gives it up.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(manager->sync_now(cfg).failed, 0u);
  EXPECT_EQ(phase(cfg), (SyncPhase{SyncPhase::Kind::Syncing, 1}));
  const SyncOutcome given_up = manager->sync_now(cfg);
  EXPECT_EQ(given_up.failed, 1u);
  EXPECT_EQ(given_up.error, "sync_server_error: HTTP 500");
  EXPECT_EQ(phase(cfg).kind, SyncPhase::Kind::Idle);

  const auto puts = remote->puts();
  EXPECT_EQ(puts.front(), "PUT p two");
  EXPECT_EQ(puts.back(), "PUT p three");
  EXPECT_EQ(std::count(puts.begin(), puts.end(), "PUT q q"), 1);
  EXPECT_EQ(puts.size(), 9u);
}

TEST_F(SyncManagerTest, StatusPhases) {
  SwitchableStore& s = *store;
  // A user whose stored password is empty counts as not configured for status.
  s.set_password("empty", "");
  struct Case {
    SyncConfigView config;
    std::optional<std::string> store_failure;
    SyncPhase::Kind kind;
  };
  const Case cases[] = {
      {off, std::nullopt, SyncPhase::Kind::Disabled},
      {{false, "", "", ""}, std::nullopt, SyncPhase::Kind::Disabled},
      {{true, "", "alice", "T"}, std::nullopt, SyncPhase::Kind::NotConfigured},
      {{true, "https://h/", " ", "T"}, std::nullopt, SyncPhase::Kind::NotConfigured},
      {{true, "https://h/", "nobody", "T"}, std::nullopt, SyncPhase::Kind::NotConfigured},
      {{true, "https://h/", "empty", "T"}, std::nullopt, SyncPhase::Kind::NotConfigured},
      {cfg, "the keyring is locked", SyncPhase::Kind::NotConfigured},
      {cfg, std::nullopt, SyncPhase::Kind::Idle},
  };
  for (const Case& c : cases) {
    // The switch is set for each case, so only the keychain case sees a read failure.
    s.failure = c.store_failure;
    EXPECT_EQ(phase(c.config).kind, c.kind) << nlohmann::to_string(to_json(c.config));
  }
  s.failure.reset();
  ASSERT_TRUE(manager->enqueue(cfg, {"a", {}}));
  ASSERT_TRUE(manager->enqueue(cfg, {"b", {}}));
  // The JSON form holds the phase name and the pending count.
  EXPECT_EQ(to_json(phase(cfg)).dump(), R"({"phase":"syncing","pending":2})");
  EXPECT_EQ(phase(off).kind, SyncPhase::Kind::Disabled);
  EXPECT_EQ(last(), std::nullopt);
}

// on_put reads the phase from another thread during the only upload. Idle there means the task was
// already out of the pending count, and the read did not block.
TEST_F(SyncManagerTest, TaskBeingUploadedIsNotPendingAndNoLockIsHeldMeanwhile) {
  std::optional<SyncPhase> during_upload;
  remote->on_put = [&](const std::string&) {
    during_upload = from_other_thread([&] { return manager->status(cfg).phase; });
  };
  bool checked_store = false;
  // The first keychain read starts an enqueue on another thread. That enqueue must return even
  // while the read is in progress.
  store->on_get = [&] {
    if (checked_store) return;
    checked_store = true;
    // A keychain call: queuing from another thread must not wait for it.
    from_other_thread([&] { return manager->enqueue(off, {"ignored", {}}); });
  };
  ASSERT_TRUE(manager->enqueue(cfg, {"only", bytes_of("x")}));
  manager->kick(cfg);
  wait_idle();
  ASSERT_TRUE(during_upload.has_value());
  EXPECT_EQ(during_upload->kind, SyncPhase::Kind::Idle);
  EXPECT_TRUE(checked_store);
}

// During the upload of "first", three more tasks are queued and three kicks are sent from other
// threads. The kicks must not start a second flush thread.
TEST_F(SyncManagerTest, OneFlushThreadAtATime) {
  // Atomic because each increment happens on a different short-lived thread.
  std::atomic<int> extra{0};
  remote->on_put = [&](const std::string& path) {
    if (path != "first") return;
    for (int i = 0; i < 3; ++i) {
      from_other_thread([&] {
        return manager->enqueue(cfg, {"more-" + std::to_string(++extra), bytes_of("m")});
      });
      from_other_thread([&] {
        manager->kick(cfg);
        return 0;
      });
    }
  };
  ASSERT_TRUE(manager->enqueue(cfg, {"first", bytes_of("f")}));
  manager->kick(cfg);
  wait_idle();
  // The flush thread has ended, but calls is still read under the same mutex that record() uses.
  std::lock_guard lock(remote->mutex);
  std::set<std::thread::id> threads;
  int puts = 0;
  for (const Call& c : remote->calls)
    if (c.what.starts_with("PUT ")) {
      threads.insert(c.thread);
      ++puts;
    }
  // Four PUTs: "first" and the three tasks added during it, all from one thread.
  EXPECT_EQ(puts, 4);
  EXPECT_EQ(threads.size(), 1u);
}

TEST_F(SyncManagerTest, SyncNowWithSyncSwitchedOffKeepsTheTasks) {
  ASSERT_TRUE(manager->enqueue(cfg, {"a", bytes_of("a")}));
  ASSERT_TRUE(manager->enqueue(cfg, {"b", bytes_of("b")}));
  // A pass that cannot start counts every queued task as failed but keeps them all.
  EXPECT_EQ(without_time(manager->sync_now(off)), counts(0, 2, "sync_disabled"));
  EXPECT_EQ(without_time(last()), counts(0, 2, "sync_disabled"));
  EXPECT_EQ(phase(cfg), (SyncPhase{SyncPhase::Kind::Syncing, 2}));
  // make_target records a password for each build, so an empty list means no target was built.
  EXPECT_TRUE(remote->passwords.empty()) << "no target for a pass that cannot start";
  // The tasks were kept as they were: both go up in their order next time.
  EXPECT_EQ(without_time(manager->sync_now(cfg)), counts(2, 0, std::nullopt));
  EXPECT_THAT(remote->puts(), ElementsAre("PUT a a", "PUT b b"));
}

TEST_F(SyncManagerTest, SyncNowWithAnEmptyQueueAnswersZerosAndKeepsLast) {
  // With an empty queue the pass answers zeros and leaves last unset.
  const SyncOutcome nothing = manager->sync_now(cfg);
  EXPECT_EQ(without_time(nothing), counts(0, 0, std::nullopt));
  EXPECT_EQ(last(), std::nullopt);
  // Switched off, the answer says so even with nothing queued, every time.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(without_time(manager->sync_now(off)), counts(0, 0, "sync_disabled"));
  EXPECT_EQ(last(), std::nullopt);
  ASSERT_TRUE(manager->enqueue(cfg, {"a", {}}));
  // The "a" queued just above gives this pass a task to count, so it sets last.
  manager->sync_now(off);  // the queue holds "a": this one counts
  EXPECT_EQ(without_time(last()), counts(0, 1, "sync_disabled"));
  manager->sync_now(cfg);
  const auto after_upload = last();
  // A pass over an empty queue does not overwrite the last outcome.
  manager->sync_now(cfg);  // empty now
  EXPECT_EQ(last(), after_upload);
}

TEST_F(SyncManagerTest, SyncNowThatCannotStartCountsEveryTaskAsFailed) {
  struct Case {
    SyncConfigView config;
    std::optional<std::string> store_failure;
    std::string error;
  };
  // Missing user, keychain failure, empty server address, empty user name. Each must stop the pass
  // before any upload.
  const Case cases[] = {
      {{true, "https://h/", "nobody", "T"}, std::nullopt, "sync_not_configured"},
      {cfg, "the keyring is locked", "sync_io: the keyring is locked"},
      {{true, "", "alice", "T"}, std::nullopt, "sync_invalid_url: server url is empty"},
      {{true, "https://h/", "", "T"}, std::nullopt, "sync_not_configured"},
  };
  ASSERT_TRUE(manager->enqueue(cfg, {"a", {}}));
  ASSERT_TRUE(manager->enqueue(cfg, {"b", {}}));
  ASSERT_TRUE(manager->enqueue(cfg, {"c", {}}));
  for (const Case& c : cases) {
    store->failure = c.store_failure;
    // All three queued tasks count as failed, and the phase check after it shows they stay queued
    // for the next case.
    EXPECT_EQ(without_time(manager->sync_now(c.config)), counts(0, 3, c.error));
    store->failure.reset();
    EXPECT_EQ(phase(cfg), (SyncPhase{SyncPhase::Kind::Syncing, 3})) << c.error;
  }
  EXPECT_TRUE(remote->puts().empty());
  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("sync: target build failed error=sync not configured "
                             "(server/username/password missing)"));
  EXPECT_THAT(log, HasSubstr("sync: target build failed error=io error: the keyring is locked"));
}

TEST_F(SyncManagerTest, ManualPassLogsItsBatchAndUsesTheStoredPassword) {
  // An empty stored password does not stop a manual pass, and the target gets it as it is.
  store->set_password("alice", "");
  ASSERT_TRUE(manager->enqueue(cfg, {"Tavrin/d/a", bytes_of("a")}));
  ASSERT_TRUE(manager->enqueue(cfg, {"Tavrin/d/b", bytes_of("b")}));
  EXPECT_EQ(without_time(manager->sync_now(cfg)), counts(2, 0, std::nullopt));
  EXPECT_THAT(remote->passwords, ElementsAre(""));
  std::vector<std::string> whats;
  for (const Call& c : remote->calls) whats.push_back(c.what);
  // The shared parent directory is created once, before both PUTs.
  EXPECT_THAT(whats, ElementsAre("MKCOL Tavrin/d", "PUT Tavrin/d/a", "PUT Tavrin/d/b"));
  EXPECT_THAT(log_text(), HasSubstr("sync: batch finished uploaded=2 failed=0"));
}

TEST_F(SyncManagerTest, RequeuedTaskGoesBackBesideANewerOneOfTheSamePath) {
  remote->fail_puts("p", {std::unexpected(SyncError::server(500))});
  remote->on_put = [&](const std::string& path) {
    // The size check limits this to the first PUT. It enqueues v2 while v1 is being uploaded, and
    // v1's upload then fails.
    if (path == "p" && remote->puts().size() == 1)
      from_other_thread([&] { return manager->enqueue(cfg, {"p", bytes_of("v2")}); });
  };
  ASSERT_TRUE(manager->enqueue(cfg, {"p", bytes_of("v1")}));
  EXPECT_EQ(manager->sync_now(cfg).uploaded, 0u);
  // The failed v1 goes back into the queue next to the newer v2, so the pending count is two.
  EXPECT_EQ(phase(cfg), (SyncPhase{SyncPhase::Kind::Syncing, 2}));
  EXPECT_EQ(manager->sync_now(cfg).uploaded, 2u);
  // The second pass sends v2 and then v1, so the requeued older bytes go up last.
  EXPECT_THAT(remote->puts(), ElementsAre("PUT p v1", "PUT p v2", "PUT p v1"));
}

TEST_F(SyncManagerTest, FlushThreadThatCannotStartLeavesTasksForTheNextKick) {
  ASSERT_TRUE(manager->enqueue(cfg, {"a", bytes_of("a")}));

  // Three kicks that cannot start: switched off, empty server address, locked keychain. None
  // uploads or sets last.
  manager->kick(off);  // its copy says switched off
  wait_idle();
  manager->kick({true, "", "alice", "T"});
  wait_idle();
  store->failure = "the keyring is locked";
  manager->kick(cfg);
  wait_idle();
  store->failure.reset();
  EXPECT_TRUE(remote->puts().empty());
  EXPECT_EQ(phase(cfg), (SyncPhase{SyncPhase::Kind::Syncing, 1}));
  EXPECT_EQ(last(), std::nullopt);

  // A kick that can start uploads the task kept from all three.
  manager->kick(cfg);
  wait_idle();
  EXPECT_THAT(remote->puts(), ElementsAre("PUT a a"));
  EXPECT_EQ(without_time(last()), counts(1, 0, std::nullopt));

  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("sync: flush loop paused (config incomplete) "
                             "error=invalid server url: server url is empty"));
  EXPECT_THAT(log, HasSubstr("sync: flush loop paused (target build failed) "
                             "error=io error: the keyring is locked"));
}

TEST_F(SyncManagerTest, SavedConfigurationReachesTheFlushThreadBeforeItsNextAttempt) {
  const SyncConfigView moved{true, "https://moved.example/", "alice", "Tavrin"};
  // While the thread waits for its retry, the address is corrected: the retry
  // goes to the new server.
  remote->fail_puts("a", {std::unexpected(SyncError::server(500))});
  // Clears itself so that only the first retry wait changes the config. That change moves the
  // server address.
  remote->on_sleep = [&] {
    remote->on_sleep = nullptr;
    from_other_thread([&] {
      manager->configure(moved);
      return 0;
    });
  };
  ASSERT_TRUE(manager->enqueue(cfg, {"a", bytes_of("a")}));
  manager->kick(cfg);
  wait_idle();
  // Two target builds: the retry after configure() builds a new target for the moved address.
  EXPECT_THAT(remote->servers, ElementsAre("https://dav.example/", "https://moved.example/"));
  EXPECT_THAT(remote->puts(), ElementsAre("PUT a a", "PUT a a"));

  // Switched off while it waits: no further attempt, the task stays queued.
  remote->fail_puts("b", {std::unexpected(SyncError::server(500))});
  // This time the config is switched off during the wait.
  remote->on_sleep = [&] {
    remote->on_sleep = nullptr;
    from_other_thread([&] {
      manager->configure({false, moved.server_url, "alice", "Tavrin"});
      return 0;
    });
  };
  ASSERT_TRUE(manager->enqueue(moved, {"b", bytes_of("b")}));
  manager->kick(moved);
  wait_idle();
  // Only the first attempt happened. The switched-off config stopped the retry and left "b"
  // queued.
  EXPECT_EQ(std::ranges::count(remote->puts(), std::string("PUT b b")), 1);
  EXPECT_EQ(phase(moved), (SyncPhase{SyncPhase::Kind::Syncing, 1}));
}

TEST_F(SyncManagerTest, ManualPassNamesAFailureKeptForARetryAndTakesFreshTasksAtOnce) {
  ASSERT_TRUE(manager->enqueue(cfg, {"p", bytes_of("old")}));
  remote->fail_puts("p", {std::unexpected(SyncError::auth_failed())});
  // The fresh "p" replaces the queued "old" one, so "old" is never sent.
  const SyncOutcome outcome =
      manager->sync_now(cfg, {{"p", bytes_of("new")}, {"q", bytes_of("q")}});
  // q uploaded. p's auth failure is named in the outcome, though nothing is counted failed,
  // because p is kept for a retry.
  EXPECT_EQ(without_time(outcome), counts(1, 0, "sync_auth_failed"));
  EXPECT_THAT(remote->puts(), ElementsAre("PUT p new", "PUT q q"));
  EXPECT_EQ(phase(cfg), (SyncPhase{SyncPhase::Kind::Syncing, 1})) << "p waits for its retry";
}

TEST_F(SyncManagerTest, EnqueueWhileSwitchedOffDropsTheTask) {
  // false means the task was not queued; the phase stays Idle.
  EXPECT_FALSE(manager->enqueue(off, {"Tavrin/x", bytes_of("x")}));
  EXPECT_EQ(phase(cfg).kind, SyncPhase::Kind::Idle);
  EXPECT_THAT(log_text(),
              HasSubstr("DEBUG shared_kit::sync_engine: sync: enqueue rejected (disabled) "
                        "remote_path=Tavrin/x"));
}

TEST_F(SyncManagerTest, ConnectionTestBuildsATargetWhateverTheSwitch) {
  // Switched off still builds a target and gets through.
  EXPECT_TRUE(manager->test_connection(off).has_value());
  remote->connection_result = SyncError::auth_failed();
  EXPECT_EQ(manager->test_connection(cfg).error(), SyncError::auth_failed());
  // No stored password for "nobody": fails as not configured before any target is built.
  EXPECT_EQ(manager->test_connection({true, "https://h/", "nobody", ""}).error(),
            SyncError::not_configured());
  // The bad scheme is rejected before a target is built. Only the first two calls recorded a
  // password.
  EXPECT_EQ(manager->test_connection({true, "ftp://h/", "alice", ""}).error().coded(),
            "sync_invalid_url: scheme must be http/https, got ftp");
  EXPECT_THAT(remote->passwords, ElementsAre("s3cret", "s3cret"));
}

TEST_F(SyncManagerTest, RetryKeepsNothing) {
  ASSERT_TRUE(manager->enqueue(cfg, {"a", {}}));
  // Both calls return false, and the queued task is untouched.
  EXPECT_FALSE(manager->retry(cfg, "a"));
  EXPECT_FALSE(manager->retry(off, ""));
  EXPECT_EQ(phase(cfg).pending, 1u);
}

// The history holds the uploads that reached the server, newest first, from
// both kinds of pass; a failed one is not among them. Each stored task's own
// step runs once, after its upload, and not for a task that failed.
TEST_F(SyncManagerTest, HistoryListsTheStoredUploadsAndEachRunsItsStep) {
  // An empty history serializes as an empty JSON array.
  EXPECT_EQ(manager->history().dump(), "[]");
  std::vector<std::string> steps;
  // Each step appends its own name. The vector is captured by reference and the name by copy.
  const auto step = [&](std::string name) { return [&steps, name] { steps.push_back(name); }; };
  remote->fail_puts("Tavrin/d/b.json", {std::unexpected(SyncError::server(500))});
  ASSERT_TRUE(manager->enqueue(cfg, {"Tavrin/d/a.json", bytes_of("aaa"), step("a")}));
  ASSERT_TRUE(manager->enqueue(cfg, {"Tavrin/d/b.json", bytes_of("b"), step("b")}));
  (void)manager->sync_now(cfg);
  EXPECT_THAT(steps, ElementsAre("a"));

  // The replacing task's step is the one that runs.
  ASSERT_TRUE(manager->enqueue(cfg, {"Tavrin/d/b.json", bytes_of("bb"), step("b2")}));
  manager->kick(cfg);
  wait_idle();
  EXPECT_THAT(steps, ElementsAre("a", "b2"));

  const auto history = manager->history();
  ASSERT_EQ(history.size(), 2u) << history.dump();
  EXPECT_EQ(history[0]["remotePath"], "Tavrin/d/b.json");
  // bytes is the payload length: "bb" is 2 and "aaa" is 3.
  EXPECT_EQ(history[0]["bytes"], 2);
  EXPECT_EQ(history[1]["remotePath"], "Tavrin/d/a.json");
  EXPECT_EQ(history[1]["bytes"], 3);
  EXPECT_EQ(history[1]["uploadedAt"].get<std::string>().size(), 19u);
  // The entry's first key is remotePath, so key order is part of what is checked.
  EXPECT_EQ(history[0].begin().key(), "remotePath");

  // kHistoryLimit new uploads push both earlier entries out. The newest, the last one queued,
  // comes first.
  for (std::size_t i = 0; i < SyncManager::kHistoryLimit; ++i)
    ASSERT_TRUE(manager->enqueue(cfg, {"n" + std::to_string(i), {}}));
  (void)manager->sync_now(cfg);
  EXPECT_EQ(manager->history().size(), SyncManager::kHistoryLimit);
  EXPECT_EQ(manager->history()[0]["remotePath"],
            "n" + std::to_string(SyncManager::kHistoryLimit - 1));
}

}  // namespace
}  // namespace sync_engine
