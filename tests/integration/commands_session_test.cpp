// The real application in this process, in a private X session: its start-up
// with the real setup step, the GTK shell and the X11 desktop services. A page
// of the application calls commands through the native bridge, and a paste
// lands in another program's window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/gtk/shell.hpp"
#include "src/db.hpp"
#include "src/seq.hpp"
#include "tests/support/application_tests.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/page_calls.hpp"
#include "tests/support/receiver.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

platform::App* g_app = nullptr;

json call(const std::string& label, const std::string& cmd, const json& args = json::object()) {
  auto reply = tavrin_test::page_call(*g_app, label, cmd, args);
  EXPECT_TRUE(reply.has_value()) << reply.error();
  return reply.value_or(json("script failed"));
}

std::int64_t add_entry(const std::string& text) {
  auto dir = g_app->app_data_dir();
  EXPECT_TRUE(dir.has_value());
  auto conn = db::open(*dir);
  EXPECT_TRUE(conn.has_value());
  auto id = db::insert_clip(
      *conn,
      {.clip_type = "text", .text = text, .source_app = "Editor", .source_title = "notes.txt"});
  EXPECT_TRUE(id.has_value());
  return id.value_or(-1);
}

class Application : public ::testing::Test {
 protected:
  // The first page load waits for the web process, which can take long on a
  // busy machine; once it has failed the other tests fail at once.
  void SetUp() override {
    static const bool loaded =
        tavrin_test::spin_until([] { return platform::gtk::page_loaded(*g_app, "main"); }, 60s);
    ASSERT_TRUE(loaded) << "the page of `main` did not finish loading";
  }
};

TEST_F(Application, PageListsAndOpensEntries) {
  const auto id = add_entry("from the history");
  const json listed = call("main", "get_clips", {{"limit", 10}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  ASSERT_FALSE(listed["ok"].empty());
  EXPECT_EQ(listed["ok"][0]["id"], id);
  EXPECT_EQ(listed["ok"][0]["preview"], "from the history");
  EXPECT_EQ(listed["ok"][0]["source_app"], "Editor");

  const json detail = call("main", "get_clip_detail", {{"id", id}});
  EXPECT_EQ(detail["ok"]["text"], "from the history");
  EXPECT_EQ(detail["ok"]["source_title"], "notes.txt");
}

TEST_F(Application, FailuresReachThePageAsRejections) {
  EXPECT_EQ(call("quick-list", "get_clip"), (json{{"err", "Command get_clip not found"}}));
  EXPECT_EQ(call("main", "get_clip_detail", {{"id", "5"}}),
            (json{{"err",
                   "invalid args `id` for command `get_clip_detail`: invalid type: string \"5\", "
                   "expected i64"}}));
  EXPECT_EQ(call("main", "paste_clip", {{"id", 999999}, {"mode", "text"}}),
            (json{{"err", {{"code", "clip.not_found"}, {"detail", "条目不存在"}}}}));
}

TEST_F(Application, PastedEntryArrivesInTheProgramInFront) {
  const auto id = add_entry("pasted through the page");
  auto receiver = tavrin_test::ReceiverWindow::start("Notes");
  ASSERT_TRUE(receiver.has_value());
  ASSERT_TRUE(receiver->present());
  EXPECT_EQ(call("main", "paste_clip", {{"id", id}, {"mode", "text"}}), (json{{"ok", true}}));
  std::optional<std::string> typed;
  tavrin_test::spin_until(
      [&] {
        typed = receiver->text();
        return typed == "pasted through the page";
      },
      5s);
  EXPECT_EQ(typed, "pasted through the page");
}

TEST_F(Application, SequentialRunPastesThreeEntriesIntoAnotherProgram) {
  const std::int64_t ids[] = {add_entry("one "), add_entry("two "), add_entry("three")};
  auto receiver = tavrin_test::ReceiverWindow::start("Editor");
  ASSERT_TRUE(receiver.has_value());
  ASSERT_TRUE(receiver->present());
  EXPECT_EQ(call("main", "seq_enqueue", {{"ids", {ids[2], ids[0], ids[1]}}}),
            (json{{"ok", nullptr}}));
  auto bar = g_app->get_window("seq-bar");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->is_visible(), true);
  // The hotkey's handler, as the hotkey service calls it on the main thread,
  // pressed at a person's pace: the event loop turns in between.
  const auto turn_loop = [] {
    const auto until = std::chrono::steady_clock::now() + 300ms;
    tavrin_test::spin_until([&] { return std::chrono::steady_clock::now() > until; });
  };
  for (int press = 0; press < 3; ++press) {
    turn_loop();
    seq::seq_handler(*g_app, windows::KeyState::Pressed);
  }
  std::optional<std::string> typed;
  tavrin_test::spin_until(
      [&] {
        typed = receiver->text();
        return typed == "threeone two ";
      },
      5s);
  EXPECT_EQ(typed, "threeone two ");
  EXPECT_EQ(bar->is_visible(), false);
}

// The settings page can send hotkey commands at the same moment; each
// rebuilds every grab. None of them may find another's grabs in its way.
TEST_F(Application, HotkeyCommandsAtTheSameMomentKeepAValidChange) {
  for (int run = 0; run < 20; ++run) {
    const std::string combo = run % 2 == 0 ? "Ctrl+Alt+KeyJ" : "Ctrl+Alt+KeyK";
    const auto answers = tavrin_test::run_in_page(*g_app, "main", R"(
      const post = (cmd, args) =>
        window.webkit.messageHandlers.tavrin.postMessage({cmd, args}).then(JSON.parse);
      return await Promise.all([
        post('set_quick_paste', {enabled: true}),
        post('set_hotkey', {key: 'evoke_hotkey', hotkey: ')" + combo + R"('}),
        post('set_quick_paste', {enabled: true}),
      ]);)");
    ASSERT_TRUE(answers.has_value()) << answers.error();
    const json ok = {{"ok", nullptr}};
    ASSERT_EQ(*answers, json::array({ok, ok, ok})) << "run " << run;
    ASSERT_EQ(call("main", "get_setting", {{"key", "evoke_hotkey"}}), json({{"ok", combo}}));
  }
  EXPECT_EQ(call("main", "set_hotkey", {{"key", "evoke_hotkey"}, {"hotkey", "Ctrl+Backquote"}}),
            json({{"ok", nullptr}}));
}

// Calls that wait on a server that never answers leave the command threads
// to the history: the list answers while they all still wait.
TEST_F(Application, CallsWaitingOnTheNetworkLeaveTheOtherCommandsFree) {
  auto silent = test_support::HttpServer::silent();
  const auto save = [&](bool enabled, const std::string& url) {
    const json config = {
        {"enabled", enabled}, {"serverUrl", url}, {"username", "net-wait"}, {"remoteDir", ""}};
    EXPECT_EQ(call("main", "sync_save_config", {{"config", config}}), json({{"ok", nullptr}}));
  };
  save(true, silent->base_url());  // the password is the one the process was seeded with
  const auto started = tavrin_test::run_in_page(*g_app, "main", R"(
    window.__netWaits = 0;
    for (const cmd of ['sync_test_connection', 'sync_now', 'sync_test_connection',
                       'sync_now', 'sync_test_connection'])
      window.webkit.messageHandlers.tavrin.postMessage({cmd, args: {}})
        .finally(() => { window.__netWaits += 1; });
    return true;)");
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(tavrin_test::spin_until([&] { return silent->connections() >= 5; }, 30s))
      << "the five calls did not all reach the server: " << silent->connections();

  const auto id = add_entry("listed while the network waits");
  const json listed = call("main", "get_clips", {{"limit", 5}});
  ASSERT_TRUE(listed.contains("ok")) << listed;
  EXPECT_EQ(listed["ok"][0]["id"], id);
  EXPECT_EQ(tavrin_test::run_in_page(*g_app, "main", "return window.__netWaits;"), json(0))
      << "the five calls were still waiting";

  // The server goes away: the waiting calls end with its failure.
  silent.reset();
  save(false, "http://127.0.0.1:9/");
  EXPECT_TRUE(tavrin_test::spin_until(
      [&] {
        auto done = tavrin_test::run_in_page(*g_app, "main", "return window.__netWaits;");
        return done && *done == json(5);
      },
      30s));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Sync's password in memory, without a keychain service in this process.
  ::setenv("E2E", "1", 1);
  ::setenv("SYNC_USERNAME", "net-wait", 1);
  ::setenv("SYNC_MEMORY_PASSWORD", "net-wait-pw", 1);
  tavrin_test::run_tests_in_application(g_app);
}
