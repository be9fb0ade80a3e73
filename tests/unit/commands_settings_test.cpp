// The settings, hotkey and system commands through the dispatcher, against a
// temporary store, the in-memory hotkey service and an in-memory keychain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fake/fake_hotkeys.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "src/capture.hpp"
#include "src/commands/settings.hpp"
#include "src/hotkeys.hpp"
#include "src/model_key.hpp"
#include "tests/unit/commands_support.hpp"

namespace {

using commands_test::Json;
using commands_test::Reply;
using platform::HotkeyCombo;
using platform::kAlt;
using platform::kControl;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Builds the code/detail object carried by user-facing rejections; when key is given, params holds
// one ["key", key] pair naming the setting concerned.
Json user_error(const std::string& code, const std::string& detail,
                std::optional<std::string> key = {}) {
  Json e{{"code", code}, {"detail", detail}};
  if (key) e["params"] = Json::array({Json::array({"key", *key})});
  return e;
}

// Detail text shared by every hotkey registration failure.
const std::string kRegisterFailed = "热键注册失败(可能被其他程序占用)";

// In-memory autostart service: enable and disable set enabled, and once failure is set every call
// rejects with that text and leaves the state alone.
class FakeAutostart : public platform::Autostart {
 public:
  std::expected<void, std::string> enable() override { return set(true); }
  std::expected<void, std::string> disable() override { return set(false); }
  std::expected<bool, std::string> is_enabled() override {
    if (failure) return std::unexpected(*failure);
    return enabled;
  }
  bool enabled = false;
  std::optional<std::string> failure;

 private:
  std::expected<void, std::string> set(bool on) {
    if (failure) return std::unexpected(*failure);
    enabled = on;
    return {};
  }
};

// Records what it was asked to open instead of starting a program.
class FakeOpener : public platform::Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    return open(std::string(url));
  }
  // Paths are recorded in string form so tests can compare them with path.string().
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
    return open(path.string());
  }
  std::vector<std::string> opened;
  std::optional<std::string> failure;

 private:
  // With failure set, nothing is recorded and the call rejects with that text.
  std::expected<void, std::string> open(std::string target) {
    if (failure) return std::unexpected(*failure);
    opened.push_back(std::move(target));
    return {};
  }
};

// Fixture that gives the app the in-memory hotkey service and installs the in-memory keychain;
// TearDown installs null again so the keychain is not left installed after the test.
class SettingsCommands : public commands_test::CommandsFixture {
 protected:
  void SetUp() override {
    // The base SetUp runs first so app exists before its hotkey service is replaced.
    CommandsFixture::SetUp();
    app->hotkey_service = hotkeys;
    platform::fake::install_secret_store(keychain);
  }
  void TearDown() override { platform::fake::install_secret_store(nullptr); }

  // Reads a setting straight from the database, bypassing the commands; nullopt means there is no
  // row.
  std::optional<std::string> setting(const std::string& key) {
    return db::get_setting_str(conn, key);
  }
  // True when combo is among the combinations the in-memory service currently has registered.
  bool registered(const HotkeyCombo& combo) {
    auto all = hotkeys->registered();
    return std::ranges::find(all, combo) != all.end();
  }

  std::shared_ptr<platform::fake::FakeHotkeys> hotkeys =
      std::make_shared<platform::fake::FakeHotkeys>();
  std::shared_ptr<platform::fake::FakeSecretStore> keychain =
      std::make_shared<platform::fake::FakeSecretStore>();
};

// Checks run before the store is reached. An unknown key (matching is case-sensitive, as
// "Evoke_hotkey" shows) gets its own error, and so does a combination without a modifier or with a
// lowercase key code.
TEST_F(SettingsCommands, SetHotkeyRefusesAnUnknownKeyOrAnUnreadableTextWithoutTouchingTheStore) {
  struct Case {
    const char* key;
    const char* hotkey;
    Json error;
  };
  const Case cases[] = {
      {"quick_paste", "Ctrl+KeyE", user_error("hotkey.unknown_key", "未知热键项")},
      {"Evoke_hotkey", "Ctrl+KeyE", user_error("hotkey.unknown_key", "未知热键项")},
      {"evoke_hotkey", "KeyE",
       user_error("hotkey.invalid_format", "热键格式无效(至少一个修饰键 + 一个按键)")},
      {"seq_hotkey", "Ctrl+e",
       user_error("hotkey.invalid_format", "热键格式无效(至少一个修饰键 + 一个按键)")},
  };
  app->data_dir.reset();  // the store is never reached
  for (const auto& c : cases) {
    EXPECT_EQ(call("set_hotkey", {{"key", c.key}, {"hotkey", c.hotkey}}), Reply::rejected(c.error))
        << c.key << " " << c.hotkey;
  }
  // None of the refused calls registered anything.
  EXPECT_TRUE(hotkeys->registered().empty());
}

TEST_F(SettingsCommands, SetHotkeyStoresTheTextUnchangedAndRegistersIt) {
  // The text is stored exactly as given, spaces and case included, while registration uses its
  // parsed form, Ctrl plus KeyE.
  EXPECT_EQ(call("set_hotkey", {{"key", "evoke_hotkey"}, {"hotkey", " ctrl + KeyE "}}),
            Reply::resolved(nullptr));
  EXPECT_EQ(setting("evoke_hotkey"), " ctrl + KeyE ");
  EXPECT_TRUE(registered({kControl, "KeyE"}));
  // Ctrl+Backquote, the show hotkey's combination when nothing is stored, is no longer registered
  // once it is replaced.
  EXPECT_FALSE(registered({kControl, "Backquote"}));
  // 21 in all; with quick paste off only 3 remain, so the quick-paste digit combinations make up
  // the other 18.
  EXPECT_EQ(hotkeys->registered().size(), 21u);
}

// When the new combination is held by another program, the setting ends at its previous text, or
// at the default written out when there was no row, and that combination is registered again.
TEST_F(SettingsCommands, SetHotkeyUndoesACombinationAnotherProgramHolds) {
  struct Case {
    const char* key;
    std::optional<std::string> before;
    std::string after;
    HotkeyCombo live_again;
  };
  const Case cases[] = {
      {"evoke_hotkey", "Alt+KeyB", "Alt+KeyB", {kAlt, "KeyB"}},
      {"evoke_hotkey", std::nullopt, "Ctrl+Backquote", {kControl, "Backquote"}},
      {"quick_list_hotkey", std::nullopt, "Ctrl+Alt+Q", {kControl | kAlt, "KeyQ"}},
      {"seq_hotkey", std::nullopt, "Ctrl+Alt+V", {kControl | kAlt, "KeyV"}},
  };
  // Ctrl+KeyE is taken elsewhere for every case.
  hotkeys->hold_elsewhere({kControl, "KeyE"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Each case starts from an empty settings table, so defaults apply apart from the optional
    // stored row.
    ASSERT_TRUE(conn.execute_batch("DELETE FROM settings"));
    if (c.before) {
      ASSERT_TRUE(db::set_setting(conn, c.key, *c.before));
    }
    EXPECT_EQ(call("set_hotkey", {{"key", c.key}, {"hotkey", "Ctrl+KeyE"}}),
              Reply::rejected(user_error("hotkey.register_failed", kRegisterFailed, c.key)));
    EXPECT_EQ(setting(c.key), c.after);
    EXPECT_TRUE(registered(c.live_again));
  }
}

// A quick-paste digit held elsewhere does not make the change to the show hotkey fail.
TEST_F(SettingsCommands, SetHotkeyIgnoresFailuresOfOtherHotkeys) {
  hotkeys->hold_elsewhere({kControl | kAlt, "Digit1"});
  EXPECT_EQ(call("set_hotkey", {{"key", "evoke_hotkey"}, {"hotkey", "Ctrl+KeyE"}}),
            Reply::resolved(nullptr));
  EXPECT_EQ(setting("evoke_hotkey"), "Ctrl+KeyE");
}

// The new combination is compared by parsed form with every other active hotkey, so "ctrl+alt+Q"
// clashes with "Ctrl+Alt+Q" and "Alt+Ctrl+V" with "Ctrl+Alt+V". Sequential paste counts as off
// only for the exact text "false"; "False" leaves it on.
TEST_F(SettingsCommands, SetHotkeyRefusesTheCombinationOfAnotherActiveHotkeyByName) {
  struct Case {
    const char* key;
    const char* hotkey;
    std::optional<std::pair<std::string, std::string>> stored;  // another setting's row
    std::optional<std::string> by;  // the setting named, or none: the change is made
  };
  // Each case is the key, its new text, one optional stored row and the setting expected to hold
  // the combination.
  const Case cases[] = {
      {"evoke_hotkey", "ctrl+alt+Q", std::nullopt, "quick_list_hotkey"},  // its default
      // The digits hold their combinations too, by the quick modifier in force.
      {"quick_list_hotkey", "Ctrl+Alt+Digit1", std::nullopt, "quick_paste"},
      {"seq_hotkey", "Ctrl+Alt+Shift+Digit9", std::nullopt, "quick_paste"},
      {"evoke_hotkey", "Alt+Digit3", std::pair{"quick_mod", "Alt"}, "quick_paste"},
      {"evoke_hotkey", "Ctrl+Digit1", std::nullopt, std::nullopt},
      {"evoke_hotkey", "Ctrl+Alt+Digit1", std::pair{"quick_paste", "false"}, std::nullopt},
      {"quick_list_hotkey", "Alt+Ctrl+V", std::nullopt, "seq_hotkey"},
      {"seq_hotkey", "Ctrl+Backquote", std::nullopt, "evoke_hotkey"},
      {"evoke_hotkey", "alt+B", std::pair{"seq_hotkey", "Alt+KeyB"}, "seq_hotkey"},
      {"evoke_hotkey", "Ctrl+Alt+V", std::pair{"seq_paste", "False"}, "seq_hotkey"},
      // Sequential paste switched off: its hotkey holds nothing.
      {"evoke_hotkey", "Ctrl+Alt+V", std::pair{"seq_paste", "false"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.hotkey);
    ASSERT_TRUE(conn.execute_batch("DELETE FROM settings"));
    if (c.stored) {
      ASSERT_TRUE(db::set_setting(conn, c.stored->first, c.stored->second));
    }
    const Reply reply = call("set_hotkey", {{"key", c.key}, {"hotkey", c.hotkey}});
    if (!c.by) {
      EXPECT_EQ(reply, Reply::resolved(nullptr));
      EXPECT_EQ(setting(c.key), c.hotkey);
      // An accepted combination must be registered in its parsed form.
      EXPECT_TRUE(registered(*hotkeys::parse_hotkey(c.hotkey)));
      continue;
    }
    EXPECT_EQ(reply, Reply::rejected(Json{{"code", "hotkey.in_use"},
                                          {"detail", "热键组合已被 " + *c.by + " 使用"},
                                          {"params", Json::array({Json::array({"key", c.key}),
                                                                  Json::array({"by", *c.by})})}}));
    // A refused change leaves the setting without a row.
    EXPECT_EQ(setting(c.key), std::nullopt);
  }
  // With the defaults back, the show hotkey may be set to its own current combination.
  ASSERT_TRUE(conn.execute_batch("DELETE FROM settings"));
  // Its own current combination is no conflict.
  EXPECT_EQ(call("set_hotkey", {{"key", "evoke_hotkey"}, {"hotkey", "Ctrl+Backquote"}}),
            Reply::resolved(nullptr));
}

// A switch that would bring a hotkey into force is refused when another hotkey already holds that
// combination, and the switch keeps its earlier value. The quick modifier counts too, since it
// moves every digit combination.
TEST_F(SettingsCommands, SwitchingAHotkeyGroupOnIntoAnotherHotkeysCombinationIsRefused) {
  // Builds the expected rejection: key is the setting refused, by is the one holding the
  // combination.
  auto in_use = [](const std::string& key, const std::string& by) {
    return Reply::rejected(
        Json{{"code", "hotkey.in_use"},
             {"detail", "热键组合已被 " + by + " 使用"},
             {"params", Json::array({Json::array({"key", key}), Json::array({"by", by})})}});
  };
  struct Case {
    std::vector<std::pair<std::string, std::string>> before;
    std::string command;
    Json args;
    Reply reply;
    std::string key;                    // the setting the command would change
    std::optional<std::string> stored;  // what it holds afterwards
  };
  const Case cases[] = {
      // Sequential paste off, its combination given to the show hotkey, then switched on.
      {{{"seq_paste", "false"}, {"evoke_hotkey", "Ctrl+Alt+V"}},
       "set_setting",
       {{"key", "seq_paste"}, {"value", "true"}},
       in_use("seq_hotkey", "evoke_hotkey"),
       "seq_paste",
       "false"},
      {{{"quick_paste", "false"}, {"quick_list_hotkey", "Ctrl+Alt+Digit1"}},
       "set_quick_paste",
       {{"enabled", true}},
       in_use("quick_paste", "quick_list_hotkey"),
       "quick_paste",
       "false"},
      {{{"evoke_hotkey", "Alt+Digit4"}},
       "set_setting",
       {{"key", "quick_mod"}, {"value", "Alt"}},
       in_use("quick_paste", "evoke_hotkey"),
       "quick_mod",
       std::nullopt},
      // No collision: the switch is made.
      {{{"seq_paste", "false"}},
       "set_setting",
       {{"key", "seq_paste"}, {"value", "true"}},
       Reply::resolved(nullptr),
       "seq_paste",
       "true"},
      {{{"evoke_hotkey", "Ctrl+Alt+V"}},
       "set_setting",
       {{"key", "seq_paste"}, {"value", "false"}},
       Reply::resolved(nullptr),
       "seq_paste",
       "false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    ASSERT_TRUE(conn.execute_batch("DELETE FROM settings"));
    // Seeds the rows each case starts from, after the table has been emptied.
    for (const auto& [key, value] : c.before) ASSERT_TRUE(db::set_setting(conn, key, value));
    EXPECT_EQ(call(c.command, c.args), c.reply);
    EXPECT_EQ(setting(c.key), c.stored);
  }
}

// set_quick_paste stores "false" or "true"; with quick paste off, only the three main hotkeys
// remain registered.
TEST_F(SettingsCommands, SetQuickPasteStoresTheSwitchAndReportsAnyRegistrationFailure) {
  EXPECT_EQ(call("set_quick_paste", {{"enabled", false}}), Reply::resolved(nullptr));
  EXPECT_EQ(setting("quick_paste"), "false");
  EXPECT_EQ(hotkeys->registered().size(), 3u);

  // With the show combination held elsewhere, turning quick paste on is still stored but reported
  // as a failure under quick_paste, leaving 20 registrations, one fewer than the full 21.
  hotkeys->hold_elsewhere({kControl, "Backquote"});
  EXPECT_EQ(call("set_quick_paste", {{"enabled", true}}),
            Reply::rejected(user_error("hotkey.register_failed", kRegisterFailed, "quick_paste")));
  EXPECT_EQ(setting("quick_paste"), "true");
  EXPECT_EQ(hotkeys->registered().size(), 20u);

  // Without a store, the reply carries the internal code.
  app->data_dir.reset();
  auto reply = call("set_quick_paste", {{"enabled", true}});
  EXPECT_EQ(reply.ok, false);
  EXPECT_EQ(reply.value["code"], "internal");
}

TEST_F(SettingsCommands, SetSettingStoresAndRunsTheFollowUpOfItsKey) {
  // set_setting stores the value and then runs the follow-up for its key; max_clips has none, so
  // nothing is registered.
  EXPECT_EQ(call("set_setting", {{"key", "max_clips"}, {"value", "500"}}),
            Reply::resolved(nullptr));
  EXPECT_EQ(setting("max_clips"), "500");
  EXPECT_TRUE(hotkeys->registered().empty());

  // Storing a hotkey key through set_setting does not register it.
  EXPECT_EQ(call("set_setting", {{"key", "evoke_hotkey"}, {"value", "Ctrl+KeyE"}}),
            Reply::resolved(nullptr));
  EXPECT_TRUE(hotkeys->registered().empty()) << "stored without registering";

  // Changing the quick modifier registers the hotkeys again: the digits under Alt and the stored
  // Ctrl+KeyE show hotkey.
  EXPECT_EQ(call("set_setting", {{"key", "quick_mod"}, {"value", "Alt"}}),
            Reply::resolved(nullptr));
  EXPECT_TRUE(registered({kAlt, "Digit1"}));
  EXPECT_TRUE(registered({kControl, "KeyE"}));

  // SKIP_IMAGES is a namespace-level atomic set by the skip_images follow-up; it is cleared first
  // so the check sees the change.
  capture::SKIP_IMAGES = false;
  EXPECT_EQ(call("set_setting", {{"key", "skip_images"}, {"value", "true"}}),
            Reply::resolved(nullptr));
  EXPECT_TRUE(capture::SKIP_IMAGES.load());

  // The tray's language follows, by either command, and every page hears of
  // a new language or theme.
  auto told = [&](const std::string& event) {
    return std::ranges::count(main->events, event, &decltype(main->events)::value_type::first);
  };
  // Counts settings-changed events whose payload names exactly this key.
  const auto settings_changed = [&](const std::string& key) {
    return std::ranges::count_if(main->events, [&](const auto& e) {
      return e.first == "settings-changed" && e.second == nlohmann::ordered_json{{"key", key}};
    });
  };
  ASSERT_EQ(told("tray-lang-changed"), 0);
  ASSERT_EQ(told("settings-changed"), 0);
  EXPECT_EQ(call("set_setting", {{"key", "lang"}, {"value", "ja"}}), Reply::resolved(nullptr));
  EXPECT_EQ(told("tray-lang-changed"), 1);
  EXPECT_EQ(settings_changed("lang"), 1);
  main->events.clear();
  // set_lang stores under the lang key and sends the same two events as set_setting does for lang.
  EXPECT_EQ(call("set_lang", {{"lang", "de"}}), Reply::resolved(nullptr));
  EXPECT_EQ(setting("lang"), "de");
  EXPECT_EQ(told("tray-lang-changed"), 1);
  EXPECT_EQ(settings_changed("lang"), 1);
  main->events.clear();
  // A theme change is announced to the pages but not to the tray.
  EXPECT_EQ(call("set_setting", {{"key", "theme"}, {"value", "dark"}}), Reply::resolved(nullptr));
  EXPECT_EQ(settings_changed("theme"), 1);
  EXPECT_EQ(told("tray-lang-changed"), 0);
  main->events.clear();
  // Other keys, such as max_clips, send no settings-changed event.
  EXPECT_EQ(call("set_setting", {{"key", "max_clips"}, {"value", "600"}}),
            Reply::resolved(nullptr));
  EXPECT_EQ(told("settings-changed"), 0);

  // Both commands reject when there is no store.
  app->data_dir.reset();
  EXPECT_EQ(call("set_setting", {{"key", "max_clips"}, {"value", "1"}}).ok, false);
  EXPECT_EQ(call("set_lang", {{"lang", "en"}}).ok, false);
}

// get_setting answers the stored text; a missing row and a missing store both answer null.
TEST_F(SettingsCommands, GetSettingAnswersTheTextOrNull) {
  ASSERT_TRUE(db::set_setting(conn, "theme", "dark"));
  EXPECT_EQ(call("get_setting", {{"key", "theme"}}), Reply::resolved("dark"));
  EXPECT_EQ(call("get_setting", {{"key", "missing"}}), Reply::resolved(nullptr));
  app->data_dir.reset();
  EXPECT_EQ(call("get_setting", {{"key", "theme"}}), Reply::resolved(nullptr));
}

// ai_api_key goes to the keychain and never to the settings table. get_settings reports it only as
// an ai_api_key_set flag of "1", and get_setting cannot read it back.
TEST_F(SettingsCommands, TheModelKeyLivesOnlyInTheKeychain) {
  const std::string secret = "sk-secret-4711";
  ASSERT_TRUE(db::set_setting(conn, "theme", "dark"));
  EXPECT_EQ(call("set_setting", {{"key", "ai_api_key"}, {"value", secret}}),
            Reply::resolved(nullptr));
  EXPECT_EQ(setting("ai_api_key"), std::nullopt);
  EXPECT_EQ(keychain->items().size(), 1u);

  const auto settings = call("get_settings");
  EXPECT_EQ(settings, Reply::resolved(Json{{"ai_api_key_set", "1"}, {"theme", "dark"}}));
  EXPECT_EQ(call("get_setting", {{"key", "ai_api_key"}}), Reply::resolved(nullptr));

  // A value made only of whitespace clears the key, so the flag disappears from get_settings.
  EXPECT_EQ(call("set_setting", {{"key", "ai_api_key"}, {"value", "  \t"}}),
            Reply::resolved(nullptr));
  EXPECT_EQ(call("get_settings"), Reply::resolved(Json{{"theme", "dark"}}));

  // A keychain failure reaches the caller as the store's own text.
  keychain->fail_with("the keyring is locked");
  EXPECT_EQ(call("set_setting", {{"key", "ai_api_key"}, {"value", secret}}),
            Reply::rejected("the keyring is locked"));
}

// get_settings moves an ai_api_key row into the keychain, deletes that row, and replaces a stored
// ai_api_key_set row with the computed flag.
TEST_F(SettingsCommands, GetSettingsMovesALegacyKeyRowIntoTheKeychain) {
  ASSERT_TRUE(db::set_setting(conn, "ai_api_key", "sk-legacy"));
  ASSERT_TRUE(db::set_setting(conn, "ai_api_key_set", "stale"));
  EXPECT_EQ(call("get_settings"), Reply::resolved(Json{{"ai_api_key_set", "1"}}));
  EXPECT_EQ(setting("ai_api_key"), std::nullopt);
  EXPECT_EQ(model_key::read(conn), "sk-legacy");

  app->data_dir.reset();
  EXPECT_EQ(call("get_settings").ok, false);
}

TEST_F(SettingsCommands, LaunchAtLoginGoesThroughTheShellsService) {
  // Without an autostart service get_autostart rejects; once one is set, both commands go through
  // it and its failure text becomes the rejection.
  EXPECT_EQ(call("get_autostart").ok, false);
  auto autostart = std::make_shared<FakeAutostart>();
  app->autostart_service = autostart;
  EXPECT_EQ(call("set_autostart", {{"enabled", true}}), Reply::resolved(nullptr));
  EXPECT_EQ(call("get_autostart"), Reply::resolved(true));
  EXPECT_EQ(call("set_autostart", {{"enabled", false}}), Reply::resolved(nullptr));
  EXPECT_FALSE(autostart->enabled);
  autostart->failure = "cannot write the autostart entry";
  EXPECT_EQ(call("get_autostart"), Reply::rejected("cannot write the autostart entry"));
}

// get_data_dir reports the path without creating the folder.
TEST_F(SettingsCommands, GetDataDirAnswersThePathAsText) {
  EXPECT_EQ(call("get_data_dir"), Reply::resolved(app->data_dir->string()));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "not\xff"
                                                    "made"));
  app->data_dir = tmp.path() /
                  "not\xff"
                  "made";
  // The byte 0xFF is not valid UTF-8, so the answer shows U+FFFD in its place.
  EXPECT_EQ(call("get_data_dir"), Reply::resolved((tmp.path() / "not\uFFFDmade").string()));
  EXPECT_FALSE(std::filesystem::exists(*app->data_dir));
  app->data_dir.reset();
  EXPECT_EQ(call("get_data_dir").ok, false);
}

// open_log_dir resolves false, rather than rejecting, when there is no data directory, when the
// opener fails or when there is no opener. On success it creates logs under the data directory and
// passes that path to the opener.
TEST_F(SettingsCommands, OpenLogDirCreatesTheFolderAndStartsTheFileManager) {
  auto opener = std::make_shared<FakeOpener>();
  app->opener_service = opener;
  app->data_dir.reset();
  EXPECT_EQ(call("open_log_dir"), Reply::resolved(false));
  app->data_dir = tmp.path() / "fresh";
  EXPECT_EQ(call("open_log_dir"), Reply::resolved(true));
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "fresh" / "logs"));
  EXPECT_EQ(opener->opened, std::vector<std::string>{(tmp.path() / "fresh" / "logs").string()});

  opener->failure = "cannot start /usr/bin/xdg-open";
  EXPECT_EQ(call("open_log_dir"), Reply::resolved(false));
  app->opener_service.reset();
  EXPECT_EQ(call("open_log_dir"), Reply::resolved(false));
}

TEST(QuotedPath, EscapesQuotesBackslashesAndControlCharacters) {
  EXPECT_EQ(commands::quoted_path("/home/a b/logs"), "\"/home/a b/logs\"");
  EXPECT_EQ(commands::quoted_path("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
  EXPECT_EQ(commands::quoted_path("日志"), "\"日志\"");
}

}  // namespace
