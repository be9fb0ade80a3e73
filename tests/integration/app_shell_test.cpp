// The GTK shell in this process, in a private X session: the embedded pages in
// the real web view, the page bridge both ways, the picture scheme and the
// navigation rules. The tests run inside the shell's setup step, with the
// event loop turning while each one waits for the page.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "platform/gtk/shell.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/signing_keys.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using nlohmann::json;
platform::App* g_app = nullptr;
std::atomic<int> g_close_requests{0};

// The update server of this process: a manifest that offers 99.0.0 and its
// signed file, which the updater installs over a copy of a program. Until the
// updater test opens the offer there is no manifest: the main page's own
// scheduled check fails, however early it runs, and a failed check leaves the
// shell's offer as it was.
struct UpdateFixture {
  std::atomic<bool> offering{false};
  test_support::SigningKeys keys;
  test_support::TempDir dir;
  std::filesystem::path target = dir.path() / "tavrin_app";
  std::string file = std::string(300000, 'u');
  test_support::HttpServer server{[this](const test_support::HttpRequest& r) {
    if (r.target == "/updates/tavrin/latest.json" && offering)
      return test_support::HttpResponse{200, {}, manifest()};
    if (r.target == "/files/tavrin_app") return test_support::HttpResponse{200, {}, file};
    return test_support::HttpResponse{404, {}, ""};
  }};
  std::string manifest() const {
    return json{{"version", "99.0.0"},
                {"notes", "Faster."},
                {"pub_date", "2026-12-01"},
                {"platforms",
                 {{platform::updater::platform_key(),
                   {{"url", server.base_url() + "files/tavrin_app"},
                    {"signature", keys.sign(file)},
                    {"size", file.size()}}}}}}
        .dump();
  }
};
UpdateFixture* g_update = nullptr;

// The web process writes console messages to standard output; a thread keeps
// a copy of everything written there while passing it on.
class StdoutTap {
 public:
  void start() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    real_ = ::dup(1);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    reader_ = std::thread([this, in = fds[0]] {
      char buf[4096];
      for (ssize_t n; (n = ::read(in, buf, sizeof buf)) > 0;) {
        (void)!::write(real_, buf, static_cast<size_t>(n));
        std::lock_guard lock(mutex_);
        text_.append(buf, static_cast<size_t>(n));
      }
    });
    reader_.detach();
  }
  std::string text() {
    std::fflush(stdout);
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  int real_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::string text_;
};
StdoutTap g_stdout;

// Turns the event loop until `done` or `limit` has passed; the default allows
// for a busy machine.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The result of an async function body run in the page of `label`.
std::expected<json, std::string> js(const std::string& label, const std::string& body,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  // A test run alone, or first, must not reach the page before it has loaded.
  if (g_app->get_window(label) &&
      !spin_until([&] { return platform::gtk::page_loaded(*g_app, label); },
                  std::chrono::seconds(60)))
    return std::unexpected(std::string("the page did not load"));
  std::optional<std::expected<json, std::string>> result;
  platform::gtk::evaluate(*g_app, label, body, [&](auto r) { result = std::move(r); });
  if (!spin_until([&] { return result.has_value(); }, limit))
    return std::unexpected(std::string("timed out"));
  return *result;
}

// What the native bridge answers for one raw message, as the page receives it.
json post(const std::string& label, const std::string& message) {
  auto r = js(label, "return JSON.parse(await window.webkit.messageHandlers.tavrin.postMessage(" +
                         message + "));");
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or(json("script failed"));
}

// Texts whose JSON form needs care: every control character, '"' and '\\',
// U+007F, U+2028 and U+2029 (line ends in older script syntax), text beyond
// ASCII, bytes that are not UTF-8, and a megabyte list as a history gives.
nlohmann::ordered_json awkward_texts() {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls += c;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < 5000; ++i)
    list.push_back(
        {{"id", i},
         {"preview", "剪贴板 entry " + std::to_string(i) + " \n" + std::string(200, 'x')}});
  return {{"controls", controls + "\"\\\x7F"},
          {"separators", "a\u2028b\u2029c"},
          {"beyond_ascii", "é 中文 😀"},
          {"not_utf8",
           "ok\xFF\xC0\xAF"
           "end\xE4\xB8"},
          {"list", list}};
}

// Commands of the test's own dispatcher.
bool dispatch(platform::App&, platform::Invocation& call) {
  if (call.cmd == "awkward") {
    call.responder.resolve(awkward_texts());
    return true;
  }
  if (call.cmd == "sized") {
    const auto bytes = call.args.value("bytes", std::size_t{0});
    call.responder.resolve(std::string(bytes, 's'));
    return true;
  }
  if (call.cmd == "echo") {
    call.responder.resolve({{"window", call.window->label()}, {"args", call.args}});
    return true;
  }
  if (call.cmd == "fail") {
    call.responder.reject({{"code", "test.failed"}, {"detail", "失败"}});
    return true;
  }
  if (call.cmd == "later") {
    std::thread([r = call.responder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      r.resolve("late");
    }).detach();
    return true;
  }
  // Handled, but the answer is dropped.
  // A dispatcher that throws: the shell's command thread must survive it.
  if (call.cmd == "throws") throw std::runtime_error("dispatcher blew up");
  return call.cmd == "forgotten";
}

TEST(Pages, EveryConfiguredPageLoadsWithItsTitleAndContent) {
  const std::pair<const char*, const char*> pages[] = {
      {"main", "Tavrin"}, {"quick-list", "Quick List"}, {"seq-bar", "Sequential Paste"}};
  for (auto [label, title] : pages) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(spin_until([&] { return platform::gtk::page_loaded(*g_app, label); }));
    std::expected<json, std::string> r;
    spin_until([&] {
      r = js(label,
             "return {title: document.title, url: location.href, state: document.readyState,"
             " bridge: typeof window.__tavrinEmit,"
             " content: document.querySelector('#app > *')?.className ?? null};");
      return !r || !(*r)["content"].is_null();
    });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["title"], title);
    EXPECT_TRUE((*r)["url"].get<std::string>().starts_with("tavrin://localhost/"));
    EXPECT_FALSE((*r)["content"].is_null()) << "the page script did not render";
  }
  const auto console = g_stdout.text();
  EXPECT_EQ(console.find("CONSOLE"), std::string::npos) << console;
}

// The pages idle behind hidden windows only while the web engine tells them so:
// their polls rest on document.hidden, and the engine slows the timers of a
// page it holds hidden.
TEST(Pages, AreHiddenWhileTheirWindowIsAndVisibleWhileShown) {
  for (const char* label : {"main", "quick-list", "seq-bar"}) {
    SCOPED_TRACE(label);
    auto window = g_app->get_window(label);
    ASSERT_TRUE(window);
    ASSERT_TRUE(spin_until([&] { return platform::gtk::page_loaded(*g_app, label); }));
    const auto state_is = [&](const char* wanted) {
      return spin_until([&] {
        auto r = js(label, "return document.visibilityState;");
        return r && *r == wanted;
      });
    };
    EXPECT_TRUE(state_is("hidden")) << "before the first show";
    ASSERT_TRUE(window->show().has_value());
    EXPECT_TRUE(state_is("visible"));
    ASSERT_TRUE(window->hide().has_value());
    EXPECT_TRUE(state_is("hidden")) << "after a hide";
  }
}

TEST(Pages, UnknownPagePathAndForeignHostAreNotServed) {
  auto r = js("main",
              "const get = async (u) => { try { return (await fetch(u)).status; }"
              " catch { return 'refused'; } };"
              "return [await get('/no-such-page.html'), await get('tavrin://elsewhere/index.html'),"
              " await get('/index.html')];");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)[0], "refused");
  EXPECT_EQ((*r)[1], "refused");
  EXPECT_EQ((*r)[2], 200);
}

TEST(Pages, ScriptFromTextIsBlockedByThePagePolicy) {
  auto r = js("main", "try { return String(eval('1 + 1')); } catch (e) { return 'blocked'; }");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "blocked");
}

TEST(Bridge, UnknownNamesAnswerCommandNotFound) {
  for (const char* name : {"get_clip", "Echo", "echo ", "shell:no_such", ""}) {
    SCOPED_TRACE(name);
    const json reply = post("main", json{{"cmd", name}, {"args", json::object()}}.dump());
    EXPECT_EQ(reply, (json{{"err", std::string("Command ") + name + " not found"}}));
  }
}

TEST(Bridge, HandsTheCallWithArgumentsAndSendingWindowToTheDispatcher) {
  const json args = {{"limit", 5}, {"text", "a\"b'\\c 中文 </script>"}};
  EXPECT_EQ(post("quick-list", json{{"cmd", "echo"}, {"args", args}}.dump()),
            (json{{"ok", {{"window", "quick-list"}, {"args", args}}}}));
  // Arguments left out arrive as an empty object.
  EXPECT_EQ(post("main", R"({"cmd":"echo"})"),
            (json{{"ok", {{"window", "main"}, {"args", json::object()}}}}));
}

TEST(Bridge, AnswersErrorsLateAnswersAndMissingAnswers) {
  EXPECT_EQ(post("main", R"({"cmd":"fail","args":{}})"),
            (json{{"err", {{"code", "test.failed"}, {"detail", "失败"}}}}));
  EXPECT_EQ(post("main", R"({"cmd":"later","args":{}})"), (json{{"ok", "late"}}));
  EXPECT_EQ(post("main", R"({"cmd":"forgotten","args":{}})"), (json{{"err", "no answer"}}));
  // Every command thread meets a throwing call once; all of them still answer afterwards.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(post("main", R"({"cmd":"throws","args":{}})"), (json{{"err", "no answer"}}));
  EXPECT_EQ(post("main", R"({"cmd":"later","args":{}})"), (json{{"ok", "late"}}));
  EXPECT_EQ(post("main", R"("just text")"),
            (json{{"err", "invalid page call: expected {cmd, args}"}}));
}

TEST(Bridge, AnswerTextsReachThePageUnchanged) {
  json expected = awkward_texts();
  // What is not UTF-8 arrives replaced, one U+FFFD for each ill-formed part.
  expected["not_utf8"] = "ok\uFFFD\uFFFD\uFFFDend\uFFFD";
  const json reply = post("main", R"({"cmd":"awkward","args":{}})");
  ASSERT_TRUE(reply.contains("ok")) << reply.dump().substr(0, 200);
  EXPECT_EQ(reply["ok"], expected);
}

// A megabyte answer and small ones take different roads back to the page;
// each arrives whole, also right after another.
TEST(Bridge, LargeAndSmallAnswersInARowArriveWhole) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const json large = post("main", R"({"cmd":"awkward","args":{}})");
    ASSERT_TRUE(large.contains("ok")) << large.dump().substr(0, 200);
    EXPECT_EQ(large["ok"]["list"], json(awkward_texts()["list"]));
    EXPECT_EQ(post("main", R"({"cmd":"echo"})"),
              (json{{"ok", {{"window", "main"}, {"args", json::object()}}}}));
  }
}

TEST(Bridge, ShellCommandsStayInTheShell) {
  EXPECT_EQ(post("main", R"({"cmd":"shell:app_version"})"), (json{{"ok", TAVRIN_VERSION_TEXT}}));
  EXPECT_EQ(post("main", R"({"cmd":"shell:scale_factor"})"), (json{{"ok", 1.0}}));
  EXPECT_EQ(
      post("main", R"({"cmd":"shell:open_url","args":{"url":"file:///etc/passwd"}})"),
      (json{{"err", "refused to open file:///etc/passwd: only http, https and mailto links"}}));
}

// The opener starts the system's xdg-open by its full path, never a program of
// the same name that comes first in PATH.
TEST(Opener, StartsTheSystemOpenerWhateverPathSays) {
  const auto dir = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "opener";
  std::filesystem::create_directories(dir);
  const auto script = [&](const char* name, const char* mark) {
    const auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\necho " << mark << " >>" << (dir / "marks").string() << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  script("xdg-open", "impostor");
  // The session's own default browser, as the system opener looks it up.
  const std::string browser = script("browser", "browser");
  const std::filesystem::path apps =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
  std::filesystem::create_directories(apps);
  std::ofstream(apps / "tavrin-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser << " %u\n";
  std::ofstream(std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=tavrin-test-browser.desktop\n";
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  ASSERT_NE(g_app->opener(), nullptr);
  const auto opened = g_app->opener()->open_url("https://example.invalid/page");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // The opener runs on its own; its mark shows that it ran (and which one did).
  std::string marks;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (marks.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(dir / "marks");
    std::getline(in, marks);
  }
  EXPECT_EQ(marks, "browser");
}

TEST(Bridge, WindowCommandsActOnTheSendingWindow) {
  auto quick = g_app->get_window("quick-list");
  auto main = g_app->get_window("main");
  ASSERT_TRUE(quick && main);
  ASSERT_TRUE(quick->show().has_value());
  ASSERT_TRUE(main->show().has_value());
  EXPECT_EQ(post("quick-list", R"({"cmd":"shell:window_hide"})"), (json{{"ok", nullptr}}));
  EXPECT_EQ(quick->is_visible(), false);
  EXPECT_EQ(main->is_visible(), true);
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_set_size","args":{"width":"wide"}})"),
            (json{{"err", "shell:window_set_size needs width and height"}}));
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_set_size","args":{"width":0,"height":10}})"),
            (json{{"err", "invalid window size 0x10"}}));
  ASSERT_TRUE(main->hide().has_value());
}

TEST(Bridge, CloseRequestOfAPageGoesThroughTheWindowEventHandler) {
  auto main = g_app->get_window("main");
  ASSERT_TRUE(main && main->show().has_value());
  g_close_requests = 0;
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_close"})"), (json{{"ok", nullptr}}));
  ASSERT_TRUE(spin_until([&] { return g_close_requests.load() == 1; }));
  EXPECT_EQ(main->is_visible(), false);
  // Kept, not destroyed: the page still answers.
  EXPECT_EQ(post("main", R"({"cmd":"shell:app_version"})"), (json{{"ok", TAVRIN_VERSION_TEXT}}));
}

TEST(Bridge, MaximizedQueryFollowsTheToggle) {
  auto main = g_app->get_window("main");
  ASSERT_TRUE(main && main->show().has_value());
  auto maximized = [] { return post("main", R"({"cmd":"shell:window_is_maximized"})"); };
  const json no{{"ok", false}}, yes{{"ok", true}};
  ASSERT_TRUE(spin_until([&] { return maximized() == no; }));
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_toggle_maximize"})"), (json{{"ok", nullptr}}));
  EXPECT_TRUE(spin_until([&] { return maximized() == yes; }));
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_toggle_maximize"})"), (json{{"ok", nullptr}}));
  EXPECT_TRUE(spin_until([&] { return maximized() == no; }));
  ASSERT_TRUE(main->hide().has_value());
}

TEST(Bridge, ResizeNeedsAKnownEdge) {
  for (const char* args : {R"({})", R"({"edge":"up"})", R"({"edge":3})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(
        post("main", std::string(R"({"cmd":"shell:window_start_resize","args":)") + args + "}"),
        (json{{"err", "shell:window_start_resize needs an edge"}}));
  }
  EXPECT_EQ(post("main", R"({"cmd":"shell:window_start_resize","args":{"edge":"se"}})"),
            (json{{"ok", nullptr}}));
}

TEST(Events, ReachThePageListenersWithTheirPayload) {
  ASSERT_TRUE(js("seq-bar",
                 "window.__seen = []; const deliver = window.__tavrinEmit;"
                 " window.__tavrinEmit = (e, p) => { window.__seen.push([e, JSON.parse(p)]);"
                 " deliver(e, p); }; return true;")
                  .has_value());
  const json payload = {{"index", 1}, {"total", 3}, {"hotkey", "Ctrl+Alt+V"}, {"x", "\"</script>"}};
  ASSERT_TRUE(g_app->emit_to("seq-bar", "seq-progress", payload).has_value());
  ASSERT_TRUE(g_app->emit("open-settings", nullptr).has_value());
  json seen;
  ASSERT_TRUE(spin_until([&] {
    seen = js("seq-bar", "return window.__seen;").value_or(json());
    return seen.is_array() && seen.size() >= 2;
  }));
  EXPECT_EQ(seen, json::array({json::array({"seq-progress", payload}),
                               json::array({"open-settings", nullptr})}));
  EXPECT_FALSE(g_app->emit_to("no-such-window", "x", 1).has_value());
}

TEST(Updater, ChecksDownloadsWithProgressEventsAndInstalls) {
  // The page's own bridge script must have run before the test listens in.
  ASSERT_TRUE(spin_until([] { return platform::gtk::page_loaded(*g_app, "main"); }));
  EXPECT_EQ(post("main", R"({"cmd":"shell:updater_download_and_install"})"),
            (json{{"err", "no update has been offered"}}));
  g_update->offering = true;
  EXPECT_EQ(post("main", R"({"cmd":"shell:updater_check"})"),
            (json{{"ok", {{"version", "99.0.0"}, {"notes", "Faster."}, {"date", "2026-12-01"}}}}));

  ASSERT_TRUE(js("main",
                 "window.__updates = []; const deliver = window.__tavrinEmit;"
                 " window.__tavrinEmit = (e, p) => { if (e === 'update-download')"
                 " window.__updates.push(JSON.parse(p)); deliver(e, p); }; return true;")
                  .has_value());
  EXPECT_EQ(post("main", R"({"cmd":"shell:updater_download_and_install"})"),
            (json{{"ok", nullptr}}));
  json events;
  ASSERT_TRUE(spin_until([&] {
    events = js("main", "return window.__updates;").value_or(json());
    return events.is_array() && !events.empty() && events.back().value("event", "") == "Finished";
  }));
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", 300000}}}}));
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, 300000u);
  std::ifstream installed(g_update->target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(installed), {}), g_update->file);
}

TEST(Bridge, TellsTheAboutAddressesOfTheBuild) {
  EXPECT_EQ(post("main", R"({"cmd":"shell:about_links"})"),
            (json{{"ok",
                   {{"terms", "https://terms.example"},
                    {"privacy", ""},
                    {"supportEmail", "help@example.org"}}}}));
}

TEST(Navigation, LeavingThePageSchemeIsRefused) {
  ASSERT_TRUE(js("quick-list", "location.href = 'file:///etc/passwd'; return true;").has_value());
  // Give a navigation, if one started, the time to go through.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  spin_until([&] { return std::chrono::steady_clock::now() > until; });
  auto r = js("quick-list", "return location.href;");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "tavrin://localhost/quick-list.html");
}

TEST(Autostart, EnablesQueriesAndDisablesTheXdgEntry) {
  auto* autostart = g_app->autostart();
  ASSERT_NE(autostart, nullptr);
  const auto entry =
      std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "tavrin.desktop";
  ASSERT_TRUE(autostart->disable().has_value());
  EXPECT_EQ(autostart->is_enabled(), false);

  ASSERT_TRUE(autostart->enable().has_value());
  EXPECT_EQ(autostart->is_enabled(), true);
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.str().find("\nExec=" + self + "\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);

  // A desktop that hid the entry has switched it off.
  std::ofstream(entry, std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(autostart->is_enabled(), false);

  ASSERT_TRUE(autostart->disable().has_value());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(autostart->is_enabled(), false);
  EXPECT_TRUE(autostart->disable().has_value()) << "disabling twice is no failure";
}

// A package upgrade renames a new file over the running program; the entry must
// still start the program's path, not the old file that /proc/self/exe names
// from then on. The file put in its place here has the same bytes and time.
TEST(Autostart, NamesTheProgramsPathAfterItsFileWasReplaced) {
  auto* autostart = g_app->autostart();
  ASSERT_NE(autostart, nullptr);
  namespace fs = std::filesystem;
  const auto self = fs::read_symlink("/proc/self/exe");
  const auto replacement = self.string() + ".upgrade";
  ASSERT_TRUE(fs::copy_file(self, replacement, fs::copy_options::overwrite_existing));
  fs::permissions(replacement, fs::status(self).permissions());
  fs::last_write_time(replacement, fs::last_write_time(self));
  fs::rename(replacement, self);
  ASSERT_TRUE(fs::read_symlink("/proc/self/exe").string().ends_with(" (deleted)"));

  ASSERT_TRUE(autostart->enable().has_value());
  const auto entry = fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "tavrin.desktop";
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\nExec=" + self.string() + "\n"), std::string::npos) << text.str();
  EXPECT_TRUE(autostart->disable().has_value());
}

class Pictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto dir = g_app->app_data_dir();
    ASSERT_TRUE(dir.has_value());
    data = *dir;
    std::filesystem::create_directories(data / "images" / "a b");
    // A 1 x 1 PNG.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
        0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::filesystem::create_directories(data / "logs");
    for (auto name : {"images/1.png", "images/a b/2.png", "notes.txt", "logs/x.png", "root.png"}) {
      std::ofstream(data / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(png), sizeof png);
    }
    std::ofstream("/tmp/tavrin-outside.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png), sizeof png);
    std::filesystem::remove(data / "images" / "link.png");
    std::filesystem::create_symlink("/tmp/tavrin-outside.png", data / "images" / "link.png");
    std::filesystem::create_directories(data / "images" / "dir.png");
    std::filesystem::remove(data / "images" / "hard.png");
    std::filesystem::create_hard_link(data / "root.png", data / "images" / "hard.png");
    std::filesystem::remove(data / "images" / "inside.png");
    std::filesystem::create_symlink(data / "images" / "1.png", data / "images" / "inside.png");
  }

  // Whether an <img> of `url` loads in the main page.
  static bool loads(const std::string& url) {
    auto r = js("main",
                "return await new Promise((done) => { const i = new Image();"
                " i.onload = () => done(i.naturalWidth === 1); i.onerror = () => done(false);"
                " i.src = " +
                    json(url).dump() + "; });");
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(false) == true;
  }

  static inline std::filesystem::path data;
};

TEST_F(Pictures, ServesStoredPicturesOnly) {
  const std::string base = "tavrin-file://localhost" + data.string();
  EXPECT_TRUE(loads(base + "/images/1.png"));
  EXPECT_TRUE(loads(base + "/images/inside.png")) << "a link to a stored picture";
  EXPECT_FALSE(loads(base + "/images/a%20b/2.png")) << "not directly in images/";
  EXPECT_FALSE(loads(base + "/logs/x.png")) << "another folder of the data directory";
  EXPECT_FALSE(loads(base + "/root.png")) << "the data directory itself";
  EXPECT_FALSE(loads(base + "/images/hard.png")) << "a second name of another file";
  EXPECT_FALSE(loads(base + "/images/missing.png"));
  EXPECT_FALSE(loads(base + "/notes.txt")) << "not an image type";
  EXPECT_FALSE(loads(base + "/images/dir.png")) << "not a regular file";
  EXPECT_FALSE(loads(base + "/images/link.png")) << "leads outside";
  EXPECT_FALSE(loads("tavrin-file://localhost/tmp/tavrin-outside.png"));
  EXPECT_FALSE(loads(base + "/images/..%2F..%2F..%2Ftmp/tavrin-outside.png"));
  EXPECT_FALSE(loads(base + "/images/%2e%2e/%2e%2e/%2e%2e/tmp/tavrin-outside.png"));
  EXPECT_FALSE(loads("tavrin-file://elsewhere" + data.string() + "/images/1.png"));
}

// Answers of the sizes a long history gives, one after another while the page
// waits for each, as the main page's list loads are: every one arrives whole
// and the web engine's heap stays sound.
TEST(LargeAnswers, InARowLeaveTheEngineSound) {
  for (const std::size_t bytes : {100'000, 300'000, 3'000'000, 30'000'000}) {
    SCOPED_TRACE(bytes);
    const auto whole = js("main",
                          fmt::format(R"(
      let whole = 0;
      for (let i = 0; i < 50; ++i) {{
        const reply = await window.webkit.messageHandlers.tavrin.postMessage(
            {{cmd: 'sized', args: {{bytes: {0}}}}});
        const text = JSON.parse(reply).ok;
        if (text.length === {0} && text[0] === 's' && text[{0} - 1] === 's') whole += 1;
      }}
      return whole;)",
                                      bytes),
                          std::chrono::minutes(5));
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(*whole, 50);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  g_stdout.start();
  UpdateFixture update;
  g_update = &update;
  std::filesystem::copy_file("/bin/true", update.target);
  auto options = platform::gtk::builtin_options();
  options.update_source = {update.server.base_url(), update.keys.public_base64(), false};
  options.update_target = update.target;
  options.terms_url = "https://terms.example";
  options.privacy_url = "";
  options.support_email = "help@example.org";
  auto shell = platform::gtk::make_shell(options);
  shell->add_autostart();
  shell->add_dialogs();
  shell->add_opener();
  shell->add_updater();
  shell->set_dispatcher(dispatch);
  // As the application does: a close request keeps the window and hides it.
  shell->set_window_event_handler(
      [](platform::App&, platform::Window& window, platform::WindowEvent& event) {
        if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
        event.prevent_close();
        ++g_close_requests;
        (void)window.hide();
      });
  int status = 1;
  shell->set_setup([&](platform::App& app) -> std::expected<void, std::string> {
    g_app = &app;
    status = RUN_ALL_TESTS();
    platform::gtk::quit(app);
    return {};
  });
  auto ran = shell->run();
  if (!ran) {
    std::fprintf(stderr, "shell failed: %s\n", ran.error().c_str());
    return 1;
  }
  return status;
}
