// The sync view of the settings inside the real application, in a private X
// session, against loopback servers that redirect, refuse the password,
// answer as no WebDAV server does, and recover (rclone): what the view says
// after each is read from the page itself. With TAVRIN_TEST_SHOTS set to a
// folder, the screen is saved there after each kind of failure.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/secret/libsecret_store.hpp"
#include "tests/integration/sync_rclone_server.hpp"
#include "tests/support/application_tests.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/page_calls.hpp"
#include "tests/support/screen_shot.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavrin_test::spin_until;

platform::App* g_app = nullptr;

constexpr const char* kUser = "tavrin-view";
const std::string kPassword = "View-Secret-4d2a91";

json in_page(const std::string& body) {
  auto result = tavrin_test::run_in_page(*g_app, "main", body);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(json());
}

bool page_says(const std::string& expression, std::chrono::milliseconds timeout = 20s) {
  return tavrin_test::page_says(*g_app, "main", expression, timeout);
}

json call(const std::string& cmd, const json& args = json::object()) {
  auto reply = tavrin_test::page_call(*g_app, "main", cmd, args);
  EXPECT_TRUE(reply.has_value()) << reply.error();
  return reply.value_or(json("script failed"));
}

// What the view shows: its status line and its message line ("" when none).
std::string status_line() {
  return in_page("return document.querySelector('.kit-sync-status')?.textContent ?? '';")
      .get<std::string>();
}
std::string message_line() {
  return in_page("return document.querySelector('.kit-sync-message')?.textContent ?? '';")
      .get<std::string>();
}

// Every text the message line showed since the last call, gathered in the
// page: background passes may replace a message before a look could see it.
void forget_messages() {
  in_page(
      "window.__said = [];"
      "if (!window.__sayWatch) {"
      "  const note = () => {"
      "    const m = document.querySelector('.kit-sync-message')?.textContent;"
      "    if (m && window.__said.at(-1) !== m) window.__said.push(m);"
      "  };"
      "  window.__sayWatch = new MutationObserver(note);"
      "  window.__sayWatch.observe(document.body,"
      "    { subtree: true, childList: true, characterData: true });"
      "}"
      "return null;");
}
bool said(const std::string& text, std::chrono::milliseconds timeout = 60s) {
  return page_says("window.__said.includes(" + json(text).dump() + ")", timeout);
}

void click_button(const std::string& label) {
  in_page("[...document.querySelectorAll('.kit-sync button')].find((b) => b.textContent === " +
          json(label).dump() + ")?.click(); return null;");
}

// Types `text` into a field of the form and leaves it, as a user does.
void fill_field(const std::string& name, const std::string& text) {
  in_page("const f = document.querySelector('.kit-sync input[id$=\"-" + name + "\"]'); f.value = " +
          json(text).dump() + "; f.dispatchEvent(new FocusEvent('blur')); return null;");
}

void look(const std::string& name) {
  spin_until([] { return false; }, 300ms);  // the last frame reaches the screen
  (void)tavrin_test::save_screen_shot(name);
}

class SyncView : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.url().empty()) << "rclone did not start:\n" << server.output();
    static const bool loaded =
        spin_until([] { return platform::gtk::page_loaded(*g_app, "main"); }, 60s);
    ASSERT_TRUE(loaded) << "the page of `main` did not finish loading";
    main_ = g_app->get_window("main");
    ASSERT_TRUE(main_ && main_->show());
    // The view opens once its reads are answered; until then, ask again.
    ASSERT_TRUE(page_says(
        "document.querySelector('.kit-sync') || ("
        "  document.querySelector('.tv-settings') || document.querySelector('.tv-gear')?.click(),"
        "  [...document.querySelectorAll('.tv-set-nav-item')]"
        "    .find((b) => b.textContent === 'Cloud sync')?.click(),"
        "  false)",
        60s));
    forget_messages();
  }

  // Points the stored configuration at `url` with sync on.
  void serve_from(const std::string& url) {
    EXPECT_EQ(call("sync_save_config", {{"config",
                                         {{"enabled", true},
                                          {"serverUrl", url},
                                          {"username", kUser},
                                          {"remoteDir", "Tavrin"}}}}),
              (json{{"ok", nullptr}}));
  }

  sync_test::RcloneWebDav server{kUser, kPassword};
  std::shared_ptr<platform::Window> main_;
};

// The view as a user meets it while the server misbehaves and then works:
// each failure in the page's words, on the message line for the user's own
// action and on the status line for the last attempt, background retries
// included; the uploads that happened in the history.
TEST_F(SyncView, TellsWhatHappenedThroughFailuresAndRecovery) {
  test_support::HttpServer found([&](const test_support::HttpRequest&) {
    return test_support::HttpResponse{302, {{"Location", server.url()}}, ""};
  });
  test_support::HttpServer temporary([&](const test_support::HttpRequest&) {
    return test_support::HttpResponse{307, {{"Location", server.url()}}, ""};
  });
  test_support::HttpServer web_page([](const test_support::HttpRequest&) {
    return test_support::HttpResponse{
        200, {{"Content-Type", "text/html"}}, "<html><body>Sign in</body></html>"};
  });

  // The address before the user name: the refusal in words, not as a code.
  fill_field("serverUrl", found.base_url());
  EXPECT_TRUE(
      said("Sync is not set up: fill in the server address and username, and save the password"));
  look("sync-0-not-set-up");
  fill_field("username", kUser);
  // Saved with the address the core refused alone.
  ASSERT_TRUE(spin_until(
      [] {
        const json config = call("sync_status")["ok"]["config"];
        return config["username"] == kUser && config["serverUrl"] != "";
      },
      20s));
  EXPECT_EQ(call("sync_set_password", {{"password", kPassword}}), (json{{"ok", nullptr}}));

  // Switched off, "Sync now" says so, the first time in this process too.
  forget_messages();
  click_button("Sync now");
  EXPECT_TRUE(said("Cloud sync is off: turn it on first")) << message_line();
  look("sync-1-switched-off");

  // 302: the connection test and the upload name the redirect.
  EXPECT_EQ(call("sync_set_enabled", {{"enabled", true}}), (json{{"ok", nullptr}}));
  forget_messages();
  click_button("Test connection");
  EXPECT_TRUE(said("The server answered with an error (HTTP 302)")) << message_line();
  forget_messages();
  click_button("Sync now");
  EXPECT_TRUE(said("The server answered with an error (HTTP 302)")) << message_line();
  EXPECT_TRUE(
      page_says("document.querySelector('.kit-sync-status')?.textContent"
                ".endsWith('failed: The server answered with an error (HTTP 302)')"))
      << status_line();
  look("sync-2-redirect-302");

  // 307 while the uploads are retried in the background: the status line
  // follows them, and the message of the earlier action goes.
  serve_from(temporary.base_url());
  EXPECT_EQ(call("sync_set_enabled", {{"enabled", true}}), (json{{"ok", nullptr}}));
  EXPECT_TRUE(
      page_says("document.querySelector('.kit-sync-status')?.textContent"
                ".endsWith('failed: The server answered with an error (HTTP 307)')",
                200s))
      << status_line();
  EXPECT_TRUE(page_says("!document.querySelector('.kit-sync-message')")) << message_line();
  EXPECT_GT(temporary.requests().size(), 0u);
  look("sync-3-redirect-307-retried");

  // 401 from the real server: a wrong password.
  serve_from(server.url());
  EXPECT_EQ(call("sync_set_password", {{"password", "not-the-password"}}), (json{{"ok", nullptr}}));
  forget_messages();
  click_button("Sync now");
  EXPECT_TRUE(said("The server refused the username or password")) << message_line();
  EXPECT_TRUE(
      page_says("document.querySelector('.kit-sync-status')?.textContent"
                ".endsWith('failed: The server refused the username or password')"))
      << status_line();
  look("sync-4-refused-401");

  // A server that answers, but not as WebDAV does.
  serve_from(web_page.base_url());
  forget_messages();
  click_button("Test connection");
  EXPECT_TRUE(said("The address does not answer as a WebDAV server (HTTP 200)")) << message_line();
  look("sync-5-not-webdav");

  // Mended: the uploads go up, the view says when, the history lists them.
  serve_from(server.url());
  EXPECT_EQ(call("sync_set_password", {{"password", kPassword}}), (json{{"ok", nullptr}}));
  forget_messages();
  click_button("Test connection");
  EXPECT_TRUE(said("Connection OK")) << message_line();
  click_button("Sync now");
  EXPECT_TRUE(
      page_says("document.querySelector('.kit-sync-status')?.textContent"
                ".includes(' · Last sync: ')"))
      << status_line();
  EXPECT_TRUE(page_says("document.querySelector('.kit-sync-history-list li')"))
      << in_page("return document.querySelector('.kit-sync-history')?.textContent ?? '';");
  const json listed = in_page(
      "return [...document.querySelectorAll('.kit-sync-history-path')].map((e) => "
      "e.textContent);");
  ASSERT_TRUE(listed.is_array() && !listed.empty()) << listed;
  for (const auto& path : listed)
    EXPECT_TRUE(std::filesystem::exists(server.root() / path.get<std::string>())) << path;
  look("sync-6-recovered");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tavrin_test::run_tests_in_application(g_app, platform::secret::make_libsecret_store());
}
