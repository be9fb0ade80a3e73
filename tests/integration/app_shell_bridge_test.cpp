// The GTK shell in a private X session: the page bridge, from a page's call
// through the dispatcher or the shell's own commands back to its answer.
#include <string>

#include "tests/integration/app_shell_support.hpp"

namespace app_shell_test {
namespace {

// Posts page calls into the shell's bridge with post() and compares the JSON replies, covering
// name lookup, hand-off to the dispatcher's test commands, errors and missing answers, text
// fidelity and the shell's own shell: commands. Every reply is an object holding either ok with
// the result or err with the reason. Window commands are checked against the window objects g_app
// returns. Each test that shows main hides it again before ending, either directly or through a
// close.
TEST(Bridge, UnknownNamesAnswerCommandNotFound) {
  // Lookup is exact: a case difference, a trailing space, an unknown shell: name and the empty
  // name all fail, and the reply quotes the name as sent, so "echo " gives Command echo  not found
  // with two spaces.
  for (const char* name : {"get_clip", "Echo", "echo ", "shell:no_such", ""}) {
    SCOPED_TRACE(name);
    const json reply = post("main", json{{"cmd", name}, {"args", json::object()}}.dump());
    EXPECT_EQ(reply, (json{{"err", std::string("Command ") + name + " not found"}}));
  }
}

TEST(Bridge, HandsTheCallWithArgumentsAndSendingWindowToTheDispatcher) {
  // Quotes, backslashes, non-ASCII text and a closing script tag must come back unchanged.
  const json args = {{"limit", 5}, {"text", "a\"b'\\c 中文 </script>"}};
  // echo answers with the sending window's label and its arguments, so the reply must name
  // quick-list here.
  EXPECT_EQ(post("quick-list", json{{"cmd", "echo"}, {"args", args}}.dump()),
            (json{{"ok", {{"window", "quick-list"}, {"args", args}}}}));
  // Arguments left out arrive as an empty object.
  EXPECT_EQ(post("main", R"({"cmd":"echo"})"),
            (json{{"ok", {{"window", "main"}, {"args", json::object()}}}}));
}

TEST(Bridge, AnswersErrorsLateAnswersAndMissingAnswers) {
  // An error object from the dispatcher reaches the page as the err value with its fields intact.
  EXPECT_EQ(post("main", R"({"cmd":"fail","args":{}})"),
            (json{{"err", {{"code", "test.failed"}, {"detail", "失败"}}}}));
  // later answers after its call has returned; forgotten never answers, and the shell replies no
  // answer in its place.
  EXPECT_EQ(post("main", R"({"cmd":"later","args":{}})"), (json{{"ok", "late"}}));
  EXPECT_EQ(post("main", R"({"cmd":"forgotten","args":{}})"), (json{{"err", "no answer"}}));
  // Every command thread meets a throwing call once; all of them still answer afterwards.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(post("main", R"({"cmd":"throws","args":{}})"), (json{{"err", "no answer"}}));
  // A late answer after the throwing calls shows the command threads still work.
  EXPECT_EQ(post("main", R"({"cmd":"later","args":{}})"), (json{{"ok", "late"}}));
  // A body that is valid JSON but not an object is refused before any lookup.
  EXPECT_EQ(post("main", R"("just text")"),
            (json{{"err", "invalid page call: expected {cmd, args}"}}));
}

TEST(Bridge, AnswerTextsReachThePageUnchanged) {
  json expected = awkward_texts();
  // What is not UTF-8 arrives replaced, one U+FFFD for each ill-formed part.
  expected["not_utf8"] = "ok\uFFFD\uFFFD\uFFFDend\uFFFD";
  const json reply = post("main", R"({"cmd":"awkward","args":{}})");
  // Only the first 200 characters of a failing reply are printed, as the answer is large.
  ASSERT_TRUE(reply.contains("ok")) << reply.dump().substr(0, 200);
  EXPECT_EQ(reply["ok"], expected);
}

// A megabyte answer and small ones take different roads back to the page;
// each arrives whole, also right after another.
TEST(Bridge, LargeAndSmallAnswersInARowArriveWhole) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The large answer and the small echo alternate twice, so each kind of answer follows the
    // other at least once.
    const json large = post("main", R"({"cmd":"awkward","args":{}})");
    ASSERT_TRUE(large.contains("ok")) << large.dump().substr(0, 200);
    EXPECT_EQ(large["ok"]["list"], json(awkward_texts()["list"]));
    EXPECT_EQ(post("main", R"({"cmd":"echo"})"),
              (json{{"ok", {{"window", "main"}, {"args", json::object()}}}}));
  }
}

TEST(Bridge, ShellCommandsStayInTheShell) {
  // shell: commands are answered by the shell, not the dispatcher; the scale factor expected in
  // this session is 1.0.
  EXPECT_EQ(post("main", R"({"cmd":"shell:app_version"})"), (json{{"ok", TAVRIN_VERSION_TEXT}}));
  EXPECT_EQ(post("main", R"({"cmd":"shell:scale_factor"})"), (json{{"ok", 1.0}}));
  // Only http, https and mailto links are opened; a file link is refused with its address in the
  // message.
  EXPECT_EQ(
      post("main", R"({"cmd":"shell:open_url","args":{"url":"file:///etc/passwd"}})"),
      (json{{"err", "refused to open file:///etc/passwd: only http, https and mailto links"}}));
}

TEST(Bridge, WindowCommandsActOnTheSendingWindow) {
  auto quick = g_app->get_window("quick-list");
  auto main = g_app->get_window("main");
  ASSERT_TRUE(quick && main);
  ASSERT_TRUE(quick->show().has_value());
  ASSERT_TRUE(main->show().has_value());
  // Sent from quick-list, the hide must affect quick-list only while main stays shown.
  EXPECT_EQ(post("quick-list", R"({"cmd":"shell:window_hide"})"), (json{{"ok", nullptr}}));
  EXPECT_EQ(quick->is_visible(), false);
  EXPECT_EQ(main->is_visible(), true);
  // A width that is not a number counts as missing; a zero size is refused by value, shown as
  // width x height, here 0x10.
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_set_size","args":{"width":"wide"}})"),
            (json{{"err", "shell:window_set_size needs width and height"}}));
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_set_size","args":{"width":0,"height":10}})"),
            (json{{"err", "invalid window size 0x10"}}));
  ASSERT_TRUE(main->hide().has_value());
}

TEST(Bridge, CloseRequestOfAPageGoesThroughTheWindowEventHandler) {
  auto main = g_app->get_window("main");
  ASSERT_TRUE(main && main->show().has_value());
  // Reset so exactly one close request from this call is counted.
  g_close_requests = 0;
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_close"})"), (json{{"ok", nullptr}}));
  // g_close_requests counts the close requests that reach the window event handler.
  ASSERT_TRUE(spin_until([&] { return g_close_requests.load() == 1; }));
  EXPECT_EQ(main->is_visible(), false);
  // Kept, not destroyed: the page still answers.
  EXPECT_EQ(post("main", R"({"cmd":"shell:app_version"})"), (json{{"ok", TAVRIN_VERSION_TEXT}}));
}

TEST(Bridge, MaximizedQueryFollowsTheToggle) {
  auto main = g_app->get_window("main");
  ASSERT_TRUE(main && main->show().has_value());
  // Each call asks the shell anew, so spin_until sees the state once a toggle has taken effect.
  auto maximized = [] { return post("main", R"({"cmd":"shell:window_is_maximized"})"); };
  const json no{{"ok", false}}, yes{{"ok", true}};
  // Main must start unmaximized so that each toggle can be checked in turn.
  ASSERT_TRUE(spin_until([&] { return maximized() == no; }));
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_toggle_maximize"})"), (json{{"ok", nullptr}}));
  EXPECT_TRUE(spin_until([&] { return maximized() == yes; }));
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_toggle_maximize"})"), (json{{"ok", nullptr}}));
  EXPECT_TRUE(spin_until([&] { return maximized() == no; }));
  ASSERT_TRUE(main->hide().has_value());
}

TEST(Bridge, ResizeNeedsAKnownEdge) {
  // A missing edge, an unknown edge name and a number are all refused with the same message.
  for (const char* args : {R"({})", R"({"edge":"up"})", R"({"edge":3})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(
        post("main", std::string(R"({"cmd":"shell:window_start_resize","args":)") + args + "}"),
        (json{{"err", "shell:window_start_resize needs an edge"}}));
  }
  // A known edge name is accepted and answered with null.
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_start_resize","args":{"edge":"se"}})"),
            (json{{"ok", nullptr}}));
}

TEST(Bridge, TellsWhetherTheBuildChecksForUpdates) {
  EXPECT_EQ(post("main", R"({"cmd":"shell:updates_configured"})"), (json{{"ok", true}}));
}

TEST(Bridge, TellsTheAboutAddressesOfTheBuild) {
  // The about links come back as one object under the keys terms, privacy and supportEmail.
  EXPECT_EQ(post("main", R"({"cmd":"shell:about_links"})"),
            (json{{"ok",
                   {{"terms", "https://terms.example"},
                    {"privacy", ""},
                    {"supportEmail", "help@example.org"}}}}));
}

}  // namespace
}  // namespace app_shell_test

int main(int argc, char** argv) {
  // The tests run through run_in_shell rather than the test framework's default main.
  return app_shell_test::run_in_shell(argc, argv);
}
