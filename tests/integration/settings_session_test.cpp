// The settings and hotkey commands inside the real application, in a private
// X session: a combination another X client holds is refused and undone, and
// the model-service key goes to the session's gnome-keyring only, never to
// the database file, the logs or an answer.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/shared_kit/logging_internal.hpp"
#include "platform/secret/libsecret_store.hpp"
#include "platform/services.hpp"
#include "src/db.hpp"
#include "src/model_key.hpp"
#include "tests/support/application_tests.hpp"
#include "tests/support/page_calls.hpp"
#include "tests/support/receiver.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

platform::App* g_app = nullptr;

json call(const std::string& cmd, const json& args = json::object()) {
  auto reply = tavrin_test::page_call(*g_app, "main", cmd, args);
  EXPECT_TRUE(reply.has_value()) << reply.error();
  return reply.value_or(json("script failed"));
}

fs::path data_dir() {
  return g_app->app_data_dir().value_or(fs::path());
}

// Every byte of the files in `dir` (not below it).
std::string contents_of(const fs::path& dir) {
  std::string all;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

class SettingsInTheApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool loaded =
        tavrin_test::spin_until([] { return platform::gtk::page_loaded(*g_app, "main"); }, 60s);
    ASSERT_TRUE(loaded) << "the page of `main` did not finish loading";
  }
};

TEST_F(SettingsInTheApplication, AHotkeyAnotherClientHoldsIsUndone) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const KeyCode f7 = XKeysymToKeycode(other, XK_F7);
  XGrabKey(other, f7, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  EXPECT_EQ(call("set_hotkey", {{"key", "evoke_hotkey"}, {"hotkey", "Ctrl+Alt+F7"}}),
            (json{{"err",
                   {{"code", "hotkey.register_failed"},
                    {"detail", "热键注册失败(可能被其他程序占用)"},
                    {"params", json::array({json::array({"key", "evoke_hotkey"})})}}}}));
  EXPECT_EQ(call("get_setting", {{"key", "evoke_hotkey"}}), (json{{"ok", "Ctrl+Backquote"}}));

  // The old combination works again.
  auto main = g_app->get_window("main");
  ASSERT_TRUE(main);
  auto xdotool = tavrin_test::ChildProcess::spawn({"xdotool", "key", "ctrl+grave"},
                                                  tavrin_test::ChildProcess::Stream::Null,
                                                  tavrin_test::ChildProcess::Stream::Null);
  ASSERT_TRUE(xdotool.has_value());
  EXPECT_TRUE(tavrin_test::spin_until([&] { return main->is_visible() == true; }, 20s));
  (void)main->hide();

  XCloseDisplay(other);  // its grab goes with it
  EXPECT_EQ(call("set_hotkey", {{"key", "evoke_hotkey"}, {"hotkey", "Ctrl+Alt+F7"}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(call("set_hotkey", {{"key", "evoke_hotkey"}, {"hotkey", "Ctrl+Backquote"}}),
            (json{{"ok", nullptr}}));
}

TEST_F(SettingsInTheApplication, TheModelKeyIsKeptInTheKeyringOnly) {
  const std::string secret = "sk-session-" + std::to_string(::getpid()) + "-7c1e";
  const std::string legacy = "sk-legacy-" + std::to_string(::getpid()) + "-93ab";
  std::string answers;
  const auto note = [&](const json& answer) {
    answers += answer.dump();
    return answer;
  };

  EXPECT_EQ(note(call("set_setting", {{"key", "ai_api_key"}, {"value", secret}})),
            (json{{"ok", nullptr}}));
  const json settings = note(call("get_settings"));
  EXPECT_EQ(settings["ok"]["ai_api_key_set"], "1") << settings;
  EXPECT_FALSE(settings["ok"].contains("ai_api_key"));
  EXPECT_EQ(note(call("get_setting", {{"key", "ai_api_key"}})), (json{{"ok", nullptr}}));
  auto keyring = platform::services().secret_store;
  ASSERT_TRUE(keyring);
  EXPECT_EQ(keyring->get_secret(model_key::kService, model_key::kAccount).value_or(std::nullopt),
            secret);

  // A row left by older data is moved into the keyring by the next read.
  {
    auto conn = db::open(data_dir());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(db::set_setting(*conn, "ai_api_key", legacy).has_value());
  }
  EXPECT_EQ(note(call("get_settings"))["ok"]["ai_api_key_set"], "1");
  {
    auto conn = db::open(data_dir());
    ASSERT_TRUE(conn.has_value());
    EXPECT_EQ(db::get_setting_str(*conn, "ai_api_key"), std::nullopt);
  }
  EXPECT_EQ(keyring->get_secret(model_key::kService, model_key::kAccount).value_or(std::nullopt),
            legacy);

  ASSERT_TRUE(logging::detail::drain(30s)) << "the log writer kept lines back";
  for (const auto& key : {secret, legacy}) {
    EXPECT_EQ(answers.find(key), std::string::npos) << "in an answer";
    EXPECT_EQ(contents_of(data_dir() / "logs").find(key), std::string::npos) << "in a log file";
  }
  // The moved row may linger in free pages of the file; the key set through
  // the command never reached it.
  EXPECT_EQ(contents_of(data_dir()).find(secret), std::string::npos) << "in the database files";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tavrin_test::run_tests_in_application(g_app, platform::secret::make_libsecret_store());
}
