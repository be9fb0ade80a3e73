// The tray-menu window: placement at the pointer, the size report that keeps
// its bottom edge, the heartbeat rule of the watchdog and the rebuild.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/tray_menu.hpp"
#include "tests/unit/app_test_support.hpp"

namespace {

using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using namespace std::chrono_literals;

class TrayMenu : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    generation = tray_menu::TRAY_MENU_GEN.load();
    tray_menu::TRAY_WEBVIEW_TOUCH = 0;
    auto made = tray_menu::build_tray_menu_window(*app, tray_menu::kConfig);
    ASSERT_TRUE(made.has_value());
    menu = app->window("tray-menu");
  }
  // The watchdogs of a test's shows wake after the test: a newer generation ends
  // them, so tests never set the counter back.
  void retire_watchdogs() { tray_menu::TRAY_MENU_GEN.fetch_add(1); }

  std::shared_ptr<platform::fake::FakeWindow> menu;
  std::uint64_t generation = 0;
};

TEST(TrayMenuPlacement, OpensAtThePointerAboveItNearTheBottomAndInsideTheRightEdge) {
  const Monitor hidpi{{0, 0}, {3840, 2160}, 2.0};
  const Monitor second{{1920, 0}, {1920, 1080}, 1.0};
  const struct {
    const char* name;
    PhysicalPosition pointer;
    std::optional<Monitor> monitor;
    PhysicalSize size;
    PhysicalPosition expected;
  } cases[] = {
      {"room below and right", {1000, 500}, hidpi, {420, 400}, {1000, 500}},
      // 2160 - 100 + 400 passes 2160 - 48 * 2: above, its bottom 8 px over the pointer.
      {"100 px above the bottom at scale 2", {1000, 2060}, hidpi, {420, 400}, {1000, 1652}},
      {"just clear of the bottom margin", {1000, 1664}, hidpi, {420, 400}, {1000, 1664}},
      {"at the right edge", {3839, 500}, hidpi, {420, 400}, {3416, 500}},
      {"bottom right corner", {3839, 2150}, hidpi, {420, 400}, {3416, 1742}},
      {"right edge of a monitor right of the origin", {3800, 300}, second, {210, 200}, {3626, 300}},
      {"no monitor: at the pointer", {3839, 2150}, std::nullopt, {420, 400}, {3839, 2150}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray_menu::menu_position(c.pointer, c.monitor, c.size), c.expected);
  }
}

TEST(TrayMenuHeartbeat, ThePageAnsweredWhenItReportedSinceTheShowOrTheWindowWasRebuilt) {
  const auto shown_in = tray_menu::TRAY_MENU_GEN.load();
  const struct {
    std::int64_t touch;
    std::uint64_t rebuilds_since;
    bool answered;
  } cases[] = {
      {0, 0, false},    // never reported
      {999, 0, false},  // reported before this show only
      {1000, 0, true},  // in the same millisecond as the show
      {1500, 0, true},  // after the show
      {0, 1, true},     // rebuilt meanwhile for another right click
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.touch << "/" << c.rebuilds_since);
    tray_menu::TRAY_WEBVIEW_TOUCH = c.touch;
    tray_menu::TRAY_MENU_GEN = shown_in + c.rebuilds_since;
    EXPECT_EQ(tray_menu::page_answered(1000, shown_in), c.answered);
  }
}

TEST_F(TrayMenu, BuildsAHiddenTransparentMenuWindowOnce) {
  EXPECT_FALSE(menu->visible);
  EXPECT_EQ(menu->size, (PhysicalSize{210, 200}));
  EXPECT_FALSE(tray_menu::build_tray_menu_window(*app, tray_menu::kConfig).has_value());
}

TEST_F(TrayMenu, ShowsAtThePointerClampedToTheMonitorUnderThePointer) {
  // The window still sits on the first monitor; the pointer is on the second.
  app->monitors = {{{0, 0}, {1920, 1080}, 1.0}, {{1920, 0}, {1280, 1024}, 1.0}};
  menu->monitor = app->monitors[0];
  app->cursor = PhysicalPosition{3190, 1000};
  tray_menu::position_and_show_tray_menu(*app, *menu, tray_menu::kConfig);
  EXPECT_EQ(menu->position, (PhysicalPosition{2986, 792}));
  EXPECT_EQ(menu->calls, (std::vector<std::string>{"move 2986,792", "show", "focus"}));
  EXPECT_TRUE(menu->visible);
  EXPECT_TRUE(menu->focused);
}

TEST_F(TrayMenu, FallsBackToTheWindowsMonitorAndToTheConfiguredSize) {
  app->monitors.clear();  // the pointer lies on no known monitor
  menu->monitor = Monitor{{0, 0}, {1000, 800}, 2.0};
  menu->fail_size = true;  // 210 x 200 logical at scale 2
  app->cursor = PhysicalPosition{900, 700};
  tray_menu::position_and_show_tray_menu(*app, *menu, tray_menu::kConfig);
  EXPECT_EQ(menu->position, (PhysicalPosition{1000 - 420 - 4, 700 - 400 - 8}));

  menu->monitor.reset();
  app->cursor = PhysicalPosition{900, 700};
  tray_menu::position_and_show_tray_menu(*app, *menu, tray_menu::kConfig);
  EXPECT_EQ(menu->position, (PhysicalPosition{900, 700})) << "no monitor: at the pointer";
}

TEST_F(TrayMenu, AnUnreadablePointerShowsNothingOtherFailuresStopNoLaterStep) {
  app->cursor.reset();
  tray_menu::position_and_show_tray_menu(*app, *menu, tray_menu::kConfig);
  EXPECT_TRUE(menu->calls.empty());

  app->cursor = PhysicalPosition{10, 10};
  menu->fail_move = menu->fail_show = true;
  tray_menu::position_and_show_tray_menu(*app, *menu, tray_menu::kConfig);
  EXPECT_EQ(menu->calls, (std::vector<std::string>{"move 10,10", "show", "focus"}));
}

TEST_F(TrayMenu, RightClickShowsTheMenuAndAsksThePageToFit) {
  ASSERT_TRUE(tray_menu::resize_tray_menu(*menu, 210, 200).has_value());  // the page is up
  menu->calls.clear();
  app->cursor = PhysicalPosition{700, 300};
  tray_menu::show_tray_menu(*app);
  EXPECT_TRUE(menu->visible);
  EXPECT_EQ(menu->position, (PhysicalPosition{700, 300}));
  EXPECT_EQ(menu->scripts,
            (std::vector<std::string>{"window.__tvTrayFit && window.__tvTrayFit();"}));

  retire_watchdogs();

  app->remove_window("tray-menu");
  tray_menu::show_tray_menu(*app);  // no window: nothing to show, nothing to watch
}

// A page still loading hides its own window once it runs: a right click
// before its first report would open the menu only to see it vanish.
TEST_F(TrayMenu, RightClickBeforeThePageReportedShowsTheMenuAtItsFirstReport) {
  app->cursor = PhysicalPosition{700, 300};
  tray_menu::show_tray_menu(*app);
  EXPECT_FALSE(menu->visible) << "shown before its page is ready";
  std::this_thread::sleep_for(150ms);  // the page keeps loading a while
  EXPECT_FALSE(menu->visible);

  ASSERT_TRUE(tray_menu::resize_tray_menu(*menu, 210, 180).has_value());
  EXPECT_TRUE(menu->visible);
  EXPECT_TRUE(menu->focused);
  EXPECT_EQ(menu->position, (PhysicalPosition{700, 300}));

  // Once up, the next click shows at once.
  menu->visible = false;
  tray_menu::show_tray_menu(*app);
  EXPECT_TRUE(menu->visible);
  retire_watchdogs();
}

TEST_F(TrayMenu, SizeReportKeepsTheBottomEdgeAndIsTheHeartbeat) {
  const struct {
    double height;  // logical, as the page reports it
    PhysicalPosition expected;
  } cases[] = {
      {150, {500, 700}},  // 400 physical shrink to 300: 100 down
      {200, {500, 600}},  // the same height: not moved
      {260, {500, 480}},  // grows upward
  };
  app->monitors.clear();  // the menu opens right at the pointer
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    menu->scale = 2;
    menu->size = {420, 400};
    app->cursor = PhysicalPosition{500, 600};
    tray_menu::position_and_show_tray_menu(*app, *menu, tray_menu::kConfig);
    const auto before = tray_menu::now_ms();
    ASSERT_TRUE(tray_menu::resize_tray_menu(*menu, 210, c.height).has_value());
    EXPECT_EQ(menu->size, (PhysicalSize{420, static_cast<std::uint32_t>(c.height * 2)}));
    EXPECT_EQ(menu->position, c.expected);
    EXPECT_GE(tray_menu::TRAY_WEBVIEW_TOUCH.load(), before);
  }
}

// The page reports its size once it has loaded, also before any right click:
// that report must not move the hidden window from its origin, or (landing
// just after a first click's show) put the menu in the screen's corner.
TEST_F(TrayMenu, ASizeReportBeforeTheFirstShowDoesNotMoveTheWindow) {
  menu->position = {0, 0};
  ASSERT_TRUE(tray_menu::resize_tray_menu(*menu, 210, 176).has_value());
  EXPECT_EQ(menu->position, (PhysicalPosition{0, 0}));
  EXPECT_EQ(menu->size, (PhysicalSize{210, 176}));
  app->cursor = PhysicalPosition{700, 300};
  tray_menu::show_tray_menu(*app);
  retire_watchdogs();
  EXPECT_EQ(menu->position, (PhysicalPosition{700, 300}));
}

TEST_F(TrayMenu, BurstOfSizeReportsKeepsTheBottomEdgeWhereTheMenuWasPlaced) {
  ASSERT_TRUE(tray_menu::resize_tray_menu(*menu, 210, 200).has_value());  // the page is up
  app->cursor = PhysicalPosition{700, 1000};
  tray_menu::show_tray_menu(*app);  // 200 high: above the pointer, bottom at 992
  retire_watchdogs();
  ASSERT_EQ(menu->position, (PhysicalPosition{700, 792}));
  ASSERT_TRUE(tray_menu::resize_tray_menu(*menu, 210, 150).has_value());
  EXPECT_EQ(menu->position, (PhysicalPosition{700, 842}));
  // The next report reads the window before the server has applied the resize.
  menu->size = {210, 200};
  ASSERT_TRUE(tray_menu::resize_tray_menu(*menu, 210, 176).has_value());
  EXPECT_EQ(menu->position, (PhysicalPosition{700, 992 - 176}));
}

TEST_F(TrayMenu, SizeReportAnswersTheFirstFailingWindowOperation) {
  menu->fail_position = true;
  EXPECT_EQ(tray_menu::resize_tray_menu(*menu, 210, 150),
            std::unexpected(std::string("fake: outer_position failed")));
  EXPECT_EQ(menu->size, (PhysicalSize{210, 200})) << "not resized after a failed read";
  EXPECT_GT(tray_menu::TRAY_WEBVIEW_TOUCH.load(), 0) << "still a heartbeat";

  menu->fail_position = false;
  menu->fail_resize = true;
  EXPECT_EQ(tray_menu::resize_tray_menu(*menu, 210, 150),
            std::unexpected(std::string("fake: set_size failed")));
}

TEST_F(TrayMenu, RecreateReplacesTheWindowAndCountsTheRebuild) {
  menu->visible = true;
  auto made = tray_menu::recreate_tray_menu_sync(*app, tray_menu::kConfig);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(menu->destroyed);
  auto fresh = app->window("tray-menu");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, menu);
  EXPECT_FALSE(fresh->visible);
  EXPECT_EQ(tray_menu::TRAY_MENU_GEN.load(), generation + 1);
}

TEST_F(TrayMenu, RecreateAnswersTheBuildFailureWhenTheOldWindowStays) {
  menu->fail_destroy = true;
  auto made = tray_menu::recreate_tray_menu_sync(*app, tray_menu::kConfig);
  EXPECT_FALSE(made.has_value());
  EXPECT_EQ(app->window("tray-menu"), menu);
  EXPECT_EQ(tray_menu::TRAY_MENU_GEN.load(), generation);
}

TEST_F(TrayMenu, RebuiltWindowIsShownAtThePointerOnceItsPageReportsItsSize) {
  app->cursor = PhysicalPosition{640, 480};
  tray_menu::recover_tray_menu_async(*app, tray_menu::kConfig);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (tray_menu::TRAY_MENU_GEN.load() == generation &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(tray_menu::TRAY_MENU_GEN.load(), generation + 1);
  auto fresh = app->window("tray-menu");
  ASSERT_NE(fresh, menu);
  EXPECT_FALSE(fresh->visible) << "shown before its page is ready";

  // A late report of the replaced page shows nothing.
  ASSERT_TRUE(tray_menu::resize_tray_menu(*menu, 210, 180).has_value());
  EXPECT_FALSE(fresh->visible);

  ASSERT_TRUE(tray_menu::resize_tray_menu(*fresh, 210, 180).has_value());
  EXPECT_TRUE(fresh->visible);
  EXPECT_TRUE(fresh->focused);
  EXPECT_EQ(fresh->position, (PhysicalPosition{640, 480}));

  // Only the first report shows it: a later one after the menu was closed does not.
  fresh->visible = false;
  ASSERT_TRUE(tray_menu::resize_tray_menu(*fresh, 210, 190).has_value());
  EXPECT_FALSE(fresh->visible);
}

}  // namespace
