// Hotkey texts, registration from the settings against the in-memory hotkey
// service, and the digit quick paste against the in-memory desktop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_hotkeys.hpp"
#include "platform/fake/fake_platform.hpp"
#include "src/hotkeys.hpp"
#include "tests/unit/app_test_support.hpp"
#include "tests/unit/db_test_support.hpp"

namespace {

using platform::HotkeyCombo;
using platform::kAlt;
using platform::kControl;
using platform::kShift;
using platform::kSuper;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The | of two std::uint8_t values yields int; this hands it back as std::uint8_t for building
// HotkeyCombo.
std::uint8_t mods(std::uint8_t m) {
  return m;
}

// Modifier names match without regard to case and pieces are trimmed of spaces and tabs, while key
// names must match exactly; a lone capital letter becomes Key plus that letter. Win, Meta and
// Super all give kSuper. Pieces may come in any order, a later key replaces an earlier one, and an
// unknown or empty piece clears the key, so only a key named after it restores one. A result needs
// at least one modifier and one non-modifier key.
TEST(ParseHotkey, ReadsModifiersInAnyCaseAndTheKeyExactly) {
  struct Case {
    const char* text;
    std::optional<HotkeyCombo> combo;
  };
  const Case cases[] = {
      {"Ctrl+Backquote", HotkeyCombo{kControl, "Backquote"}},
      {"Ctrl+Q", HotkeyCombo{kControl, "KeyQ"}},
      {"ctrl + KeyQ", HotkeyCombo{kControl, "KeyQ"}},
      {" Control+\tKeyQ ", HotkeyCombo{kControl, "KeyQ"}},
      {"Ctrl+Alt+V", HotkeyCombo{mods(kControl | kAlt), "KeyV"}},
      {"SHIFT+win+F5", HotkeyCombo{mods(kShift | kSuper), "F5"}},
      {"Meta+Space", HotkeyCombo{kSuper, "Space"}},
      {"super+ArrowUp", HotkeyCombo{kSuper, "ArrowUp"}},
      {"Alt+Digit1", HotkeyCombo{kAlt, "Digit1"}},
      {"KeyQ+Ctrl", HotkeyCombo{kControl, "KeyQ"}},
      {"Ctrl+KeyQ+KeyW", HotkeyCombo{kControl, "KeyW"}},  // the last key wins
      {"Ctrl+Ctrl+KeyA", HotkeyCombo{kControl, "KeyA"}},
      {"Ctrl+KeyQ+x", std::nullopt},  // an unknown token clears the key
      {"Ctrl+q", std::nullopt},
      {"Ctrl+keyq", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl++KeyQ", HotkeyCombo{kControl, "KeyQ"}},  // the empty piece is no key, KeyQ then is
      {"Ctrl+KeyQ+", std::nullopt},
      {"Ctrl+KeyQ+ ", std::nullopt},
      {"KeyQ", std::nullopt},
      {"Ctrl", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"Ctrl+ControlLeft", std::nullopt},  // a modifier key is no hotkey key
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  // Streaming the text names the failing case.
  for (const auto& c : cases) EXPECT_EQ(hotkeys::parse_hotkey(c.text), c.combo) << c.text;
}

class Registration : public app_test::AppFixture {
 protected:
  // The fake service is put into the app after the base setup, so register_hotkeys and press both
  // go through it.
  void SetUp() override {
    AppFixture::SetUp();
    app->hotkey_service = service;
  }
  // Opens its own connection and closes it on return, so the setting is written before
  // register_hotkeys reads the store.
  void store(const std::string& key, const std::string& value) {
    auto conn = db::open(*app->data_dir);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(db::set_setting(*conn, key, value).has_value());
  }
  // Eighteen combos: for each of Digit1..Digit9 the plain modifier, then the same with Shift
  // added.
  static std::vector<HotkeyCombo> digits(std::uint8_t mod) {
    std::vector<HotkeyCombo> all;
    for (int i = 1; i <= 9; ++i) {
      all.push_back({mod, "Digit" + std::to_string(i)});
      all.push_back({static_cast<std::uint8_t>(mod | kShift), "Digit" + std::to_string(i)});
    }
    return all;
  }
  // Expected order of registration: three single hotkeys, then the 18 digit ones under
  // Control+Alt, 21 in all.
  static std::vector<HotkeyCombo> defaults() {
    std::vector<HotkeyCombo> all{
        {kControl, "Backquote"}, {mods(kControl | kAlt), "KeyQ"}, {mods(kControl | kAlt), "KeyV"}};
    for (auto& c : digits(mods(kControl | kAlt))) all.push_back(c);
    return all;
  }
  std::shared_ptr<platform::fake::FakeHotkeys> service =
      std::make_shared<platform::fake::FakeHotkeys>();
};

TEST_F(Registration, AnEmptyStoreRegistersTheTwentyOneDefaults) {
  EXPECT_THAT(hotkeys::register_hotkeys(*app), IsEmpty());
  // Compared as a vector, so the registration order matters too.
  EXPECT_EQ(service->registered(), defaults());
}

TEST_F(Registration, WithoutADataDirectoryEveryHotkeyTakesItsDefault) {
  // With no data directory to read settings from, every hotkey still registers with its default.
  app->data_dir.reset();
  EXPECT_THAT(hotkeys::register_hotkeys(*app), IsEmpty());
  EXPECT_EQ(service->registered(), defaults());
}

TEST_F(Registration, SwitchesAndTheQuickModifierAreComparedExactly) {
  struct Case {
    const char* key;
    const char* value;
    std::size_t count;
    std::optional<std::uint8_t> digit_mod;
  };
  // quick_mod accepts only the exact texts Ctrl, Ctrl+Alt, Alt, Win and Meta; any other stored
  // text, even alt, Super or empty, gives Control alone. quick_paste set to exactly false drops
  // all 18 digit hotkeys, leaving 3; seq_paste set to exactly false drops one, leaving 20.
  const Case cases[] = {
      // Stored values keep the meaning they always had; a missing one is Control+Alt.
      {"quick_mod", "Ctrl", 21, kControl},
      {"quick_mod", "Ctrl+Alt", 21, mods(kControl | kAlt)},
      {"quick_mod", "Alt", 21, kAlt},
      {"quick_mod", "alt", 21, kControl},
      {"quick_mod", "Win", 21, kSuper},
      {"quick_mod", "Meta", 21, kSuper},
      {"quick_mod", "Super", 21, kControl},
      {"quick_mod", "", 21, kControl},
      {"quick_paste", "false", 3, std::nullopt},
      {"quick_paste", "False", 21, mods(kControl | kAlt)},
      {"seq_paste", "false", 20, mods(kControl | kAlt)},
      {"seq_paste", "no", 21, mods(kControl | kAlt)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    // A new folder per case keeps settings stored by earlier cases out of this one.
    app->data_dir = tmp.path() / std::to_string(n++);  // a fresh store per case
    store(c.key, c.value);
    EXPECT_THAT(hotkeys::register_hotkeys(*app), IsEmpty());
    const auto got = service->registered();
    EXPECT_EQ(got.size(), c.count);
    if (c.digit_mod) {
      const auto want = digits(*c.digit_mod);
      // The digit hotkeys are the last 18 registered.
      EXPECT_EQ(std::vector(got.end() - 18, got.end()), want);
    }
  }
}

TEST_F(Registration, AnUnreadableTextIsListedAndTheRestRegistered) {
  store("evoke_hotkey", "");
  store("seq_hotkey", "Ctrl+x");
  // Each failure reads name, colon, the format message, a space and the raw text, so an empty text
  // leaves a trailing space; neither is replaced by its default, so 21 - 2 = 19 are registered.
  EXPECT_THAT(hotkeys::register_hotkeys(*app),
              ElementsAre("evoke_hotkey: 热键格式无效 ", "seq_hotkey: 热键格式无效 Ctrl+x"));
  EXPECT_EQ(service->registered().size(), 19u);
}

TEST_F(Registration, ACombinationRegisteredTwiceFailsTheSecondTime) {
  store("evoke_hotkey", "Ctrl+Alt+Digit1");
  // Ctrl+Alt+Digit1 is also the first digit hotkey; the evoke hotkey registers first and keeps it,
  // so only quick_paste_0 fails and 20 remain.
  const auto failures = hotkeys::register_hotkeys(*app);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], ::testing::StartsWith("quick_paste_0: "));
  EXPECT_EQ(service->registered().size(), 20u);
}

TEST_F(Registration, RefusalsCarryTheServiceTextAfterTheHotkeysName) {
  service->hold_elsewhere({kControl, "Backquote"});
  service->hold_elsewhere({mods(kControl | kAlt | kShift), "Digit9"});
  // Only the two held combos fail, each with the service's own message after the hotkey's name.
  // Shift with Digit9 is named quick_paste_shift_8, the index counting from 0.
  EXPECT_THAT(hotkeys::register_hotkeys(*app),
              ElementsAre("evoke_hotkey: Ctrl+Backquote is already taken by another program",
                          "quick_paste_shift_8: Ctrl+Alt+Shift+Digit9 is already taken by another "
                          "program"));
}

TEST_F(Registration, EveryCallStartsFromNothing) {
  ASSERT_THAT(hotkeys::register_hotkeys(*app), IsEmpty());
  store("quick_paste", "false");
  // Only 3 remain after the second call, so earlier registrations are dropped rather than added
  // to.
  EXPECT_THAT(hotkeys::register_hotkeys(*app), IsEmpty());
  EXPECT_EQ(service->registered().size(), 3u);
}

TEST_F(Registration, WithoutAServiceEveryHotkeyFails) {
  app->hotkey_service.reset();
  const auto failures = hotkeys::register_hotkeys(*app);
  // With no service each of the 21 hotkeys is reported, starting with evoke_hotkey.
  ASSERT_EQ(failures.size(), 21u);
  EXPECT_THAT(failures[0], ::testing::StartsWith("evoke_hotkey: "));
}

TEST_F(Registration, HandlersActOnTheirHotkeysPressOnly) {
  ASSERT_THAT(hotkeys::register_hotkeys(*app), IsEmpty());
  app->cursor = platform::PhysicalPosition{100, 100};
  // A release is delivered but changes nothing; each press of the evoke combo toggles the main
  // window.
  ASSERT_TRUE(service->press({kControl, "Backquote"}, platform::KeyState::Released));
  EXPECT_FALSE(main->visible);
  ASSERT_TRUE(service->press({kControl, "Backquote"}));
  EXPECT_TRUE(main->visible);
  ASSERT_TRUE(service->press({kControl, "Backquote"}));
  EXPECT_FALSE(main->visible);
  // Control+Alt+KeyQ shows the quick window.
  ASSERT_TRUE(service->press({mods(kControl | kAlt), "KeyQ"}));
  EXPECT_TRUE(quick->visible);
}

class QuickPaste : public Registration {
 protected:
  void SetUp() override {
    Registration::SetUp();
    // Installs the fake desktop, which records clipboard writes and keystrokes as events.
    desktop = platform::fake::install_fake_desktop();
    auto conn = db_test::open_db(*app->data_dir);
    // Created-at 1 to 4: three unpinned rows, oldest first, then one pinned row newer than all of
    // them.
    int t = 1;
    for (const char* text : {"u-old", "u-mid", "u-new"})
      db_test::insert_row(conn, {.text = text, .created_at = t++});
    db_test::insert_row(conn, {.text = "p-only", .created_at = t++, .pinned = true});
  }
  // Texts of write_text events only, in the order recorded.
  std::vector<std::string> written() {
    std::vector<std::string> texts;
    for (const auto& e : desktop->events_snapshot())
      if (e.what == "write_text") texts.push_back(e.text);
    return texts;
  }
  std::shared_ptr<platform::fake::FakeDesktop> desktop;
};

TEST_F(QuickPaste, PastesTheNthNewestOfItsKind) {
  struct Case {
    unsigned index;
    bool pinned;
    std::vector<std::string> written;
  };
  // Index counts from 0 among rows of one kind, newest first: unpinned 0 is u-new although p-only
  // is newer, 2 is u-old, 3 is past the end and writes nothing; pinned 0 is p-only and pinned 1
  // writes nothing.
  const Case cases[] = {
      {0, false, {"u-new"}}, {2, false, {"u-old"}}, {3, false, {}},
      {0, true, {"p-only"}}, {1, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << (c.pinned ? " pinned" : " unpinned"));
    {
      // Events are cleared under the desktop's mutex, so each case sees only its own writes.
      std::lock_guard lock(desktop->mutex);
      desktop->events.clear();
    }
    hotkeys::quick_paste(*app, c.index, c.pinned);
    EXPECT_EQ(written(), c.written);
  }
}

TEST_F(QuickPaste, HidesAVisibleMainOnlyWhenTheKeystrokeWentOut) {
  struct Case {
    bool press_fails;
    bool main_visible_after;
  };
  // The text is written in both cases; a visible main window is hidden only when the keystroke
  // press succeeds.
  for (const auto& c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.press_fails ? "no keystroke" : "keystroke sent");
    {
      std::lock_guard lock(desktop->mutex);
      desktop->press_fails = c.press_fails;
    }
    // Made visible afresh before each case.
    main->visible = true;
    hotkeys::quick_paste(*app, 0, false);
    EXPECT_EQ(written(), std::vector<std::string>{"u-new"});
    EXPECT_EQ(main->visible, c.main_visible_after);
    std::lock_guard lock(desktop->mutex);
    desktop->events.clear();
  }
}

TEST_F(QuickPaste, ADigitHotkeyPastesThroughTheService) {
  ASSERT_THAT(hotkeys::register_hotkeys(*app), IsEmpty());
  // Digit2 without Shift pastes unpinned index 1, u-mid; Shift with Digit1 pastes pinned index 0,
  // p-only; the released Digit1 writes nothing.
  ASSERT_TRUE(service->press({mods(kControl | kAlt), "Digit2"}));
  ASSERT_TRUE(service->press({mods(kControl | kAlt | kShift), "Digit1"}));
  ASSERT_TRUE(service->press({mods(kControl | kAlt), "Digit1"}, platform::KeyState::Released));
  EXPECT_EQ(written(), (std::vector<std::string>{"u-mid", "p-only"}));
}

}  // namespace
