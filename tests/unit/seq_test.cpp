// Sequential paste: the commands through the dispatcher, presses of the
// hotkey through its handler, with the in-memory desktop as the application
// that receives the pastes.
#include "src/seq.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/services.hpp"
#include "tests/unit/commands_support.hpp"

namespace {

using commands_test::Json;
using commands_test::Reply;
using nlohmann::json;

class Seq : public commands_test::CommandsFixture {
 protected:
  // SEQ_STATE is shared by the whole process, so it is reset under its own mutex before each test.
  // This keeps a run from an earlier test from leaking in.
  void SetUp() override {
    CommandsFixture::SetUp();
    {
      std::lock_guard lock(seq::SEQ_STATE.mutex);
      seq::SEQ_STATE.state = {};
    }
    // A single 2560 by 1440 monitor at scale 2 fixes where the bar lands. Ids 1 to 9 then map to
    // texts t1 to t9.
    app->monitors = {{{0, 0}, {2560, 1440}, 2.0}};
    seq_bar->size = {600, 88};
    // Entries 1 to 9 with the texts "t1" to "t9".
    for (int i = 1; i <= 9; ++i) add_text("t" + std::to_string(i));
  }

  // A press of the sequential hotkey, delivered straight to its handler.
  void press() { seq::seq_handler(*app, windows::KeyState::Pressed); }

  // The copy is made under the lock, so it never sees a half-updated queue.
  std::deque<std::int64_t> queue() {
    std::lock_guard lock(seq::SEQ_STATE.mutex);
    return seq::SEQ_STATE.state.queue;
  }

  static Json progress(int index, int total, const char* hotkey = "Ctrl+Alt+V") {
    return {{"index", index}, {"total", total}, {"hotkey", hotkey}};
  }
  // Every event the bar received must be "seq-progress". Only the payloads are returned.
  std::vector<Json> progress_sent() {
    std::vector<Json> sent;
    for (const auto& [name, payload] : seq_bar->events) {
      EXPECT_EQ(name, "seq-progress");
      sent.push_back(payload);
    }
    return sent;
  }
};

// The ids paste in the order they were given, not in id order.
TEST_F(Seq, ARunOfThreePastesEachInTurnAndHidesTheBarAtTheEnd) {
  main->visible = true;
  EXPECT_EQ(call("seq_enqueue", {{"ids", {7, 3, 9}}}), Reply::resolved(nullptr));
  EXPECT_TRUE(seq_bar->visible);
  // 1912 leaves 48 pixels between the 600-wide bar and the right edge. 1256 leaves 96 pixels below
  // the 88-high bar.
  EXPECT_EQ(seq_bar->calls, (std::vector<std::string>{"move 1912,1256", "show"}));
  EXPECT_EQ(seq_bar->events.at(0).second.dump(), R"({"index":0,"total":3,"hotkey":"Ctrl+Alt+V"})");
  EXPECT_TRUE(app->window("quick-list")->events.empty()) << "progress goes to the bar only";

  press();
  EXPECT_EQ(desktop->text, "t7");
  EXPECT_FALSE(main->visible) << "main was in the way of the paste";
  press();
  EXPECT_EQ(desktop->text, "t3");
  EXPECT_TRUE(seq_bar->visible);
  press();
  EXPECT_EQ(desktop->text, "t9");
  EXPECT_FALSE(seq_bar->visible);
  // Progress goes out at enqueue and after each paste that leaves entries behind. The last paste
  // hides the bar without sending anything.
  EXPECT_EQ(progress_sent(), (std::vector<Json>{progress(0, 3), progress(1, 3), progress(2, 3)}));

  // Once the run is over a press does nothing, not even to the bar.
  const auto calls = seq_bar->calls.size();
  press();
  EXPECT_EQ(seq_bar->calls.size(), calls);
  EXPECT_EQ(desktop->text, "t9");
}

// Id 3 is deleted after it was queued. The second press consumes it without pasting, leaves only
// 9, and reports 2 of 3 done.
TEST_F(Seq, AnEntryDeletedBeforeItsTurnIsSkippedAndCountsAsDone) {
  ASSERT_EQ(call("seq_enqueue", {{"ids", {7, 3, 9}}}).ok, true);
  ASSERT_EQ(call("delete_clip", {{"id", 3}}), Reply::resolved(1));
  press();
  press();
  EXPECT_EQ(desktop->text, "t7") << "nothing was pasted for the deleted entry";
  EXPECT_EQ(queue(), (std::deque<std::int64_t>{9}));
  EXPECT_EQ(progress_sent().back(), progress(2, 3));
}

// The image row points at a file that does not exist. Both presses fail on it, the queue keeps its
// order, no further progress is sent, and neither window is hidden.
TEST_F(Seq, AFailedPasteStaysFirstAndLeavesBarAndMainAlone) {
  // An image entry whose picture file is gone cannot be pasted.
  const auto broken = db_test::insert_row(
      conn, {.type = "image", .image_path = (tmp.path() / "gone.png").string()});
  ASSERT_EQ(call("seq_enqueue", {{"ids", {broken, 1}}}).ok, true);
  main->visible = true;
  press();
  press();
  EXPECT_EQ(queue(), (std::deque<std::int64_t>{broken, 1}));
  EXPECT_EQ(progress_sent().size(), 1u);
  EXPECT_TRUE(seq_bar->visible);
  EXPECT_TRUE(main->visible);
}

// A clipboard that cannot be written, and lets the test act while a paste is
// under way.
class InterruptedClipboard : public platform::ClipboardService {
 public:
  explicit InterruptedClipboard(std::function<void()> during) : during_(std::move(during)) {}
  // Runs the callback during the paste, then fails. This lets a test end or replace the run while
  // a paste of the old run is in flight.
  std::expected<std::unique_ptr<platform::Clipboard>, std::string> open() override {
    during_();
    return std::unexpected(std::string("clipboard is gone"));
  }
  std::unique_ptr<platform::ChangeCounter> change_counter() override { return nullptr; }
  std::expected<void, std::string> keep_serving_after_exit() override { return {}; }
  std::expected<void, std::string> lend_primary() override {
    return std::unexpected(std::string("clipboard is gone"));
  }
  void give_back_primary(std::chrono::milliseconds) override {}

 private:
  std::function<void()> during_;
};

// A failed paste normally keeps its entry first. If the run was cleared or replaced meanwhile, the
// old entry is dropped: the queue is empty after the clear and holds only 5 and 6 after the new
// run.
TEST_F(Seq, AFailedPasteOfAnEndedRunIsNotPutBack) {
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"cleared", [&] { seq::seq_clear(*app); }},
      {"new run",
       [&] {
         ASSERT_TRUE(seq::seq_enqueue(*app, {5, 6}).has_value());
       }},
  };
  const std::deque<std::int64_t> expected[] = {{}, {5, 6}};
  auto normal = platform::services();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    ASSERT_EQ(call("seq_enqueue", {{"ids", {7, 3}}}).ok, true);
    auto during = cases[i].second;
    // Only the clipboard is swapped; workspace and key input stay as before. The normal services
    // go back right after the press.
    platform::install({.clipboard = std::make_shared<InterruptedClipboard>(during),
                       .workspace = normal.workspace,
                       .key_input = normal.key_input});
    press();
    platform::install(normal);
    EXPECT_EQ(queue(), expected[i]);
  }
}

// An empty id list is rejected with code "seq.empty". No bar is shown and no event is sent.
TEST_F(Seq, EnqueueRestartsAnyRunAndClearEndsIt) {
  EXPECT_EQ(call("seq_enqueue", {{"ids", json::array()}}),
            Reply::rejected(Json{{"code", "seq.empty"}, {"detail", "队列为空"}}));
  EXPECT_FALSE(seq_bar->visible);
  EXPECT_TRUE(seq_bar->events.empty());

  ASSERT_EQ(call("seq_enqueue", {{"ids", {7, 3, 9}}}).ok, true);
  press();
  // A new enqueue drops the run in progress and restarts at index 0 of the new total.
  ASSERT_EQ(call("seq_enqueue", {{"ids", {1, 2}}}).ok, true);
  EXPECT_EQ(progress_sent().back(), progress(0, 2));
  EXPECT_EQ(queue(), (std::deque<std::int64_t>{1, 2}));

  seq::seq_handler(*app, windows::KeyState::Released);
  EXPECT_EQ(queue().size(), 2u) << "a release does nothing";

  EXPECT_EQ(call("seq_clear"), Reply::resolved(nullptr));
  EXPECT_TRUE(queue().empty());
  EXPECT_FALSE(seq_bar->visible);
}

// With no monitor the first enqueue cannot place the bar. With fail_size the second one cannot
// measure it. In both cases the bar is shown without a move.
TEST_F(Seq, BarKeepsItsPlaceWithoutAPrimaryMonitorOrSize) {
  app->monitors.clear();
  ASSERT_EQ(call("seq_enqueue", {{"ids", {1}}}).ok, true);
  seq_bar->fail_size = true;
  app->monitors = {{{0, 0}, {2560, 1440}, 2.0}};
  ASSERT_EQ(call("seq_enqueue", {{"ids", {1}}}).ok, true);
  EXPECT_EQ(seq_bar->calls, (std::vector<std::string>{"show", "show"}));
}

// The stored text is answered as stored, even when it is empty. Without a data directory the
// default Ctrl+Alt+V comes back.
TEST_F(Seq, HotkeyTextIsTheStoredSettingUnchanged) {
  EXPECT_EQ(seq::seq_hotkey_display(*app), "Ctrl+Alt+V");
  const char* stored[] = {"Ctrl+Shift+KeyS", ""};
  for (const char* text : stored) {
    ASSERT_TRUE(db::set_setting(conn, "seq_hotkey", text));
    EXPECT_EQ(seq::seq_hotkey_display(*app), text);
  }
  app->data_dir.reset();
  EXPECT_EQ(seq::seq_hotkey_display(*app), "Ctrl+Alt+V");
}

}  // namespace
