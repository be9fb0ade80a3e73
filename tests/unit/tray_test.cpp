// The tray icon's tooltip by language and its click table.
#include <gtest/gtest.h>

#include <fstream>

#include "src/tray.hpp"
#include "src/tray_menu.hpp"
#include "tests/unit/app_test_support.hpp"
#include "tests/unit/capture_support.hpp"

namespace {

using platform::TrayEvent;
using Kind = platform::TrayEvent::Kind;
using Button = platform::TrayEvent::Button;

// English tooltip, expected when no language is stored, for every language in the table other than
// "zh" and "zh-TW", and whenever the setting cannot be read.
constexpr const char* kEnglish = "Tavrin (Ctrl+` to open)";
// Chinese tooltip, expected only for "zh" and "zh-TW"; "ZH" gets English, so the match is
// case-sensitive.
constexpr const char* kChinese = "Tavrin (Ctrl+` 唤起列表)";

// Adds a fake tray icon and writes the language setting directly into the database under the app's
// data directory.
class Tray : public app_test::AppFixture {
 protected:
  // Registers an icon with the fake tray under tray::kIconId, with handle_tray_event as its
  // handler, then returns it by looking it up by the same id; a failed creation is only recorded,
  // and whatever find yields is still returned.
  std::shared_ptr<platform::fake::FakeTrayIcon> add_icon() {
    auto made = app->fake_tray.create_icon({tray::kIconId, {}, "Tavrin", tray::handle_tray_event});
    EXPECT_TRUE(made.has_value());
    return app->fake_tray.find(tray::kIconId);
  }
  // Opens a new connection to the database in data_dir on each call and stores the value as the
  // "lang" setting; ASSERT_TRUE only returns from this helper, so a failure here does not stop the
  // calling test.
  void set_lang(const std::string& lang) {
    auto conn = db::open(*app->data_dir);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(db::set_setting(*conn, "lang", lang).has_value());
  }
};

TEST_F(Tray, TooltipIsChineseForTheChineseLanguagesAndEnglishForAllOthers) {
  const struct {
    std::optional<std::string> lang;
    const char* tooltip;
  } cases[] = {
      {std::nullopt, kEnglish}, {"en", kEnglish}, {"zh", kChinese}, {"zh-TW", kChinese},
      {"de", kEnglish},         {"ja", kEnglish}, {"es", kEnglish}, {"EN", kEnglish},
      {"", kEnglish},           {"ZH", kEnglish},
  };
  // The icon is made once, and every case rebuilds the tray and reads the same icon's tooltip.
  auto icon = add_icon();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang.value_or("(none)"));
    // The nullopt case is first, so nothing has been stored yet; each later case overwrites the
    // previous setting rather than clearing it.
    if (c.lang) set_lang(*c.lang);
    tray::rebuild_tray(*app);
    EXPECT_EQ(icon->tooltip, c.tooltip);
  }
  // Chinese is stored first, so English after the next rebuild can only come from the failed
  // database open.
  set_lang("zh");
  // A regular file named "blocked" stands where a directory is needed, so nothing below the new
  // data_dir can be created or opened.
  std::filesystem::create_directories(tmp.path() / "file-parent");
  { std::ofstream blocker(tmp.path() / "file-parent" / "blocked"); }
  app->data_dir = tmp.path() / "file-parent" / "blocked" / "com.tavrin.app";
  tray::rebuild_tray(*app);
  EXPECT_EQ(icon->tooltip, kEnglish) << "an unopenable database counts as English";
  // With no data directory at all; the tooltip is cleared first so that English must be written
  // again by this rebuild rather than left from the last one.
  app->data_dir.reset();
  icon->tooltip.clear();
  tray::rebuild_tray(*app);
  EXPECT_EQ(icon->tooltip, kEnglish) << "an unresolvable data directory counts as English";
}

TEST_F(Tray, WithoutATrayHostTheStartSaysSoAndHowToReachTheWindow) {
  const std::string line = "no system tray host (no owner of _NET_SYSTEM_TRAY_S0)";
  {
    // The default fake tray has a host, so the missing-host line must not appear; the tray-menu
    // window is removed before the tray is reset and built again.
    const engine_test::LogMark log;
    ASSERT_TRUE(tray::build_tray(*app).has_value());
    EXPECT_FALSE(log.contains(line)) << log.since();
    app->remove_window("tray-menu");
  }
  // The fake tray is replaced by a new one that has no host; the build still succeeds, and the
  // line is awaited with wait_for rather than checked at once.
  app->fake_tray = {};
  app->fake_tray.host = false;
  const engine_test::LogMark log;
  ASSERT_TRUE(tray::build_tray(*app).has_value()) << "the icon docks when a host appears";
  ASSERT_TRUE(log.wait_for(line));
  // Besides the missing host, the log must name the two ways to reach the window without an icon.
  EXPECT_NE(log.since().find("the show hotkey (Ctrl+Backquote) or starting tavrin_app again"),
            std::string::npos)
      << log.since();
}

TEST_F(Tray, EveryWindowHearsTheLanguageChangeEvenWithoutAnIconOrATooltip) {
  // The first rebuild runs with no icon and the second with an icon whose tooltip update fails;
  // every window must still get one event from each, two in all, and the first carries a null
  // payload.
  tray::rebuild_tray(*app);
  auto icon = add_icon();
  icon->fail_tooltip = true;
  tray::rebuild_tray(*app);
  for (const auto& w : {main, quick, seq}) {
    ASSERT_EQ(w->events.size(), 2u) << w->label();
    EXPECT_EQ(w->events[0].first, "tray-lang-changed");
    EXPECT_TRUE(w->events[0].second.is_null());
  }
}

TEST_F(Tray, LeftClickShowsMainRightClickTheMenuOnReleaseNothingElseActs) {
  enum Shows { Nothing, Main, Menu };
  const struct {
    Kind kind;
    Button button;
    Shows shows;
  } cases[] = {
      {Kind::ButtonReleased, Button::Left, Main},      {Kind::DoubleClick, Button::Left, Main},
      {Kind::ButtonReleased, Button::Right, Menu},     {Kind::ButtonPressed, Button::Left, Nothing},
      {Kind::ButtonPressed, Button::Right, Nothing},   {Kind::DoubleClick, Button::Right, Nothing},
      {Kind::ButtonReleased, Button::Middle, Nothing}, {Kind::Enter, Button::NoButton, Nothing},
      {Kind::Move, Button::NoButton, Nothing},         {Kind::Leave, Button::NoButton, Nothing},
  };
  // The menu window is added and resized before any click, as its own comment says, so the page
  // counts as up.
  auto menu = app->add_window("tray-menu", {210, 200});
  ASSERT_TRUE(tray_menu::resize_tray_menu(*menu, 210, 200).has_value());  // the page is up
  // The cursor and each event's position are the same point in every case.
  app->cursor = platform::PhysicalPosition{300, 200};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << static_cast<int>(c.kind) << "/" << static_cast<int>(c.button));
    // Both windows are hidden before each case, so a visible window can only come from that case's
    // event.
    main->visible = menu->visible = false;
    tray::handle_tray_event(*app, {c.kind, c.button, {300, 200}});
    EXPECT_EQ(main->visible, c.shows == Main);
    EXPECT_EQ(menu->visible, c.shows == Menu);
  }
  // The watchdog of the menu's show must not act on this app after the test.
  tray_menu::TRAY_MENU_GEN.fetch_add(1);
}

}  // namespace
