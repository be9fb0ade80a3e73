// The GTK shell in a private X session: the embedded pages load in the real web
// view, follow their windows' visibility, keep to their scheme and policy, get
// the shell's events, and show stored pictures only. Events run after the
// loading cases, on pages that have rendered.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/integration/app_shell_support.hpp"

namespace app_shell_test {
namespace {

// Runs JavaScript in the real pages through js() and checks what they report: that each configured
// page loads over the tavrin scheme and renders, tracks its window's visibility, is kept to its
// own pages and script policy, receives shell events, and loads pictures only from the images
// folder of the data directory. Loads, visibility changes and events all arrive asynchronously, so
// each check waits with spin_until. The Pictures fixture builds its files, folders and links once
// for the suite, and loads() tries each address through an image in the main page.
TEST(Pages, EveryConfiguredPageLoadsWithItsTitleAndContent) {
  // Each window label is paired with the document title its page must carry.
  const std::pair<const char*, const char*> pages[] = {
      {"main", "Tavrin"}, {"quick-list", "Quick List"}, {"seq-bar", "Sequential Paste"}};
  for (auto [label, title] : pages) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(spin_until([&] { return platform::gtk::page_loaded(*g_app, label); }));
    std::expected<json, std::string> r;
    // Polls until the page script has put an element under #app; a failed js call also ends the
    // wait so its error is reported below.
    spin_until([&] {
      r = js(label,
             "return {title: document.title, url: location.href, state: document.readyState,"
             " bridge: typeof window.__tavrinEmit,"
             " content: document.querySelector('#app > *')?.className ?? null};");
      return !r || !(*r)["content"].is_null();
    });
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ((*r)["title"], title);
    // Pages are served from the tavrin scheme on host localhost.
    EXPECT_TRUE((*r)["url"].get<std::string>().starts_with("tavrin://localhost/"));
    EXPECT_FALSE((*r)["content"].is_null()) << "the page script did not render";
  }
  // Any CONSOLE line in the captured output means a page logged a message during loading, which
  // fails the test.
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
    // Polls the page until visibilityState equals the wanted text, since the engine updates it
    // asynchronously.
    const auto state_is = [&](const char* wanted) {
      return spin_until([&] {
        auto r = js(label, "return document.visibilityState;");
        return r && *r == wanted;
      });
    };
    // Before its window is ever shown, each page must already report hidden.
    EXPECT_TRUE(state_is("hidden")) << "before the first show";
    ASSERT_TRUE(window->show().has_value());
    EXPECT_TRUE(state_is("visible"));
    ASSERT_TRUE(window->hide().has_value());
    EXPECT_TRUE(state_is("hidden")) << "after a hide";
  }
}

TEST(Pages, UnknownPagePathAndForeignHostAreNotServed) {
  // A refused fetch throws, recorded as refused, while a served page yields its HTTP status.
  auto r = js("main",
              "const get = async (u) => { try { return (await fetch(u)).status; }"
              " catch { return 'refused'; } };"
              "return [await get('/no-such-page.html'), await get('tavrin://elsewhere/index.html'),"
              " await get('/index.html')];");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)[0], "refused");
  EXPECT_EQ((*r)[1], "refused");
  // A known page fetched by path gives 200, showing that the refusals above come from the path and
  // host, not from fetch itself.
  EXPECT_EQ((*r)[2], 200);
}

TEST(Pages, ScriptFromTextIsBlockedByThePagePolicy) {
  // eval is refused under the page policy and throws, which the catch turns into blocked.
  auto r = js("main", "try { return String(eval('1 + 1')); } catch (e) { return 'blocked'; }");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "blocked");
}

TEST(Events, ReachThePageListenersWithTheirPayload) {
  // Wraps the page's event entry point so each delivered event and its parsed payload is recorded,
  // while still passing it on to the page.
  ASSERT_TRUE(js("seq-bar",
                 "window.__seen = []; const deliver = window.__tavrinEmit;"
                 " window.__tavrinEmit = (e, p) => { window.__seen.push([e, JSON.parse(p)]);"
                 " deliver(e, p); }; return true;")
                  .has_value());
  // The quote and closing script tag check that the payload reaches the page as data, not markup.
  const json payload = {{"index", 1}, {"total", 3}, {"hotkey", "Ctrl+Alt+V"}, {"x", "\"</script>"}};
  // emit_to reaches one window and emit reaches all of them, so seq-bar records both events in
  // this order.
  ASSERT_TRUE(g_app->emit_to("seq-bar", "seq-progress", payload).has_value());
  ASSERT_TRUE(g_app->emit("open-settings", nullptr).has_value());
  json seen;
  ASSERT_TRUE(spin_until([&] {
    seen = js("seq-bar", "return window.__seen;").value_or(json());
    return seen.is_array() && seen.size() >= 2;
  }));
  EXPECT_EQ(seen, json::array({json::array({"seq-progress", payload}),
                               json::array({"open-settings", nullptr})}));
  // An unknown window label is an error.
  EXPECT_FALSE(g_app->emit_to("no-such-window", "x", 1).has_value());
}

TEST(Navigation, LeavingThePageSchemeIsRefused) {
  // The script only asks for the navigation; the refusal is checked after a short wait.
  ASSERT_TRUE(js("quick-list", "location.href = 'file:///etc/passwd'; return true;").has_value());
  // Give a navigation, if one started, the time to go through.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  // The condition looks only at the clock, so this just waits about 300ms and its result is
  // ignored.
  spin_until([&] { return std::chrono::steady_clock::now() > until; });
  auto r = js("quick-list", "return location.href;");
  ASSERT_TRUE(r.has_value()) << r.error();
  // The page must still be at its own address.
  EXPECT_EQ(*r, "tavrin://localhost/quick-list.html");
}

class Pictures : public ::testing::Test {
 protected:
  // Built once for the whole suite under the app's data directory, so every test sees the same
  // files.
  static void SetUpTestSuite() {
    auto dir = g_app->app_data_dir();
    ASSERT_TRUE(dir.has_value());
    data = *dir;
    // The folder name with a space checks percent-encoded paths and a picture not directly in
    // images.
    std::filesystem::create_directories(data / "images" / "a b");
    // A 1 x 1 PNG.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
        0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    std::filesystem::create_directories(data / "logs");
    // The same picture bytes go under each name, so only a file's place and name decide whether it
    // loads; notes.txt holds picture bytes but has a text name.
    for (auto name : {"images/1.png", "images/a b/2.png", "notes.txt", "logs/x.png", "root.png"}) {
      std::ofstream(data / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(png), sizeof png);
    }
    // A picture outside the data directory, the target of the escaping link and of the traversal
    // attempts.
    std::ofstream("/tmp/tavrin-outside.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png), sizeof png);
    // Earlier links are removed first because create_symlink and create_hard_link fail when the
    // name already exists.
    std::filesystem::remove(data / "images" / "link.png");
    std::filesystem::create_symlink("/tmp/tavrin-outside.png", data / "images" / "link.png");
    // A folder with a picture name, to check that only regular files are served.
    std::filesystem::create_directories(data / "images" / "dir.png");
    std::filesystem::remove(data / "images" / "hard.png");
    // hard.png is a second name for root.png, which lies outside images.
    std::filesystem::create_hard_link(data / "root.png", data / "images" / "hard.png");
    std::filesystem::remove(data / "images" / "inside.png");
    // inside.png links to a picture within images, a case that must load.
    std::filesystem::create_symlink(data / "images" / "1.png", data / "images" / "inside.png");
  }

  // Whether an <img> of `url` loads in the main page.
  static bool loads(const std::string& url) {
    // The promise settles on load or error; a load counts only when the picture's width is 1, the
    // width of the test picture.
    auto r = js("main",
                "return await new Promise((done) => { const i = new Image();"
                " i.onload = () => done(i.naturalWidth === 1); i.onerror = () => done(false);"
                " i.src = " +
                    json(url).dump() + "; });");
    EXPECT_TRUE(r.has_value()) << r.error();
    // A failed script counts as not loaded, after the expectation above has recorded its error.
    return r.value_or(false) == true;
  }

  static inline std::filesystem::path data;
};

TEST_F(Pictures, ServesStoredPicturesOnly) {
  // Addresses use the tavrin-file scheme with the absolute data path after the host.
  const std::string base = "tavrin-file://localhost" + data.string();
  EXPECT_TRUE(loads(base + "/images/1.png"));
  EXPECT_TRUE(loads(base + "/images/inside.png")) << "a link to a stored picture";
  // %20 decodes to the space of the a b folder; the file exists, so only its place keeps it out.
  EXPECT_FALSE(loads(base + "/images/a%20b/2.png")) << "not directly in images/";
  EXPECT_FALSE(loads(base + "/logs/x.png")) << "another folder of the data directory";
  EXPECT_FALSE(loads(base + "/root.png")) << "the data directory itself";
  EXPECT_FALSE(loads(base + "/images/hard.png")) << "a second name of another file";
  EXPECT_FALSE(loads(base + "/images/missing.png"));
  EXPECT_FALSE(loads(base + "/notes.txt")) << "not an image type";
  EXPECT_FALSE(loads(base + "/images/dir.png")) << "not a regular file";
  EXPECT_FALSE(loads(base + "/images/link.png")) << "leads outside";
  EXPECT_FALSE(loads("tavrin-file://localhost/tmp/tavrin-outside.png"));
  // Encoded slashes and encoded dots must not let a path climb out of images.
  EXPECT_FALSE(loads(base + "/images/..%2F..%2F..%2Ftmp/tavrin-outside.png"));
  EXPECT_FALSE(loads(base + "/images/%2e%2e/%2e%2e/%2e%2e/tmp/tavrin-outside.png"));
  // The same path under another host is refused.
  EXPECT_FALSE(loads("tavrin-file://elsewhere" + data.string() + "/images/1.png"));
}

}  // namespace
}  // namespace app_shell_test

int main(int argc, char** argv) {
  // The tests run through run_in_shell, as in the other shell groups.
  return app_shell_test::run_in_shell(argc, argv);
}
