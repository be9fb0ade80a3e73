// The sync and model-action rows of the command table, called as the shell
// calls them: argument reading, the managed sync state, the asynchronous
// hand-off and the JSON of the answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_secret_store.hpp"
#include "src/model_key.hpp"
#include "src/sync_commands.hpp"
#include "tests/support/http_server.hpp"
#include "tests/unit/commands_support.hpp"

namespace {

using commands_test::Json;
using commands_test::Reply;
using ::testing::HasSubstr;

// Adds one in-memory credential store to the shared fixture. Tests that need managed sync state
// call manage_sync before dispatching, and every other test sees the state unmanaged.
class SyncAiRows : public commands_test::CommandsFixture {
 protected:
  // Writes a password into the store first, then registers a SyncStateHolder with the app around a
  // SyncManager created from that same store object.
  void manage_sync() {
    passwords->set_password("alice", "row-test-pass").value();
    app->manage(std::make_shared<sync_commands::SyncStateHolder>(
        sync_engine::SyncManager::create(passwords)));
  }
  // The store is a shared_ptr so the fixture and the manager built in manage_sync hold one object
  // rather than two.
  std::shared_ptr<sync_engine::MemoryCredentialStore> passwords =
      std::make_shared<sync_engine::MemoryCredentialStore>();
};

// No manage_sync here. Every state-reading command gets the same refusal, with its own name filled
// in. All of them are passed an enabled argument so that sync_set_enabled has its key and the
// missing state is the only thing left to report.
TEST_F(SyncAiRows, CommandsThatReadTheStateAreRefusedBeforeSetupManagesIt) {
  for (const char* name :
       {"sync_status", "sync_set_enabled", "sync_test_connection", "sync_now", "sync_history"}) {
    EXPECT_EQ(call(name, {{"enabled", true}}),
              Reply::rejected(fmt::format("state not managed for field `state` on command `{}`. "
                                          "You must call `.manage()` before using this command",
                                          name)));
  }
  // sync_set_password answers with a coded text instead of the state refusal, so it is not one of
  // the rows that need managed state to reach this check.
  EXPECT_EQ(call("sync_set_password", {{"password", "x"}}),
            Reply::rejected("sync_username_missing"));
}

TEST_F(SyncAiRows, StatusAndHistoryAnswerTheirForms) {
  manage_sync();
  // Compared as a dumped string, so the key order of the ordered JSON is checked along with the
  // values. A fresh manager reports the disabled phase, an empty address and username, and the
  // remote folder "Tavrin".
  EXPECT_EQ(call("sync_status").value.dump(),
            R"({"phase":{"phase":"disabled"},"config":{"enabled":false,"serverUrl":"",)"
            R"("username":"","remoteDir":"Tavrin"},"hasPassword":false})");
  EXPECT_EQ(call("sync_history"), Reply::resolved(Json::array()));
}

// Dispatches by hand instead of through call(), so the reply can be inspected before the spawned
// tasks run.
TEST_F(SyncAiRows, RetryAnswersFalseFromItsTask) {
  manage_sync();
  auto reply = std::make_shared<Reply>();
  platform::Invocation invocation{"sync_retry",
                                  {{"remotePath", "Tavrin/x.json"}},
                                  main,
                                  platform::Responder([reply](bool ok, const Json& v) {
                                    reply->ok = ok;
                                    reply->value = v;
                                  })};
  ASSERT_TRUE(commands::dispatch(*app, invocation));
  // No answer yet: the dispatcher has handed the work to a task.
  EXPECT_EQ(reply->ok, std::nullopt);
  app->run_spawned();
  // The task answers ok with the value false.
  EXPECT_EQ(reply->ok, true);
  EXPECT_EQ(reply->value, Json(false));
}

// Runs without manage_sync. A save goes through even with no managed state, and the coded refusals
// and argument-reading refusals come back as plain strings.
TEST_F(SyncAiRows, SaveConfigReadsTheFourKeysAndAnswersCodedTexts) {
  const Json config = {
      {"enabled", true}, {"serverUrl", "http://h/dav"}, {"username", "alice"}, {"remoteDir", "B"}};
  EXPECT_EQ(call("sync_save_config", {{"config", config}}), Reply::resolved(nullptr));
  // An empty server address is refused with the coded text, and the empty remoteDir in the same
  // config is never reported.
  EXPECT_EQ(call("sync_save_config",
                 {{"config",
                   {{"enabled", true}, {"serverUrl", ""}, {"username", "a"}, {"remoteDir", ""}}}}),
            Reply::rejected("sync_invalid_url: server url is empty"));
  // A missing config key is an argument-reading failure that names the field, not a coded text.
  EXPECT_EQ(call("sync_save_config",
                 {{"config", {{"enabled", true}, {"serverUrl", "http://h/"}, {"username", "a"}}}}),
            Reply::rejected("invalid args `config` for command `sync_save_config`: missing field "
                            "`remoteDir`"));
  EXPECT_EQ(call("sync_save_config"),
            Reply::rejected("invalid args `config` for command `sync_save_config`: command "
                            "sync_save_config missing required key config"));

  // State is managed only after the saves, yet status reports the first saved config. So the saved
  // config is read from somewhere other than the state that existed at save time.
  manage_sync();
  EXPECT_EQ(call("sync_status").value["config"].dump(),
            R"({"enabled":true,"serverUrl":"http://h/dav","username":"alice","remoteDir":"B"})");
  EXPECT_EQ(call("sync_set_enabled", {{"enabled", false}}), Reply::resolved(nullptr));
  EXPECT_EQ(call("sync_status").value["config"]["enabled"], false);
}

TEST_F(SyncAiRows, SyncNowAnswersTheOutcomeRecord) {
  manage_sync();
  EXPECT_EQ(call("sync_now"), Reply::rejected("sync_disabled"));
  ::setenv("no_proxy", "127.0.0.1", 1);
  test_support::HttpServer server([](const test_support::HttpRequest&) {
    return test_support::HttpResponse{201, {}, ""};
  });
  // remoteDir is empty here, yet the history path checked below still starts with the default
  // folder seen in sync_status.
  const Json on = {{"enabled", true},
                   {"serverUrl", server.base_url()},
                   {"username", "alice"},
                   {"remoteDir", ""}};
  ASSERT_EQ(call("sync_save_config", {{"config", on}}), Reply::resolved(nullptr));
  const Reply reply = call("sync_now");
  ASSERT_EQ(reply.ok, true) << reply;
  // Collects the keys in order, which checks the field order of the outcome record.
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply.value.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"uploaded", "skipped", "failed", "error", "finishedAt"}));
  EXPECT_EQ(reply.value["error"], nullptr);
  // At least one file went up, so the 201 answers count as uploads.
  EXPECT_GE(reply.value["uploaded"], 1);
  const Reply history = call("sync_history");
  // The newest history entry records a path under the remote folder, in a dated subfolder, with a
  // clips-*.json name.
  ASSERT_TRUE(history.ok && !history.value.empty()) << history;
  EXPECT_THAT(history.value[0]["remotePath"].get<std::string>(),
              ::testing::MatchesRegex("Tavrin/.*/clips-.*\\.json"));
}

// Stores the model key in a fake secret store that is installed globally. A local server returns a
// chat-style completion. The endpoint address and model name go into the settings table that the
// command reads.
TEST_F(SyncAiRows, AiRunAnswersFromItsTask) {
  auto keychain = std::make_shared<platform::fake::FakeSecretStore>();
  ASSERT_TRUE(keychain->set_secret(model_key::kService, model_key::kAccount, "sk-row-test-key"));
  platform::fake::install_secret_store(keychain);
  ::setenv("no_proxy", "127.0.0.1", 1);
  test_support::HttpServer server([](const test_support::HttpRequest&) {
    return test_support::HttpResponse{
        200, {}, R"({"choices":[{"message":{"content":"rewritten"}}]})"};
  });
  ASSERT_TRUE(db::set_setting(conn, "ai_base_url", server.base_url()));
  ASSERT_TRUE(db::set_setting(conn, "ai_model", "m"));
  const std::int64_t id = add_text("draft");

  // Dispatches one ai_run call, checks that nothing answered synchronously, runs the spawned tasks
  // and returns what they answered.
  const auto run = [&](const nlohmann::json& args) {
    auto reply = std::make_shared<Reply>();
    platform::Invocation invocation{"ai_run", args, main,
                                    platform::Responder([reply](bool ok, const Json& v) {
                                      reply->ok = ok;
                                      reply->value = v;
                                    })};
    reply->handled = commands::dispatch(*app, invocation);
    EXPECT_EQ(reply->ok, std::nullopt) << "answered from its task only";
    app->run_spawned();
    return *reply;
  };

  // A null custom prompt is accepted. The answer has the list-row shape: the same six keys as a
  // fetch_clips row, with the server's content as the preview and a fixed source application.
  const Reply done = run({{"id", id}, {"action", "polish"}, {"custom", nullptr}});
  ASSERT_EQ(done.ok, true) << done;
  std::vector<std::string> keys;
  for (const auto& [key, value] : done.value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "clip_type", "preview", "source_app",
                                            "created_at", "pinned"}));
  EXPECT_EQ(done.value["preview"], "rewritten");
  EXPECT_EQ(done.value["source_app"], "Tavrin AI");

  // An unknown action is rejected with a JSON object holding a code and a detail. This differs
  // from the plain-string rejections of argument reading.
  EXPECT_EQ(
      run({{"id", id}, {"action", "rewrite"}}),
      Reply::rejected(Json::parse(R"({"code":"ai.unknown_action","detail":"未知 AI 动作"})")));
  // A missing id fails in argument reading, and the answer still comes from the task.
  const Reply no_id = run({{"action", "polish"}});
  EXPECT_EQ(no_id.ok, false);
  EXPECT_THAT(no_id.value.get<std::string>(), HasSubstr("invalid args `id` for command `ai_run`"));
  // Removes the global secret store so that later tests do not see this key.
  platform::fake::install_secret_store(nullptr);
}

}  // namespace
