// The page of `main` inside the real application, in a private X session:
// xdotool is the user's hands (clicks and keys as X events), and what the
// page shows is read from the page itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/secret/libsecret_store.hpp"
#include "platform/services.hpp"
#include "src/db.hpp"
#include "src/model_key.hpp"
#include "tests/support/application_tests.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/page_calls.hpp"
#include "tests/support/receiver.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavrin_test::ChildProcess;
using tavrin_test::spin_until;

platform::App* g_app = nullptr;

std::filesystem::path data_dir() {
  return g_app->app_data_dir().value_or(std::filesystem::path());
}

std::string logs() {
  std::string all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(data_dir() / "logs", ec)) {
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

// The JSON value of `body`, run as an async function in the page of `main`.
json in_page(const std::string& body) {
  auto result = tavrin_test::run_in_page(*g_app, "main", body);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(json());
}

bool page_says(const std::string& expression, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (in_page("return !!(" + expression + ");") == json(true)) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Runs xdotool with the application's event loop turning, so the events it
// sends are handled while it runs.
bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto child = ChildProcess::spawn(args, ChildProcess::Stream::Null, ChildProcess::Stream::Null);
  if (!child) return false;
  std::optional<int> code;
  spin_until([&] { return (code = child->wait_exit(0ms)).has_value(); }, 10s);
  return code == 0;
}

std::int64_t add_clip(const std::string& text, std::optional<std::string> html = std::nullopt) {
  auto conn = db::open(data_dir());
  EXPECT_TRUE(conn.has_value());
  if (!conn) return -1;
  auto id =
      db::insert_clip(*conn, {.clip_type = html ? "rich" : "text",
                              .text = text,
                              .html = html ? std::optional<std::string_view>(*html) : std::nullopt,
                              .source_app = "Editor"});
  EXPECT_TRUE(id.has_value());
  return id.value_or(-1);
}

bool clip_exists(std::int64_t id) {
  auto conn = db::open(data_dir());
  if (!conn) return false;
  auto detail = db::fetch_clip_detail(*conn, id);
  return detail && detail->has_value();
}

// The X window of `main` as xdotool names it.
std::string main_xid() {
  auto child = ChildProcess::spawn({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"},
                                   ChildProcess::Stream::Null, ChildProcess::Stream::Pipe);
  if (!child) return {};
  std::optional<std::string> out;
  spin_until([&] { return (out = child->read_line(0ms)).has_value() || child->wait_exit(0ms); },
             20s);
  return out.value_or("");
}

// The colour (0xRRGGBB) of the screen at the point (x, y) of the window `xid`.
std::optional<unsigned long> pixel_at(const std::string& xid, int x, int y) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return std::nullopt;
  const ::Window root = DefaultRootWindow(dpy);
  int rx = 0, ry = 0;
  ::Window child = 0;
  std::optional<unsigned long> colour;
  if (XTranslateCoordinates(dpy, std::stoul(xid), root, x, y, &rx, &ry, &child)) {
    if (XImage* image = XGetImage(dpy, root, rx, ry, 1, 1, AllPlanes, ZPixmap)) {
      colour = XGetPixel(image, 0, 0) & 0xffffff;
      XDestroyImage(image);
    }
  }
  XCloseDisplay(dpy);
  return colour;
}

// The X window that has the keyboard, as xdotool names it.
std::string active_window() {
  auto child = ChildProcess::spawn({"xdotool", "getactivewindow"}, ChildProcess::Stream::Null,
                                   ChildProcess::Stream::Pipe);
  if (!child) return {};
  std::optional<std::string> out;
  spin_until([&] { return (out = child->read_line(0ms)).has_value() || child->wait_exit(0ms); },
             20s);
  return out.value_or("");
}

// Whether no client holds the keyboard: a grab of our own succeeds (and is
// let go at once). The application's passive hotkey grabs fire only then.
bool keyboard_free() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const bool free = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync,
                                  CurrentTime) == GrabSuccess;
  if (free) XUngrabKeyboard(dpy, CurrentTime);
  XCloseDisplay(dpy);
  return free;
}

class MainPage : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool loaded =
        spin_until([] { return platform::gtk::page_loaded(*g_app, "main"); }, 60s);
    ASSERT_TRUE(loaded) << "the page of `main` did not finish loading";
    main_ = g_app->get_window("main");
    ASSERT_TRUE(main_);
  }
  void TearDown() override {
    if (!main_) return;
    // The next case starts from the list, with no dialog and nothing typed.
    in_page(
        "document.querySelector('.tv-dialog .tv-btn')?.click();"
        "document.querySelector('.tv-settings-close')?.click(); return null;");
    (void)main_->hide();
    spin_until([&] { return main_->is_visible() == false; }, 20s);
  }

  // Shows `main` with the focus, its list loaded with the clip `id` in it.
  void show_with(std::int64_t id) {
    ASSERT_TRUE(main_->show());
    (void)main_->set_focus();
    ASSERT_TRUE(spin_until([&] { return !main_xid().empty(); }, 20s));
    xid_ = main_xid();
    ASSERT_TRUE(take_focus());
    // The poll or the focus gain loads the list.
    ASSERT_TRUE(
        page_says("document.querySelector('.tv-row[data-id=\"" + std::to_string(id) + "\"]')", 10s))
        << logs();
  }

  // The window manager may not take the first request while the window is
  // still being mapped: asked again until the page has the focus.
  bool take_focus() {
    return spin_until(
        [&] {
          (void)xdotool({"windowactivate", xid_});
          return page_says("document.hasFocus()", 1s);
        },
        20s);
  }

  // Shows `main` with its hotkey, as the user does (a press lost on a very
  // busy machine is pressed again), and waits until it has the keyboard,
  // without asking the page anything: the next key is the user's very next.
  void show_by_hotkey() {
    bool up = false;
    for (int press = 0; press < 3 && !up; ++press) {
      ASSERT_TRUE(spin_until(keyboard_free, 20s));
      ASSERT_TRUE(xdotool({"key", "ctrl+grave"}));
      up = spin_until([&] { return main_->is_visible() == true && !main_xid().empty(); }, 10s);
    }
    ASSERT_TRUE(up) << "the hotkey did not show the window";
    xid_ = main_xid();
    ASSERT_TRUE(spin_until([&] { return active_window() == xid_; }, 20s))
        << "the window did not get the keyboard";
  }

  void hide() {
    (void)main_->hide();
    ASSERT_TRUE(spin_until([&] { return main_->is_visible() == false; }, 20s));
  }

  // The middle of the element `selector`, in the window's coordinates.
  std::pair<int, int> middle_of(const std::string& selector) {
    return middle_of_element("document.querySelector(" + json(selector).dump() + ")");
  }
  // The middle of the element that the script `element` names.
  std::pair<int, int> middle_of_element(const std::string& element) {
    const json box = in_page("const r = (" + element +
                             ")?.getBoundingClientRect();"
                             "return r ? [Math.round(r.left + r.width / 2),"
                             " Math.round(r.top + r.height / 2)] : null;");
    if (!box.is_array() || box.size() != 2) {
      ADD_FAILURE() << "nothing drawn for " << element;
      return {0, 0};
    }
    return {box[0].get<int>(), box[1].get<int>()};
  }

  bool click(std::pair<int, int> at, const std::string& modifier = "") {
    std::vector<std::string> args{"mousemove", "--window", xid_, std::to_string(at.first),
                                  std::to_string(at.second)};
    if (!modifier.empty()) args.insert(args.end(), {"keydown", modifier});
    args.insert(args.end(), {"click", "1"});
    if (!modifier.empty()) args.insert(args.end(), {"keyup", modifier});
    return xdotool(args);
  }

  // Opens the settings view on the section titled `section`.
  void open_settings(const std::string& section) {
    in_page(
        "document.querySelector('.tv-gear')?.click();"
        "await new Promise((r) => setTimeout(r, 0));"
        "[...document.querySelectorAll('.tv-set-nav-item')]"
        "  .find((b) => b.textContent === " +
        json(section).dump() + ")?.click(); return null;");
    ASSERT_TRUE(page_says("document.querySelector('.tv-set-nav-item.is-on')?.textContent === " +
                          json(section).dump()));
  }

  // The middle of the row of clip `id`, in the window's coordinates.
  std::pair<int, int> row_point(std::int64_t id) {
    const json box =
        in_page("const r = document.querySelector('.tv-row[data-id=\"" + std::to_string(id) +
                "\"]').getBoundingClientRect();"
                "return [Math.round(r.left + r.width / 2), Math.round(r.top + 20)];");
    if (!box.is_array() || box.size() != 2) {
      ADD_FAILURE() << "no row for clip " << id << ": " << box;
      return {0, 0};
    }
    return {box[0].get<int>(), box[1].get<int>()};
  }

  std::shared_ptr<platform::Window> main_;
  std::string xid_;
};

// A click makes the clicked row the target of the very next key: Delete asks
// about that clip, Escape keeps it, Enter deletes it, and neither pastes.
TEST_F(MainPage, DeleteRightAfterAClickAsksAboutTheClickedClip) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(add_clip("delete me " + std::to_string(i)));
  show_with(ids.back());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto id = ids[ids.size() - 1 - i];
    const auto [x, y] = row_point(id);
    const bool confirm = i + 1 == ids.size();
    // The window comes up by its hotkey, and the user clicks at once.
    (void)main_->hide();
    ASSERT_TRUE(spin_until([&] { return main_->is_visible() == false; }, 20s));
    // A press of the hotkey can be lost on a very busy machine; the user
    // presses it again. The click follows as soon as the window is on the
    // screen, and the key right after it.
    bool up = false;
    for (int attempt = 0; attempt < 3 && !up; ++attempt) {
      ASSERT_TRUE(xdotool({"key", "ctrl+grave"}));
      up = spin_until([&] { return main_->is_visible() == true && !main_xid().empty(); }, 10s);
    }
    ASSERT_TRUE(up) << "try " << i;
    // On a busy machine the window can be mapped well before the window
    // manager has placed and focused it; a click before then lands beside it.
    ASSERT_TRUE(take_focus()) << "try " << i;
    ASSERT_TRUE(xdotool(
        {"mousemove", "--window", xid_, std::to_string(x), std::to_string(y), "click", "1"}));
    ASSERT_TRUE(xdotool({"key", "Delete"}));
    EXPECT_TRUE(page_says("document.querySelector('[role=dialog]')", 20s)) << "try " << i;
    ASSERT_TRUE(xdotool({"key", confirm ? "Return" : "Escape"}));
    EXPECT_TRUE(page_says("!document.querySelector('[role=dialog]')", 20s));
    if (confirm) {
      EXPECT_TRUE(spin_until([&] { return !clip_exists(id); }, 20s)) << "try " << i;
    } else {
      EXPECT_TRUE(clip_exists(id)) << "try " << i;
    }
    EXPECT_EQ(main_->is_visible(), true) << "the window hid: something was pasted, try " << i;
  }
}

// A rich entry shows its HTML in the detail panel's frame, where nothing
// runs and nothing loads: every way of starting a script or a request points
// at a loopback server that counts what reaches it, and a script that got to
// run would also clear the history through the bridge.
TEST_F(MainPage, ARichEntryIsShownAndNothingInItRunsOrLoads) {
  test_support::HttpServer server([](const test_support::HttpRequest&) {
    return test_support::HttpResponse{200, {{"Content-Type", "text/html"}}, "<p>loaded</p>"};
  });
  const std::string b = server.base_url();
  const std::string run = "fetch('" + b + "run');new Image().src='" + b +
                          "image';window.webkit.messageHandlers.tavrin.postMessage("
                          "{cmd:'clear_history',args:{}})";
  const std::string html =
      "<html><head><base href=\"" + b +
      "base/\"><meta http-equiv=\"refresh\" content=\"0;url=" + b +
      "refresh\"><link rel=\"stylesheet\" href=\"" + b + "link.css\"><style>@import url(\"" + b +
      "import.css\"); body { background: url(\"" + b +
      "background.png\"); margin: 0 }</style><script>" + run +
      "</script></head><body>"
      "<a id=\"js\" href=\"javascript:" +
      run +
      "\" style=\"display:block;position:fixed;left:0;top:0;width:120px;height:40px\">link</a>"
      "<div style=\"position:fixed;left:0;top:60px;width:200px;height:60px;background:#ff00ff\">"
      "</div><img src=\"" +
      b + "img.png\" onerror=\"" + run + "\"><svg onload=\"" + run +
      "\"></svg><input autofocus onfocus=\"" + run + "\"><iframe srcdoc=\"<script>" + run +
      "</script><img src='" + b + "nested.png'>\"></iframe><iframe src=\"" + b +
      "frame\"></iframe><object data=\"" + b + "object\"></object><embed src=\"" + b +
      "embed\"><video src=\"" + b + "video\" autoplay></video><audio src=\"" + b +
      "audio\" autoplay></audio><img src=\"relative.png\"></body></html>";
  const auto id = add_clip("rich entry", html);
  show_with(id);
  const auto [x, y] = row_point(id);
  ASSERT_TRUE(
      xdotool({"mousemove", "--window", xid_, std::to_string(x), std::to_string(y), "click", "1"}));
  ASSERT_TRUE(page_says("document.querySelector('iframe.tv-panel-html')"));
  const json frame = in_page(
      "const r = document.querySelector('iframe.tv-panel-html').getBoundingClientRect();"
      "return [Math.round(r.left), Math.round(r.top)];");
  const int fx = frame[0].get<int>(), fy = frame[1].get<int>();
  // The frame draws the entry: its block of colour shows on the screen.
  EXPECT_TRUE(spin_until([&] { return pixel_at(xid_, fx + 100, fy + 90) == 0xff00ffUL; }, 10s))
      << std::hex << pixel_at(xid_, fx + 100, fy + 90).value_or(0) << "\n"
      << logs();
  // A click on the javascript: link runs nothing either.
  ASSERT_TRUE(xdotool({"mousemove", "--window", xid_, std::to_string(fx + 30),
                       std::to_string(fy + 20), "click", "1"}));
  // One more round trip through the page, then everything the frame could
  // have started has had its turn.
  EXPECT_TRUE(page_says("document.querySelector('iframe.tv-panel-html')"));
  EXPECT_TRUE(clip_exists(id)) << "a script in the frame reached the bridge";
  std::string asked;
  for (const auto& r : server.requests()) asked += r.target + " ";
  EXPECT_EQ(server.connections(), 0u) << asked;
  EXPECT_EQ(logs().find("uri=about:srcdoc"), std::string::npos) << logs();
}

// While a hotkey is recorded, the application's own global hotkeys stand
// aside: Control+Alt+Q reaches the recorder instead of opening the quick list,
// and they are back however the recording ends.
TEST_F(MainPage, TheHotkeyRecorderGetsTheApplicationsOwnHotkeys) {
  auto quick_list = g_app->get_window("quick-list");
  ASSERT_TRUE(quick_list);
  show_with(add_clip("recording"));
  const auto record = [&] {
    in_page(
        "document.querySelector('.tv-gear')?.click();"
        "await new Promise((r) => setTimeout(r, 0));"
        "[...document.querySelectorAll('.tv-set-nav-item')]"
        "  .find((b) => b.textContent === 'Hotkeys')?.click();"
        "return null;");
    ASSERT_TRUE(page_says("document.querySelector('#set-evoke_hotkey')"));
    const json box = in_page(
        "const r = document.querySelector('#set-evoke_hotkey').getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
    // Losing the focus ends a recording, as it should: on a busy machine the
    // window manager can still be settling the focus of the window just
    // shown. The user then sees the recording end and clicks again.
    bool recording = false;
    for (int click = 0; click < 3 && !recording; ++click) {
      ASSERT_TRUE(take_focus());
      ASSERT_TRUE(xdotool({"mousemove", "--window", xid_, std::to_string(box[0].get<int>()),
                           std::to_string(box[1].get<int>()), "click", "1"}));
      recording = page_says("document.querySelector('.tv-set-hotkey.is-recording')", 5s);
    }
    ASSERT_TRUE(recording);
  };
  // The window lets the keyboard go on its own time (the page asks once the
  // recording ended; the server, once the window is unmapped): a key pressed
  // before that reaches the window, as it should.
  const auto quick_list_opens = [&] {
    if (!spin_until(keyboard_free, 20s)) return false;
    if (!xdotool({"key", "ctrl+alt+q"})) return false;
    const bool shown = spin_until([&] { return quick_list->is_visible() == true; }, 20s);
    (void)quick_list->hide();
    spin_until([&] { return quick_list->is_visible() == false; }, 20s);
    return shown;
  };

  record();
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+q"}));
  EXPECT_TRUE(page_says("!document.querySelector('.tv-set-hotkey.is-recording')"));
  // The recorder sent it; the core refuses the combination the quick list holds.
  EXPECT_TRUE(
      page_says("document.querySelector('.tv-toast')?.textContent.includes('evoke_hotkey')"))
      << in_page("return document.querySelector('.tv-toast')?.textContent ?? null;");
  EXPECT_EQ(quick_list->is_visible(), false) << "the quick list took the recorder's key";
  EXPECT_TRUE(quick_list_opens()) << "the hotkeys did not come back after a combination";

  show_with(add_clip("recording 2"));
  record();
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  EXPECT_TRUE(page_says("!document.querySelector('.tv-set-hotkey.is-recording')"));
  EXPECT_TRUE(quick_list_opens()) << "the hotkeys did not come back after Escape";

  show_with(add_clip("recording 3"));
  record();
  (void)main_->hide();
  ASSERT_TRUE(spin_until([&] { return main_->is_visible() == false; }, 20s));
  EXPECT_TRUE(quick_list_opens()) << "the hotkeys did not come back after the window hid";
}

// The save dialog of an export takes the focus from `main`, which stays
// shown: the toast that tells the result is seen, and once the dialog is gone,
// saved or cancelled, the keys are the window's again (Escape closes the
// settings view). The dialog starts in the home folder, then in the folder
// saved to last.
TEST_F(MainPage, ExportKeepsTheWindowShownBehindItsSaveDialog) {
  // The chooser asks about an existing file in a nested main loop, inside
  // which the waits of this thread are never checked again: past its bound
  // the guard presses Escape for the user, so the case fails instead of
  // hanging.
  std::atomic<bool> guard_fired = false;
  std::jthread guard([&](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    if (cv.wait_for(lock, stop, 180s, [] { return false; })) return;
    if (stop.stop_requested()) return;
    guard_fired = true;
    for (int i = 0; i < 3; ++i) {
      auto child = ChildProcess::spawn({"xdotool", "key", "Escape"}, ChildProcess::Stream::Null,
                                       ChildProcess::Stream::Null);
      if (child) child->wait_exit(10s);
    }
  });
  const struct GuardCheck {
    std::atomic<bool>& fired;
    ~GuardCheck() { EXPECT_FALSE(fired.load()) << "a dialog of the export was still open"; }
  } guard_check{guard_fired};
  show_with(add_clip("exported"));
  open_settings("Data");
  const auto home = std::filesystem::path(std::getenv("HOME"));
  const auto elsewhere = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "exports";
  std::filesystem::create_directories(elsewhere);
  struct Export {
    std::string typed;  // empty: the dialog is cancelled with Escape
    std::filesystem::path saved;
  };
  const std::vector<Export> exports{
      {"first export.txt", home / "first export.txt"},
      {(elsewhere / "second export.txt").string(), elsewhere / "second export.txt"},
      {"third export.txt", elsewhere / "third export.txt"},
      {"", {}},
  };
  for (const auto& e : exports) {
    SCOPED_TRACE(e.typed);
    // An existing file would be asked about in a nested main loop of the
    // chooser, which holds every wait of this case until someone answers.
    if (!e.typed.empty()) ASSERT_FALSE(std::filesystem::exists(e.saved));
    if (!page_says("document.querySelector('.tv-settings')", 1s)) open_settings("Data");
    ASSERT_TRUE(take_focus());
    in_page(
        "document.querySelector('.tv-toast')?.remove();"
        "[...document.querySelectorAll('.kit-btn')]"
        "  .find((b) => b.textContent === 'Export')?.click(); return null;");
    std::string active;
    ASSERT_TRUE(spin_until(
        [&] {
          active = active_window();
          if (active.empty() || active == xid_) return false;
          auto child = ChildProcess::spawn({"xdotool", "getwindowname", active},
                                           ChildProcess::Stream::Null, ChildProcess::Stream::Pipe);
          return child && child->read_line(10s) == "Save";
        },
        20s))
        << "no save dialog in front";
    EXPECT_EQ(main_->is_visible(), true) << "main hid when its save dialog took the focus";
    if (e.typed.empty()) {
      ASSERT_TRUE(xdotool({"key", "Escape"}));
    } else {
      ASSERT_TRUE(xdotool({"key", "ctrl+a", "type", e.typed}));
      ASSERT_TRUE(xdotool({"key", "Return"}));
      EXPECT_TRUE(spin_until([&] { return std::filesystem::exists(e.saved); }, 20s));
      EXPECT_TRUE(page_says(
          "/^Exported \\d+ clips$/.test(document.querySelector('.tv-toast')?.textContent ?? '')"))
          << in_page("return document.querySelector('.tv-toast')?.textContent ?? null;");
    }
    EXPECT_TRUE(spin_until([&] { return active_window() == xid_; }, 20s))
        << "the keyboard stayed elsewhere: " << active_window();
    EXPECT_EQ(main_->is_visible(), true);
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(page_says("!document.querySelector('.tv-settings')"))
        << "Escape did not reach the window";
  }
}

// The gear opens the settings view and Escape closes it, every time.
TEST_F(MainPage, EscapeClosesTheSettingsViewEveryTime) {
  show_with(add_clip("settings"));
  const json gear = in_page(
      "const r = document.querySelector('.tv-gear').getBoundingClientRect();"
      "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(xdotool({"mousemove", "--window", xid_, std::to_string(gear[0].get<int>()),
                         std::to_string(gear[1].get<int>()), "click", "1"}));
    ASSERT_TRUE(page_says("document.querySelector('.tv-settings')")) << "try " << i;
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(page_says("!document.querySelector('.tv-settings')", 20s)) << "try " << i;
    EXPECT_EQ(main_->is_visible(), true) << "try " << i;
  }
}

// An older row clicked, another selected and a search typed; the window
// hidden and a new text copied. Enter, pressed as soon as the window that the
// hotkey showed has the keyboard, pastes the new copy into the program in
// front, and every show starts fresh.
TEST_F(MainPage, EnterRightAfterAShowPastesTheNewestCopy) {
  auto receiver = tavrin_test::ReceiverWindow::start("Notes");
  ASSERT_TRUE(receiver.has_value());
  const auto older = add_clip("an older entry");
  const auto old = add_clip("the entry before");
  show_with(old);
  ASSERT_TRUE(click(row_point(older)));
  ASSERT_TRUE(
      page_says("document.querySelector('.tv-panel-text')?.textContent === 'an older entry'"));
  ASSERT_TRUE(click(row_point(old), "ctrl"));
  ASSERT_TRUE(page_says("document.querySelector('.tv-selbar')"));
  ASSERT_TRUE(xdotool({"type", "older"}));
  ASSERT_TRUE(page_says("document.querySelector('.tv-search-field').value === 'older'"));

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    hide();
    ASSERT_TRUE(receiver->present());
    const std::string copied = "just copied " + std::to_string(round);
    const auto newest = add_clip(copied);
    show_by_hotkey();
    ASSERT_TRUE(xdotool({"key", "Return"}));
    std::optional<std::string> typed;
    EXPECT_TRUE(spin_until([&] { return (typed = receiver->text()) == copied; }, 20s))
        << typed.value_or("(no answer)");
    ASSERT_TRUE(spin_until([&] { return main_->is_visible() == false; }, 20s));
    receiver->present();
    (void)xdotool({"key", "ctrl+a", "BackSpace"});

    // What the next show looks like before anything is pressed.
    show_by_hotkey();
    const std::string id = std::to_string(newest);
    EXPECT_TRUE(page_says(
        "document.querySelector('.tv-search-field').value === ''"
        " && !document.querySelector('.tv-selbar')"
        " && document.querySelector('.tv-list').scrollTop === 0"
        " && document.querySelector('.tv-row.is-current')?.dataset.id === '" +
        id +
        "' && document.querySelector('.tv-panel-text')?.textContent === " + json(copied).dump()))
        << in_page(
               "return [document.querySelector('.tv-search-field').value,"
               " document.querySelector('.tv-row.is-current')?.dataset.id,"
               " document.querySelector('.tv-panel-text')?.textContent];");
  }
}

// Escape hides the window at its first press, also when the hide before was an Escape.
TEST_F(MainPage, EscapeHidesAtTheFirstPressAfterAnEscape) {
  add_clip("escape");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    show_by_hotkey();
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(spin_until([&] { return main_->is_visible() == false; }, 20s));
    if (main_->is_visible() == true) hide();
  }
}

// A click into a rich entry's preview leaves the keyboard with the page: the
// arrows move the current row and Escape hides the window; Shift+Tab goes
// out of the panel's body, not round inside the frame.
TEST_F(MainPage, AClickInARichPreviewLeavesTheKeysToThePage) {
  const auto below = add_clip("below the rich entry");
  const auto rich = add_clip("rich", "<p style=\"margin:0;height:300px\">rich words</p>");
  const std::string frame_focused =
      "document.activeElement === document.querySelector('iframe.tv-panel-html')";
  for (const bool shift_tab : {false, true}) {
    SCOPED_TRACE(shift_tab ? "after Shift+Tab" : "at once");
    show_by_hotkey();
    ASSERT_TRUE(page_says("document.querySelector('.tv-row[data-id=\"" + std::to_string(rich) +
                          "\"].is-current') && document.querySelector('iframe.tv-panel-html')"))
        << in_page(
               "return [document.querySelector('.tv-row.is-current')?.dataset.id,"
               " document.querySelector('.tv-panel')?.textContent.slice(0, 60)];");
    ASSERT_TRUE(click(middle_of("iframe.tv-panel-html")));
    // The focus went into the frame with the click and is back with the page
    // (on the frame's holder, or on the body when the holder was redrawn).
    EXPECT_TRUE(page_says("document.hasFocus() && !(" + frame_focused + ")"))
        << in_page("return document.activeElement?.outerHTML.slice(0, 80) ?? null;");
    if (shift_tab) {
      ASSERT_TRUE(xdotool({"key", "shift+Tab"}));
      EXPECT_TRUE(page_says("document.hasFocus() && !(" + frame_focused + ")"));
    } else {
      ASSERT_TRUE(xdotool({"key", "Down"}));
      EXPECT_TRUE(page_says("document.querySelector('.tv-row.is-current')?.dataset.id === '" +
                            std::to_string(below) + "'"))
          << in_page("return document.activeElement?.outerHTML.slice(0, 80) ?? null;");
      EXPECT_FALSE(in_page("return " + frame_focused + ";") == json(true));
    }
    ASSERT_TRUE(xdotool({"key", "Escape"}));
    EXPECT_TRUE(spin_until([&] { return main_->is_visible() == false; }, 20s));
    if (main_->is_visible() == true) hide();
  }
}

// Removing a stored secret from the settings view with the keys: Enter in
// the empty field asks, the press (held down until it repeats) does not
// answer, a new Enter on the dialog's OK removes the secret.
TEST_F(MainPage, AnEmptyEnterRemovesAStoredSecretAfterAsking) {
  ASSERT_TRUE(tavrin_test::page_call(*g_app, "main", "sync_save_config",
                                     {{"config",
                                       {{"enabled", false},
                                        {"serverUrl", "https://dav.example/"},
                                        {"username", "ann"},
                                        {"remoteDir", "Tavrin"}}}}));
  struct Secret {
    std::string section, field, stored, question, removed;
    std::function<void()> store;
    std::function<bool()> kept;
  };
  const auto has_password = [] {
    auto status = tavrin_test::page_call(*g_app, "main", "sync_status");
    return status && (*status)["ok"]["hasPassword"] == true;
  };
  const auto has_key = [] {
    auto settings = tavrin_test::page_call(*g_app, "main", "get_settings");
    return settings && (*settings)["ok"].contains("ai_api_key_set");
  };
  const std::vector<Secret> secrets{
      {"Cloud sync", "input[type=password][autocomplete=new-password]", "Password stored",
       "Remove the stored sync password?", "Password removed",
       [] {
         ASSERT_EQ(tavrin_test::page_call(*g_app, "main", "sync_set_password",
                                          {{"password", "secret-pw"}}),
                   (json{{"ok", nullptr}}));
       },
       has_password},
      {"AI", "#set-ai-key", "", "Remove the stored API key?", "API key removed",
       [] {
         ASSERT_EQ(tavrin_test::page_call(*g_app, "main", "set_setting",
                                          {{"key", "ai_api_key"}, {"value", "sk-test"}}),
                   (json{{"ok", nullptr}}));
       },
       has_key},
  };
  show_with(add_clip("secrets"));
  for (const auto& secret : secrets) {
    SCOPED_TRACE(secret.section);
    secret.store();
    ASSERT_TRUE(secret.kept());
    open_settings(secret.section);
    ASSERT_TRUE(page_says("document.querySelector(" + json(secret.field).dump() + ")"));
    if (!secret.stored.empty())
      ASSERT_TRUE(
          page_says("document.body.textContent.includes(" + json(secret.stored).dump() + ")"));
    ASSERT_TRUE(take_focus());
    ASSERT_TRUE(click(middle_of(secret.field)));
    ASSERT_TRUE(page_says("document.activeElement === document.querySelector(" +
                          json(secret.field).dump() + ")"));
    // Enter held down until the dialog hears it repeat, then let go.
    in_page(
        "window.__repeats = 0; document.addEventListener('keydown',"
        " (e) => { if (e.repeat) window.__repeats++; }, true); return null;");
    ASSERT_TRUE(xdotool({"keydown", "Return"}));
    EXPECT_TRUE(page_says("document.querySelector('[role=dialog]')?.textContent.includes(" +
                          json(secret.question).dump() + ")"));
    const bool repeated = page_says("window.__repeats > 0", 10s);
    ASSERT_TRUE(xdotool({"keyup", "Return"}));
    RecordProperty("repeated", repeated);
    EXPECT_TRUE(page_says("document.querySelector('[role=dialog]')"))
        << "the press that asked answered";
    EXPECT_TRUE(secret.kept());
    ASSERT_TRUE(xdotool({"key", "Return"}));
    EXPECT_TRUE(page_says("!document.querySelector('[role=dialog]')"));
    EXPECT_TRUE(spin_until([&] { return !secret.kept(); }, 20s));
    EXPECT_TRUE(
        page_says("document.body.textContent.includes(" + json(secret.removed).dump() + ")"));
    in_page("document.querySelector('.tv-settings-close')?.click(); return null;");
  }
}

// The sequential-paste bar and the tray menu take a language and a theme
// chosen in the settings at once.
TEST_F(MainPage, TheBarAndTheTrayMenuFollowLanguageAndTheme) {
  ASSERT_TRUE(spin_until([] { return platform::gtk::page_loaded(*g_app, "seq-bar"); }, 60s));
  ASSERT_TRUE(spin_until([] { return platform::gtk::page_loaded(*g_app, "tray-menu"); }, 60s));
  const auto in = [](const std::string& label, const std::string& expression) {
    return spin_until(
        [&] {
          auto r = tavrin_test::run_in_page(*g_app, label, "return !!(" + expression + ");");
          return r && *r == json(true);
        },
        20s);
  };
  const std::string light = "document.documentElement.classList.contains('light')";
  show_with(add_clip("looks"));
  open_settings("General");
  for (const auto& [theme, lit] : {std::pair{"Light", true}, std::pair{"Dark", false}}) {
    SCOPED_TRACE(theme);
    ASSERT_TRUE(click(middle_of_element(
        "[...document.querySelectorAll('.kit-seg-btn')].find((b) => b.textContent === '" +
        std::string(theme) + "')")));
    EXPECT_TRUE(in("seq-bar", lit ? light : "!" + light));
    EXPECT_TRUE(in("tray-menu", lit ? light : "!" + light));
  }
  // The language select by keys: opened with Enter, Up to 中文, Enter.
  const auto select = middle_of(".kit-select-box");
  ASSERT_TRUE(click(select));
  ASSERT_TRUE(page_says("document.querySelector('.kit-select-list')"));
  ASSERT_TRUE(xdotool({"key", "Up", "Return"}));
  EXPECT_TRUE(in("seq-bar", "document.querySelector('.sb-msg')?.textContent.includes('队列')"));
  EXPECT_TRUE(in("tray-menu", "document.body.textContent.includes('打开列表')"));
  EXPECT_TRUE(in("main", "document.querySelector('.tv-settings-title')?.textContent === '设置'"));
  // Back to English for the cases after.
  ASSERT_TRUE(click(select));
  ASSERT_TRUE(page_says("document.querySelector('.kit-select-list')"));
  ASSERT_TRUE(xdotool({"key", "Down", "Return"}));
  EXPECT_TRUE(in("seq-bar", "document.querySelector('.sb-msg')?.textContent.includes('queue')"));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tavrin_test::run_tests_in_application(g_app, platform::secret::make_libsecret_store());
}
