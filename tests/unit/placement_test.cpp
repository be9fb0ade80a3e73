// Placement near the pointer, the saved position of main and its parsing.
#include <gtest/gtest.h>

#include "tests/unit/app_test_support.hpp"

namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;

struct PlacementCase {
  const char* name;
  PhysicalPosition pointer;
  Monitor monitor;
  PhysicalSize size;
  PhysicalPosition expected;
};

TEST(Placement, NearPointerKeepsWindowOnItsMonitor) {
  // All values are physical pixels. The window goes 16 × scale right of and below the pointer. If
  // it would cross the monitor's far edge, it is pulled back to leave 8 × scale there, and a
  // window larger than the monitor goes to the monitor's origin. Worked examples: the first case
  // gives 2560 − 1600 − 16 = 944 and 1600 − 1280 − 16 = 304. The negative-origin case gives −100 +
  // 16 + 800 past 0, so x = 0 − 800 − 8 = −808.
  const PlacementCase cases[] = {
      {"scale 2, clamped at the far edges",
       {1000, 700},
       {{0, 0}, {2560, 1600}, 2.0},
       {1600, 1280},
       {944, 304}},
      {"room enough: 16 px right of and below the pointer",
       {100, 100},
       {{0, 0}, {1920, 1080}, 1.0},
       {800, 640},
       {116, 116}},
      {"second monitor to the right",
       {3000, 100},
       {{2560, 0}, {1920, 1080}, 1.0},
       {800, 640},
       {3016, 116}},
      {"pointer near the far corner of the second monitor",
       {4400, 1000},
       {{2560, 0}, {1920, 1080}, 1.0},
       {800, 640},
       {3672, 432}},
      {"window larger than its monitor starts at the near edge",
       {500, 300},
       {{0, 0}, {1280, 720}, 1.0},
       {1600, 1280},
       {0, 0}},
      {"larger window on a monitor with an origin",
       {2700, 300},
       {{2560, 100}, {1280, 720}, 1.0},
       {1600, 1280},
       {2560, 100}},
      {"monitor left of the primary (negative origin)",
       {-100, 10},
       {{-1920, 0}, {1920, 1080}, 1.0},
       {800, 640},
       {-808, 26}},
      {"scale 2 with room: the offsets are logical pixels",
       {200, 200},
       {{0, 0}, {2560, 1600}, 2.0},
       {800, 640},
       {232, 232}},
  };
  // SCOPED_TRACE adds the case name to any failure inside the loop, because all cases share one
  // test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows::place_near_pointer(c.pointer, c.monitor, c.size), c.expected);
  }
}

// Accepted text is exactly one comma between two decimal integers. Each integer may have one
// leading sign and may be surrounded by whitespace, including Unicode spaces, and must fit in 32
// bits. Inner spaces, hex, fractions, doubled signs, a third field and 2147483648 all give
// nullopt.
TEST(WindowPos, ParsesTwoSignedIntegersAroundTheFirstComma) {
  const struct {
    const char* text;
    std::optional<PhysicalPosition> expected;
  } cases[] = {
      {"812,156", PhysicalPosition{812, 156}},
      {" 812 , 156 ", PhysicalPosition{812, 156}},
      {"\t812,\n156", PhysicalPosition{812, 156}},
      {"\u3000812\u00a0,156\u2003", PhysicalPosition{812, 156}},
      {"+812,-156", PhysicalPosition{812, -156}},
      {"-2147483648,2147483647", PhysicalPosition{-2147483648, 2147483647}},
      {"812;156", std::nullopt},
      {"812", std::nullopt},
      {"", std::nullopt},
      {",", std::nullopt},
      {"812,", std::nullopt},
      {"abc,def", std::nullopt},
      {"8 12,156", std::nullopt},
      {"812,156,7", std::nullopt},
      {"2147483648,0", std::nullopt},
      {"+-5,0", std::nullopt},
      {"--5,0", std::nullopt},
      {"0x10,5", std::nullopt},
      {"1.5,2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(windows::parse_window_pos(c.text), c.expected);
  }
}

using ShowAtCursor = app_test::AppFixture;

// The fixture's monitors evidently include 812,156, so the saved text wins over the pointer even
// with its spaces.
TEST_F(ShowAtCursor, UsesTheSavedPositionWhenItLiesOnAMonitor) {
  set_window_pos(" 812 , 156 ");
  app->cursor = PhysicalPosition{100, 100};
  windows::show_window_at_cursor(*app);
  EXPECT_EQ(main->position, (PhysicalPosition{812, 156}));
  // The window is moved before it is shown, and it is unminimized before it is focused.
  EXPECT_EQ(main->calls, (std::vector<std::string>{"move 812,156", "show", "unminimize", "focus"}));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
}

// "5000,5000" parses but lies on no monitor, and nullptr stands for a setting that was never
// written.
TEST_F(ShowAtCursor, FallsBackToThePointerWhenTheSavedPositionIsUnusable) {
  // A position on a monitor that is gone, unreadable texts, no text at all.
  int round = 0;
  for (const char* saved : std::initializer_list<const char*>{"5000,5000", "812;156", "812", "",
                                                              "two,words", nullptr}) {
    SCOPED_TRACE(saved ? saved : "(no setting)");
    // SetUp is called again to reset the fixture for each round.
    SetUp();
    // Each round gets its own data directory, so a setting saved in an earlier round cannot be
    // read in this one.
    app->data_dir = tmp.path() / std::to_string(++round);
    if (saved) set_window_pos(saved);
    app->cursor = PhysicalPosition{100, 100};
    windows::show_window_at_cursor(*app);
    // Every round falls back to the pointer: 100 + 16 = 116 on both axes.
    EXPECT_EQ(main->position, (PhysicalPosition{116, 116}));
  }
}

// With no data directory no saved position can be read. Because fail_size makes the window's size
// unreadable, the placement uses 800 by 640.
TEST_F(ShowAtCursor, PlacesWithoutADataDirectoryAndFallsBackToTheConfiguredSize) {
  app->data_dir.reset();
  main->fail_size = true;
  app->cursor = PhysicalPosition{1900, 1000};
  windows::show_window_at_cursor(*app);
  // 1920 - 800 - 8 and 1080 - 640 - 8.
  EXPECT_EQ(main->position, (PhysicalPosition{1112, 432}));
  EXPECT_TRUE(main->visible);
}

// Without a pointer, or with a pointer outside every monitor, the window is not moved but is still
// shown and focused.
TEST_F(ShowAtCursor, KeepsThePositionWhenThePointerOrItsMonitorIsUnknown) {
  main->position = {7, 9};
  windows::show_window_at_cursor(*app);  // no pointer
  EXPECT_EQ(main->position, (PhysicalPosition{7, 9}));
  app->cursor = PhysicalPosition{5000, 5000};  // on no monitor
  windows::show_window_at_cursor(*app);
  EXPECT_EQ(main->position, (PhysicalPosition{7, 9}));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
}

// The lower bound uses the time before the call and the upper bound the time after it, so any
// duration of the call passes.
TEST_F(ShowAtCursor, HoldsOffFocusLossForEightHundredMilliseconds) {
  const auto before = windows::now_ms();
  windows::show_window_at_cursor(*app);
  const auto until = windows::DRAG_SUPPRESS_UNTIL.load();
  EXPECT_GE(until, before + 800);
  EXPECT_LE(until, windows::now_ms() + 800);
}

// Without main there is no show, so the suppression stamp keeps its reset value of 0.
TEST_F(ShowAtCursor, DoesNothingWithoutMain) {
  app->remove_window("main");
  app->cursor = PhysicalPosition{100, 100};
  windows::show_window_at_cursor(*app);
  EXPECT_EQ(windows::DRAG_SUPPRESS_UNTIL.load(), 0);
}

// fail_move, fail_show and fail_focus make those calls fail. Each later step still runs, and
// focus-loss suppression is still armed.
TEST_F(ShowAtCursor, IgnoresFailuresToMoveShowAndFocus) {
  set_window_pos("812,156");
  main->fail_move = main->fail_show = main->fail_focus = true;
  windows::show_window_at_cursor(*app);
  // A failed move of the saved position does not fall back to the pointer.
  EXPECT_EQ(main->calls, (std::vector<std::string>{"move 812,156", "show", "unminimize", "focus"}));
  EXPECT_GT(windows::DRAG_SUPPRESS_UNTIL.load(), 0);
}

}  // namespace
