// The dispatcher: selection by exact name, the argument readers and their
// error texts, answer conversion, the guard around bodies and the
// asynchronous hand-off.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "src/commands/dispatcher.hpp"
#include "src/windows.hpp"
#include "tests/unit/commands_support.hpp"

namespace {

using commands_test::Json;
using commands_test::Reply;
using nlohmann::json;
using namespace commands::args;

// A command name, its arguments and the whole reply the dispatcher must give.
struct FailureCase {
  const char* cmd;
  json args;
  Reply expected;
};

// run_row answers through a responder that writes into a shared Reply, so an answer given later by
// a spawned task still lands in replies.
class Dispatch : public commands_test::CommandsFixture {
 protected:
  // Runs one row of a test's own, as the dispatcher runs the table's rows.
  Reply run_row(const commands::Row& row, const json& args = json::object()) {
    // Shared because the responder may be called after this function returns, from an asynchronous
    // row's task.
    auto reply = std::make_shared<Reply>();
    platform::Invocation invocation{std::string(row.name), args, main,
                                    platform::Responder([reply](bool ok, const Json& v) {
                                      reply->ok = ok;
                                      reply->value = v;
                                    })};
    row.handle(*app, invocation);
    // handled only records that handle returned; ok stays empty until the responder is called.
    reply->handled = true;
    replies.push_back(reply);
    return *reply;
  }
  std::vector<std::shared_ptr<Reply>> replies;
};

// The dispatcher's argument error text, e.g. "invalid args `limit` for command `get_clips`: "
// followed by the reason.
std::string invalid(const char* key, const char* cmd, const std::string& why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, why);
}
std::string missing(const char* key, const char* cmd) {
  // A missing key nests a second message naming the command and key inside the same prefix.
  return invalid(key, cmd, fmt::format("command {} missing required key {}", cmd, key));
}

TEST_F(Dispatch, NamesAndArgumentsThatDoNotFitNeverReachTheBody) {
  // With no data directory every body would answer "no home directory": any
  // other answer shows the body did not run.
  app->data_dir.reset();
  // The first four names differ from a real one by case, a trailing space, a missing letter or
  // being empty, and expect the default Reply: selection is by exact name. The rest pin the
  // limits: u32 rejects -1, 2.5 and 4294967296, i64 rejects 9223372036854775808, lists over 10000
  // items are refused, and a bytes payload is refused.
  const FailureCase cases[] = {
      {"Get_clips", json::object(), {}},
      {"get_clips ", json::object(), {}},
      {"get_clip", json::object(), {}},
      {"", json::object(), {}},
      {"get_clips",
       {{"limit", -1}},
       Reply::rejected(invalid("limit", "get_clips", "invalid value: integer `-1`, expected u32"))},
      {"get_clips",
       {{"limit", 2.5}},
       Reply::rejected(
           invalid("limit", "get_clips", "invalid type: floating point `2.5`, expected u32"))},
      {"get_clips",
       {{"limit", 4294967296}},
       Reply::rejected(
           invalid("limit", "get_clips", "invalid value: integer `4294967296`, expected u32"))},
      {"get_clips",
       {{"limit", "3"}},
       Reply::rejected(invalid("limit", "get_clips", "invalid type: string \"3\", expected u32"))},
      {"get_clip_detail",
       {{"id", "5"}},
       Reply::rejected(
           invalid("id", "get_clip_detail", "invalid type: string \"5\", expected i64"))},
      {"get_clip_detail",
       {{"id", 9223372036854775808u}},
       Reply::rejected(invalid("id", "get_clip_detail",
                               "invalid value: integer `9223372036854775808`, expected i64"))},
      {"get_clip_detail", json::object(), Reply::rejected(missing("id", "get_clip_detail"))},
      {"get_clip_detail",
       {{"id", nullptr}},
       Reply::rejected(invalid("id", "get_clip_detail", "invalid type: null, expected i64"))},
      {"paste_clip", {{"id", 1}}, Reply::rejected(missing("mode", "paste_clip"))},
      {"paste_clip", {{"mode", "text"}}, Reply::rejected(missing("id", "paste_clip"))},
      {"set_clip_tags",
       {{"clip_id", 1}, {"tagIds", json::array()}},
       Reply::rejected(missing("clipId", "set_clip_tags"))},
      {"set_clip_tags",
       {{"clipId", 1}, {"tagIds", {1, "x"}}},
       Reply::rejected(
           invalid("tagIds", "set_clip_tags", "invalid type: string \"x\", expected i64"))},
      {"toggle_pin",
       {{"id", 1}, {"pinned", 1}},
       Reply::rejected(
           invalid("pinned", "toggle_pin", "invalid type: integer `1`, expected a boolean"))},
      {"copy_selected",
       {{"ids", 5}},
       Reply::rejected(
           invalid("ids", "copy_selected", "invalid type: integer `5`, expected a sequence"))},
      {"copy_selected",
       {{"ids", json(std::vector<int>(10'001, 1))}},
       Reply::rejected(
           invalid("ids", "copy_selected", "invalid length 10001, expected at most 10000 items"))},
      {"seq_enqueue",
       {{"ids", json(std::vector<int>(10'001, 1))}},
       Reply::rejected(
           invalid("ids", "seq_enqueue", "invalid length 10001, expected at most 10000 items"))},
      {"set_clip_tags",
       {{"clipId", 1}, {"tagIds", json(std::vector<int>(1'000'000, 1))}},
       Reply::rejected(invalid("tagIds", "set_clip_tags",
                               "invalid length 1000000, expected at most 10000 items"))},
      {"search_clips_cmd",
       {{"query", nullptr}},
       Reply::rejected(
           invalid("query", "search_clips_cmd", "invalid type: null, expected a string"))},
      {"get_clip_detail", json::binary({1, 2, 3}),
       Reply::rejected(invalid("id", "get_clip_detail",
                               "command get_clip_detail expected a value for key id but the IPC "
                               "call used a bytes payload"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cmd << " " << c.args.dump());
    EXPECT_EQ(call(c.cmd, c.args), c.expected);
  }
}

TEST_F(Dispatch, LimitDefaultsAndExtraKeys) {
  // 55 clips, so the default limit of 50 shows itself as a count below the total.
  for (int i = 0; i < 55; ++i) add_text("t" + std::to_string(i), false, 1000 + i);
  // A null limit counts as absent, 0 returns no clips, and unknown extra keys are ignored.
  const std::pair<json, std::size_t> cases[] = {
      {json::object(), 50}, {{{"limit", nullptr}}, 50},    {{{"limit", 3}}, 3},
      {{{"limit", 0}}, 0},  {{{"limit", 3}, {"x", 1}}, 3},
  };
  for (const auto& [args, count] : cases) {
    SCOPED_TRACE(args.dump());
    auto reply = call("get_clips", args);
    ASSERT_EQ(reply.ok, true) << reply;
    EXPECT_EQ(reply.value.size(), count);
  }
  const auto id = add_text("five");
  auto detail = call("get_clip_detail", {{"id", id}, {"x", 1}});
  ASSERT_EQ(detail.ok, true) << detail;
  EXPECT_EQ(detail.value["text"], "five");
}

TEST_F(Dispatch, NoteDragStartSetsNowPlus1500EvenOverALaterTime) {
  // A suppression time a million ms ahead must still be replaced by now plus 1500, not kept
  // because it is later.
  windows::DRAG_SUPPRESS_UNTIL = windows::now_ms() + 1'000'000;
  const auto before = windows::now_ms();
  EXPECT_EQ(call("note_drag_start", {{"ignored", true}}), Reply::resolved(nullptr));
  const auto until = windows::DRAG_SUPPRESS_UNTIL.load();
  EXPECT_GE(until, before + 1500);
  EXPECT_LE(until, windows::now_ms() + 1500);
}

struct Holder {
  int value = 7;
};

struct Config {
  bool enabled = false;
  std::string server_url;
};
// at() throws on a missing key, so a config without serverUrl is rejected with the argument
// prefix.
void from_json(const json& j, Config& c) {
  j.at("enabled").get_to(c.enabled);
  j.at("serverUrl").get_to(c.server_url);
}

TEST_F(Dispatch, ShellSuppliedAndRecordArguments) {
  const auto state_row = commands::command(
      "needs_state", [](platform::App&, std::shared_ptr<Holder> h) { return h->value; }, AppArg{},
      StateArg<Holder>{});
  // The state argument fails until a Holder is managed; after manage the body runs and answers 7.
  EXPECT_EQ(run_row(state_row),
            Reply::rejected("state not managed for field `state` on command `needs_state`. You "
                            "must call `.manage()` before using this command"));
  app->manage(std::make_shared<Holder>());
  EXPECT_EQ(run_row(state_row), Reply::resolved(7));

  const auto window_row = commands::command(
      "whose", [](std::shared_ptr<platform::Window> w, double) { return w->label(); }, WindowArg{},
      NumberArg{"width"});
  EXPECT_EQ(run_row(window_row, {{"width", 1}}), Reply::resolved("main"));
  EXPECT_EQ(
      run_row(window_row, {{"width", "wide"}}),
      Reply::rejected(invalid("width", "whose", "invalid type: string \"wide\", expected f64")));

  const auto config_row = commands::command(
      "save", [](Config c) { return c.server_url; }, RecordArg<Config>{"config"});
  EXPECT_EQ(run_row(config_row, {{"config", {{"enabled", true}, {"serverUrl", "https://x"}}}}),
            Reply::resolved("https://x"));
  const auto incomplete = run_row(config_row, {{"config", {{"enabled", true}}}});
  EXPECT_EQ(incomplete.ok, false);
  EXPECT_TRUE(
      incomplete.value.get<std::string>().starts_with("invalid args `config` for command "
                                                      "`save`: "))
      << incomplete;
  EXPECT_EQ(
      run_row(config_row, {{"config", "x"}}),
      Reply::rejected(invalid("config", "save", "invalid type: string \"x\", expected a map")));

  const auto text_row = commands::command(
      "opt", [](std::optional<std::string> s) { return s.value_or("none"); }, OptTextArg{"custom"});
  // An absent key and a null value both reach the body as an empty optional.
  EXPECT_EQ(run_row(text_row), Reply::resolved("none"));
  EXPECT_EQ(run_row(text_row, {{"custom", nullptr}}), Reply::resolved("none"));
  EXPECT_EQ(run_row(text_row, {{"custom", "c"}}), Reply::resolved("c"));
}

struct DisplayError {
  std::string message;
  // An error type with display() is answered with that text.
  const std::string& display() const { return message; }
};
struct Unwritable {};
// Throwing while the answer is converted turns into a rejection with the exception's message.
void to_json(Json&, const Unwritable&) {
  throw std::runtime_error("cannot write this value");
}

TEST_F(Dispatch, AnswerFormsAndBodiesThatThrow) {
  using commands::command;
  // Void bodies and empty optionals resolve to null; error texts and display() errors reject with
  // their text; UserError rejects with a code and detail object; std exceptions reject with
  // what(), and a thrown int with "unknown error".
  const std::pair<commands::Row, Reply> cases[] = {
      {command("none", [] {}), Reply::resolved(nullptr)},
      {command("void_ok", []() -> std::expected<void, std::string> { return {}; }),
       Reply::resolved(nullptr)},
      {command("absent", [] { return std::optional<int>{}; }), Reply::resolved(nullptr)},
      {command("text_error",
               []() -> std::expected<int, std::string> { return std::unexpected("坏了"); }),
       Reply::rejected("坏了")},
      {command("store_error",
               []() -> std::expected<int, DisplayError> {
                 return std::unexpected(DisplayError{"database is locked"});
               }),
       Reply::rejected("database is locked")},
      {command("user_error",
               []() -> std::expected<bool, UserError> {
                 return std::unexpected(UserError::make("seq.empty", "队列为空"));
               }),
       Reply::rejected(Json{{"code", "seq.empty"}, {"detail", "队列为空"}})},
      {command("unwritable", [] { return Unwritable{}; }),
       Reply::rejected("cannot write this value")},
      {command("type_error", [] { return json("x").get<int>(); }),
       Reply::rejected("[json.exception.type_error.302] type must be number, but is string")},
      {command("bad_alloc", []() -> int { throw std::bad_alloc(); }),
       Reply::rejected("std::bad_alloc")},
      {command("odd_throw", []() -> int { throw 42; }), Reply::rejected("unknown error")},
  };
  for (const auto& [row, expected] : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run_row(row), expected);
  }
}

TEST_F(Dispatch, AsynchronousRowsAnswerFromTheirTask) {
  int ran = 0;
  const auto row = commands::async_command(
      "later", [&](platform::App&, std::int64_t id) { return ++ran, id * 2; }, AppArg{},
      IntArg{"id"});
  run_row(row, {{"id", 21}});
  run_row(row, json::object());
  // Right after dispatch the row has returned but nothing has answered yet.
  EXPECT_EQ(*replies[0], (Reply{true, std::nullopt, Json()})) << "answered before the task ran";
  // Both tasks run here; the second row's missing id is only reported by its task, and the body
  // ran once, for the valid row.
  EXPECT_EQ(app->run_spawned(), 2u);
  EXPECT_EQ(*replies[0], Reply::resolved(42));
  EXPECT_EQ(*replies[1], Reply::rejected(missing("id", "later")));
  EXPECT_EQ(ran, 1);
}

TEST_F(Dispatch, DroppedTaskRejectsAsNoAnswer) {
  const auto row = commands::async_command("later", [] { return 1; });
  run_row(row);
  // Clearing the list destroys the task unrun; its reply is expected to be rejected with "no
  // answer".
  app->spawned.clear();
  EXPECT_EQ(*replies[0], Reply::rejected("no answer"));
}

}  // namespace
