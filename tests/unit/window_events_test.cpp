// The window-event rules, the position save and the two hotkey handlers.
#include <gtest/gtest.h>

#include "src/focus.hpp"
#include "tests/unit/app_test_support.hpp"

namespace {

using platform::PhysicalPosition;
using platform::WindowEvent;
using Kind = platform::WindowEvent::Kind;

class WindowEvents : public app_test::AppFixture {
 protected:
  // Returns the event after handling, so a test can read the close_prevented the handler set.
  WindowEvent send(platform::fake::FakeWindow& w, Kind kind, bool focused = false) {
    WindowEvent e{kind, focused};
    windows::handle_window_event(*app, w, e);
    return e;
  }
};

// Closing the quick list is prevented and only hides it; only the main window's close also stores
// "x,y" as its position.
TEST_F(WindowEvents, CloseIsRefusedAndHidesEveryWindowMainAlsoSavesItsPosition) {
  main->visible = quick->visible = true;
  main->position = {812, 156};
  EXPECT_TRUE(send(*quick, Kind::CloseRequested).close_prevented);
  EXPECT_FALSE(quick->visible);
  EXPECT_EQ(window_pos(), std::nullopt);

  EXPECT_TRUE(send(*main, Kind::CloseRequested).close_prevented);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(window_pos(), "812,156");
}

// Neither the position nor a data directory is available, yet the close is still prevented and the
// window hidden.
TEST_F(WindowEvents, CloseHidesEvenWhenThePositionCannotBeSaved) {
  main->visible = true;
  main->fail_position = true;
  app->data_dir.reset();
  EXPECT_TRUE(send(*main, Kind::CloseRequested).close_prevented);
  EXPECT_FALSE(main->visible);
}

// While DRAG_SUPPRESS_UNTIL is in the future, losing focus keeps main visible and saves nothing;
// once it is in the past, main hides and its position is saved.
TEST_F(WindowEvents, MainStaysVisibleOnFocusLossWhileSuppressed) {
  main->visible = true;
  main->position = {10, 20};
  windows::DRAG_SUPPRESS_UNTIL = windows::now_ms() + 10'000;
  send(*main, Kind::Focused, false);
  EXPECT_TRUE(main->visible);
  EXPECT_EQ(window_pos(), std::nullopt);

  windows::DRAG_SUPPRESS_UNTIL = windows::now_ms() - 1;
  send(*main, Kind::Focused, false);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(window_pos(), "10,20");
}

// The hold is active, yet the quick list and tray menu hide at once and save no position.
TEST_F(WindowEvents, OtherWindowsHideOnFocusLossAtOnce) {
  windows::DRAG_SUPPRESS_UNTIL = windows::now_ms() + 10'000;
  quick->visible = true;
  auto tray = app->add_window("tray-menu", {210, 200});
  tray->visible = true;
  send(*quick, Kind::Focused, false);
  send(*tray, Kind::Focused, false);
  EXPECT_FALSE(quick->visible);
  EXPECT_FALSE(tray->visible);
  EXPECT_EQ(window_pos(), std::nullopt);
}

// Focus gained, moved, resized and destroyed are not prevented and make no call on the window.
TEST_F(WindowEvents, OtherEventsChangeNothing) {
  main->visible = true;
  for (auto [kind, focused] :
       {std::pair{Kind::Focused, true}, std::pair{Kind::Moved, false},
        std::pair{Kind::Resized, false}, std::pair{Kind::Destroyed, false}}) {
    EXPECT_FALSE(send(*main, kind, focused).close_prevented);
  }
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->calls.empty());
  EXPECT_EQ(window_pos(), std::nullopt);
}

TEST_F(WindowEvents, NoteDragStartWindowOutlastsTheShowWindow) {
  // The drag start's 1500 ms hold covers a focus loss that the 800 ms one would not.
  windows::show_window_at_cursor(*app);
  // The earlier hold is moved into the past, so only the drag-start hold can keep main visible.
  windows::DRAG_SUPPRESS_UNTIL = windows::now_ms() - 1;
  windows::suppress_focus_loss_for(windows::kDragSuppressMs);
  send(*main, Kind::Focused, false);
  EXPECT_TRUE(main->visible);
}

// A negative coordinate is stored as is, and a second save replaces the first.
TEST_F(WindowEvents, SaveWindowPosStoresNegativePositionsAndOverwrites) {
  main->position = {-1900, 5};
  windows::save_window_pos(*app);
  EXPECT_EQ(window_pos(), "-1900,5");
  main->position = {3, 4};
  windows::save_window_pos(*app);
  EXPECT_EQ(window_pos(), "3,4");
}

// An unreadable position and a missing main window each leave nothing saved; the last case only
// checks that the save returns.
TEST_F(WindowEvents, SaveWindowPosStopsQuietlyOnEachMissingPiece) {
  main->fail_position = true;
  windows::save_window_pos(*app);
  EXPECT_EQ(window_pos(), std::nullopt);

  main->fail_position = false;
  app->remove_window("main");
  windows::save_window_pos(*app);
  EXPECT_EQ(window_pos(), std::nullopt);

  // A data directory that cannot hold a database: a regular file in its place.
  app->add_window("main");
  const auto blocked = tmp.path() / "file";
  std::FILE* f = std::fopen(blocked.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  app->data_dir = blocked;
  windows::save_window_pos(*app);
}

// Release does nothing; a press shows and focuses main, and the next press hides it with a single
// hide call.
TEST_F(WindowEvents, EvokeTogglesMainOnPressOnly) {
  app->cursor = PhysicalPosition{100, 100};
  windows::evoke_handler(*app, windows::KeyState::Released);
  EXPECT_FALSE(main->visible);

  windows::evoke_handler(*app, windows::KeyState::Pressed);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);

  main->position = {500, 400};
  main->calls.clear();
  windows::evoke_handler(*app, windows::KeyState::Pressed);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->calls, std::vector<std::string>{"hide"});
  EXPECT_EQ(window_pos(), std::nullopt) << "the hotkey stores no position itself";
}

// A saved position wins over the cursor when main is shown.
TEST_F(WindowEvents, EvokeShowsAtTheSavedPositionAfterHiding) {
  set_window_pos("600,300");
  app->cursor = PhysicalPosition{100, 100};
  windows::evoke_handler(*app, windows::KeyState::Pressed);
  EXPECT_EQ(main->position, (PhysicalPosition{600, 300}));
}

// When visibility cannot be queried, main is treated as hidden and shown, ending with focus.
TEST_F(WindowEvents, EvokeShowsWhenVisibilityCannotBeAsked) {
  main->visible = true;
  main->fail_visible_query = true;
  main->calls.clear();
  windows::evoke_handler(*app, windows::KeyState::Pressed);
  EXPECT_EQ(main->calls.back(), "focus");
}

// Each press places the list 16 pixels right of and below the pointer, ignores the saved position,
// never hides it, and sets the focus-loss hold.
TEST_F(WindowEvents, QuickListOpensAtThePointerEveryPressAndIgnoresWindowPos) {
  set_window_pos("600,300");
  app->cursor = PhysicalPosition{100, 100};
  windows::quick_list_handler(*app, windows::KeyState::Released);
  EXPECT_FALSE(quick->visible);

  windows::quick_list_handler(*app, windows::KeyState::Pressed);
  EXPECT_EQ(quick->position, (PhysicalPosition{116, 116}));
  EXPECT_TRUE(quick->visible);
  EXPECT_TRUE(quick->focused);
  EXPECT_GT(windows::DRAG_SUPPRESS_UNTIL.load(), windows::now_ms());

  app->cursor = PhysicalPosition{300, 200};
  windows::quick_list_handler(*app, windows::KeyState::Pressed);
  EXPECT_EQ(quick->position, (PhysicalPosition{316, 216}));
  EXPECT_TRUE(quick->visible);
}

// The fallback size of 420 by 520 moves the list inside the screen edge, leaving a margin of 8.
TEST_F(WindowEvents, QuickListFallsBackToATallerSizeWhenItsSizeIsUnknown) {
  quick->fail_size = true;
  app->cursor = PhysicalPosition{1900, 1000};
  windows::quick_list_handler(*app, windows::KeyState::Pressed);
  // 1920 - 420 - 8 and 1080 - 520 - 8.
  EXPECT_EQ(quick->position, (PhysicalPosition{1492, 552}));
}

// Without the quick list window the hold is still set, and main is not shown in its place.
TEST_F(WindowEvents, QuickListWithoutItsWindowStillSetsTheHold) {
  app->remove_window("quick-list");
  app->cursor = PhysicalPosition{100, 100};
  windows::quick_list_handler(*app, windows::KeyState::Pressed);
  EXPECT_GT(windows::DRAG_SUPPRESS_UNTIL.load(), 0);
  EXPECT_FALSE(main->visible);
}

// The fake's show fails, yet unminimize and focus still follow in that order; an unknown label
// simply returns.
TEST_F(WindowEvents, ShowAndFocusShowsUnminimisesAndFocusesInThisOrder) {
  seq->minimized = true;
  seq->fail_show = true;
  focus::show_and_focus(*app, "seq-bar");
  EXPECT_EQ(seq->calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
  EXPECT_FALSE(seq->minimized);
  focus::show_and_focus(*app, "no-such-window");
}

}  // namespace
