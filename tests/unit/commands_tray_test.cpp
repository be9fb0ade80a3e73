// The tray menu's two commands as its page calls them: the choices of the
// menu and the size report.
#include <gtest/gtest.h>

#include "src/commands/tray_menu.hpp"
#include "src/tray_menu.hpp"
#include "src/windows.hpp"
#include "tests/unit/commands_support.hpp"

namespace {

using commands_test::Reply;
using nlohmann::json;

// Adds a visible tray-menu window and puts the pointer at (400, 300). DRAG_SUPPRESS_UNTIL is a
// global that prefs sets, so it is zeroed here so that one test's value cannot carry into the
// next.
class TrayCommands : public commands_test::CommandsFixture {
 protected:
  void SetUp() override {
    CommandsFixture::SetUp();
    menu = app->add_window("tray-menu", {210, 200});
    menu->visible = true;
    app->cursor = platform::PhysicalPosition{400, 300};
    windows::DRAG_SUPPRESS_UNTIL = 0;
  }
  // Sends the action from the menu window, as the tray page does.
  Reply action(const std::string& name) {
    return call("tray_menu_action", {{"action", name}}, menu);
  }
  std::optional<std::string> window_pos() { return db::get_setting_str(conn, "window_pos"); }

  std::shared_ptr<platform::fake::FakeWindow> menu;
};

// Only the exact lowercase names "show", "prefs" and "reset_pos" show main, and only prefs opens
// settings. Case variants, the empty name and "quit " with a trailing space only hide the menu.
// Every case answers null.
TEST_F(TrayCommands, EveryActionHidesTheMenuFirstAndAnswersNull) {
  const struct {
    const char* action;
    bool shows_main;
    bool opens_settings;
  } cases[] = {
      {"show", true, false},   {"prefs", true, true},   {"reset_pos", true, false},
      {"Show", false, false},  {"PREFS", false, false}, {"", false, false},
      {"quit ", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    menu->visible = true;
    main->visible = false;
    main->events.clear();
    EXPECT_EQ(action(c.action), Reply::resolved(nullptr));
    EXPECT_FALSE(menu->visible);
    // The last call on the menu is "hide", so the hide happens after any other menu call the
    // action made.
    EXPECT_EQ(menu->calls.back(), "hide");
    EXPECT_EQ(main->visible, c.shows_main);
    const bool opened = !main->events.empty() && main->events.back().first == "open-settings";
    EXPECT_EQ(opened, c.opens_settings);
  }
}

// The lower bound uses the time taken before the call and the upper bound the time taken after it.
// Together they show the suppression is set to about 800 ms past the moment of the call.
TEST_F(TrayCommands, PrefsFocusesMainHoldsOffItsFocusLossAndTellsEveryWindow) {
  const auto before = windows::now_ms();
  action("prefs");
  EXPECT_TRUE(main->focused);
  EXPECT_GE(windows::DRAG_SUPPRESS_UNTIL.load(), before + 800);
  EXPECT_LE(windows::DRAG_SUPPRESS_UNTIL.load(), windows::now_ms() + 800);
  // The open-settings event, with a null payload, reaches every window, including the tray menu
  // itself.
  for (const auto& w : {main, seq_bar, menu}) {
    ASSERT_FALSE(w->events.empty()) << w->label();
    EXPECT_EQ(w->events.back().first, "open-settings");
    EXPECT_TRUE(w->events.back().second.is_null());
  }

  // With main gone, prefs still answers null but sends no event to any window.
  app->remove_window("main");
  seq_bar->events.clear();
  EXPECT_EQ(action("prefs"), Reply::resolved(nullptr));
  EXPECT_TRUE(seq_bar->events.empty()) << "no main: nothing to open";
}

// The saved position is overwritten with an empty string, not deleted. Main is placed 16 px right
// of and below the pointer: (400, 300) becomes (416, 316) on the single 1920x1080 monitor at scale
// 1.0.
TEST_F(TrayCommands, ResetPosForgetsTheSavedPositionAndShowsMainAtThePointer) {
  ASSERT_TRUE(db::set_setting(conn, "window_pos", "50,60").has_value());
  action("reset_pos");
  EXPECT_EQ(window_pos(), "");
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(main->position, (platform::PhysicalPosition{416, 316}));

  // Without a store the window is shown all the same.
  main->visible = false;
  // With no data folder there is nowhere to forget the position, and the action still answers null
  // and shows main.
  app->data_dir.reset();
  EXPECT_EQ(action("reset_pos"), Reply::resolved(nullptr));
  EXPECT_TRUE(main->visible);
}

// The quit action answers null and hides the menu, but exit_requested stays 0: the command itself
// asks for no exit.
TEST_F(TrayCommands, QuitAnswersNullAndLeavesTheExitToTheEventLoop) {
  EXPECT_EQ(call("tray_menu_action", {{"action", "quit"}}, menu), Reply::resolved(nullptr));
  EXPECT_EQ(app->exit_requested, 0);
  EXPECT_FALSE(menu->visible);
}

// Only the window that sent the report is resized, and main keeps 800x640. With fail_size set, the
// fake's failure text becomes the rejection. A missing height is an argument-reading error.
TEST_F(TrayCommands, SizeReportResizesTheSendingWindowOrAnswersTheFailureText) {
  EXPECT_EQ(call("resize_tray_menu", {{"width", 210}, {"height", 187}}, menu),
            Reply::resolved(nullptr));
  EXPECT_EQ(menu->size, (platform::PhysicalSize{210, 187}));
  EXPECT_EQ(main->size, (platform::PhysicalSize{800, 640}));

  menu->fail_size = true;
  EXPECT_EQ(call("resize_tray_menu", {{"width", 210}, {"height", 150}}, menu),
            Reply::rejected("fake: outer_size failed"));
  EXPECT_EQ(call("resize_tray_menu", {{"width", 210}}, menu),
            Reply::rejected("invalid args `height` for command `resize_tray_menu`: command "
                            "resize_tray_menu missing required key height"));
}

}  // namespace
