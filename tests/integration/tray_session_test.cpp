// The real application in this process, in a private X session with a panel
// (tint2) as tray host: the icon docks in the panel's tray, xdotool clicks it
// as a user would, and the menu window with its real page opens at the pointer.
// A page whose size reports never reach the core stands for a dead page: its
// window is rebuilt 3 s after the show.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

// First: the X11 layer's own declarations name Xlib's Window, which the
// platform interfaces would otherwise shadow.
#include "tests/integration/x11_test_support.hpp"

#include "platform/gtk/shell.hpp"
#include "src/tray_menu.hpp"
#include "tests/support/application_tests.hpp"
#include "tests/support/page_calls.hpp"
#include "tests/support/tavrin_window.hpp"

namespace {

using namespace std::chrono_literals;
using tavrin_test::spin_until;

platform::App* g_app = nullptr;
// The window whose page is silenced: its size reports are answered but dropped.
std::atomic<platform::Window*> g_silenced{nullptr};

// The application's own dispatcher, with the silenced page's reports left out.
class SilencingShell : public tavrin_test::AfterSetupShell {
 public:
  using AfterSetupShell::AfterSetupShell;
  void set_dispatcher(platform::Dispatcher dispatcher) override {
    AfterSetupShell::set_dispatcher(
        [dispatcher = std::move(dispatcher)](platform::App& app, platform::Invocation& call) {
          if (call.cmd == "resize_tray_menu" && call.window.get() == g_silenced.load()) {
            call.responder.resolve(nullptr);
            return true;
          }
          return dispatcher(app, call);
        });
  }
};

std::string logs() {
  std::string all;
  auto dir = g_app->app_data_dir();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(*dir / "logs", ec)) {
    std::ifstream in(e.path());
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

class Desktop {
 public:
  Desktop() : display_(x11_test::connect()) {}
  Display* dpy() const { return display_.get(); }

  // A window of class "Tavrin" named `title`, mapped or not; the newest when several are.
  std::optional<Window> find(const std::string& title) {
    return tavrin_test::find_tavrin_window(dpy(), title);
  }

  bool viewable(Window w) {
    platform::x11::ErrorTrap trap(dpy());
    XWindowAttributes a{};
    const bool ok = XGetWindowAttributes(dpy(), w, &a) != 0;
    return ok && !trap.sync_and_check() && a.map_state == IsViewable;
  }

  std::optional<Rect> geometry(Window w) {
    platform::x11::ErrorTrap trap(dpy());
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child;
    const bool ok = XGetWindowAttributes(dpy(), w, &a) != 0 &&
                    XTranslateCoordinates(dpy(), w, root(), 0, 0, &x, &y, &child);
    if (!ok || trap.sync_and_check()) return std::nullopt;
    return Rect{x, y, a.width, a.height};
  }

  std::pair<int, int> pointer() {
    Window r, c;
    int x = 0, y = 0, wx, wy;
    unsigned mask;
    XQueryPointer(dpy(), root(), &r, &c, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  // The nearest window around `w` that names its program (WM_CLASS).
  std::optional<Window> owner_around(Window w) {
    for (Window at = w;;) {
      Window r, parent, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy(), at, &r, &parent, &children, &n)) return std::nullopt;
      if (children) XFree(children);
      if (parent == root() || parent == 0) return std::nullopt;
      if (wm_class(parent)) return parent;
      at = parent;
    }
  }

  int screen_width() { return DisplayWidth(dpy(), DefaultScreen(dpy())); }

  // The colour on screen at (x, y), as 0xRRGGBB.
  unsigned long pixel_at(int x, int y) {
    XImage* image = XGetImage(dpy(), root(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0UL;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
  }

  // Paints the desktop behind every window in `rgb`.
  void paint_desktop(unsigned long rgb) {
    XSetWindowBackground(dpy(), root(), rgb);
    XClearWindow(dpy(), root());
    XSync(dpy(), False);
  }

  // Whether a tooltip window is on screen (GTK marks its tooltips with their window type).
  bool tooltip_shown() {
    platform::x11::ErrorTrap trap(dpy());
    const Atom type_atom = platform::x11::intern(dpy(), "_NET_WM_WINDOW_TYPE");
    const Atom tooltip = platform::x11::intern(dpy(), "_NET_WM_WINDOW_TYPE_TOOLTIP");
    Window r, up, *children = nullptr;
    unsigned n = 0;
    bool shown = false;
    if (XQueryTree(dpy(), root(), &r, &up, &children, &n)) {
      for (unsigned i = 0; i < n && !shown; ++i) {
        Atom type;
        int format;
        unsigned long count = 0, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy(), children[i], type_atom, 0, 8, False, XA_ATOM, &type, &format,
                               &count, &after, &data) == Success &&
            data) {
          const auto* types = reinterpret_cast<const Atom*>(data);
          shown =
              std::find(types, types + count, tooltip) != types + count && viewable(children[i]);
        }
        if (data) XFree(data);
      }
    }
    if (children) XFree(children);
    (void)trap.sync_and_check();
    return shown;
  }

  // The bottom of the desktop's work area: the window manager keeps windows above the panel.
  int work_area_bottom() {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    int bottom = DisplayHeight(dpy(), DefaultScreen(dpy()));
    if (XGetWindowProperty(dpy(), root(), platform::x11::intern(dpy(), "_NET_WORKAREA"), 0, 4,
                           False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data && n == 4) {
      auto* area = reinterpret_cast<long*>(data);
      bottom = static_cast<int>(area[1] + area[3]);
    }
    if (data) XFree(data);
    return bottom;
  }

  // Whether a menu's bottom edge at `bottom` is right for a right click at
  // height `y`: 8 px over the pointer, or on the panel's top when the window
  // manager keeps the window off the panel.
  bool menu_bottom_fits(int bottom, int y) {
    return bottom == y - 8 || (y - 8 > work_area_bottom() && bottom == work_area_bottom());
  }

  std::optional<std::string> wm_class(Window w) {
    XClassHint hint{};
    if (!XGetClassHint(dpy(), w, &hint)) return std::nullopt;
    std::string cls = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return cls;
  }

  Window tray_manager() {
    const auto name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(dpy()));
    return XGetSelectionOwner(dpy(), platform::x11::intern(dpy(), name));
  }

 private:
  Window root() const { return DefaultRootWindow(display_.get()); }

  platform::x11::DisplayPtr display_;
};

// xdotool, as the user's hand: `args` such as {"click", "1"}; true when it succeeded.
bool xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto child = tavrin_test::ChildProcess::spawn(args, tavrin_test::ChildProcess::Stream::Null,
                                                tavrin_test::ChildProcess::Stream::Null);
  return child && child->wait_exit(10s) == 0;
}

class TrayIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    // As a user meets it: the panel has taken the icon in and the menu's page
    // is ready. At start-up on a busy machine the panel and the web process
    // can take long; once that has failed the other tests fail at once.
    static const bool ready = spin_until(
        [this] {
          auto docked = desktop.find("main-tray");
          return docked && desktop.viewable(*docked) &&
                 platform::gtk::page_loaded(*g_app, tray_menu::kConfig.label);
        },
        60s);
    ASSERT_TRUE(ready) << "the icon did not dock or the tray menu's page did not load";
    icon = desktop.find("main-tray");
    ASSERT_TRUE(icon.has_value());
    for (const char* label : {"main", "tray-menu"}) {
      if (auto w = g_app->get_window(label)) (void)w->hide();
    }
    spin_until([] { return false; }, 200ms);
  }

  // Moves the pointer onto the middle of the icon; false when it has no place on screen.
  bool point_at_icon() {
    auto at = desktop.geometry(*icon);
    if (!at) return false;
    const std::pair target{at->x + at->width / 2, at->y + at->height / 2};
    // Not --sync: it waits for a motion that never comes when the pointer is there already.
    return xdotool({"mousemove", std::to_string(target.first), std::to_string(target.second)}) &&
           spin_until([&] { return desktop.pointer() == target; }, 20s);
  }

  bool visible(const char* label) {
    auto w = g_app->get_window(label);
    return w && w->is_visible().value_or(false);
  }

  Desktop desktop;
  std::optional<Window> icon;
};

TEST_F(TrayIcon, DocksInThePanelsTray) {
  ASSERT_TRUE(spin_until([&] { return desktop.tray_manager() != None; }, 10s))
      << "no tray host runs";
  // Docked: the host has taken the icon's window into a window of its own.
  std::optional<std::string> host;
  EXPECT_TRUE(spin_until(
      [&] {
        auto around = desktop.owner_around(*icon);
        host = around ? desktop.wm_class(*around) : std::nullopt;
        return host.has_value() && host != "Tavrin";
      },
      10s))
      << "the icon is not inside another program's window";
  EXPECT_EQ(host, "Tint2");
}

TEST_F(TrayIcon, LeftClickShowsMainOnReleaseOnly) {
  ASSERT_TRUE(point_at_icon());
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  spin_until([] { return false; }, 400ms);
  EXPECT_FALSE(visible("main")) << "shown by the press alone";
  ASSERT_TRUE(xdotool({"mouseup", "1"}));
  EXPECT_TRUE(spin_until([&] { return visible("main"); }, 20s));
}

TEST_F(TrayIcon, RightClickOpensTheMenuAtThePointerAndItsPageAnswers) {
  const auto generation = tray_menu::TRAY_MENU_GEN.load();
  ASSERT_TRUE(point_at_icon());
  const auto [px, py] = desktop.pointer();
  ASSERT_TRUE(xdotool({"click", "3"}));
  ASSERT_TRUE(spin_until([&] { return visible("tray-menu"); }, 20s));
  std::optional<Window> menu;
  ASSERT_TRUE(spin_until([&] { return (menu = desktop.find("TavrinTrayMenu")).has_value(); }));
  // The panel sits at the bottom right of the screen: the menu opens above
  // the pointer, ends 4 px inside the right edge, and keeps its bottom edge
  // (8 px over the pointer, or on the panel's top) as the page sizes it.
  const int x = std::min(px, desktop.screen_width() - 210 - 4);
  std::optional<Rect> at;
  EXPECT_TRUE(spin_until(
      [&] {
        at = desktop.geometry(*menu);
        return at && at->x == x && desktop.menu_bottom_fits(at->y + at->height, py) &&
               at->height != 200;
      },
      5s))
      << "pointer " << px << "," << py << "; menu " << (at ? at->x : -1) << "," << (at ? at->y : -1)
      << " " << (at ? at->width : -1) << "x" << (at ? at->height : -1);
  EXPECT_EQ(at ? at->width : 0, 210);
  // It has the focus, so a click elsewhere closes it.
  EXPECT_TRUE(spin_until([&] { return x11_test::active_window(desktop.dpy()) == *menu; }, 20s));

  // The page's size report answered the show: the watchdog leaves the window alone.
  spin_until([] { return false; }, 3500ms);
  EXPECT_EQ(tray_menu::TRAY_MENU_GEN.load(), generation);
  EXPECT_EQ(logs().find("webview stale"), std::string::npos);
}

// The menu's page reads the language the pages store, in each of their five.
TEST_F(TrayIcon, MenuLabelsFollowThePagesLanguage) {
  const auto labels = [] {
    auto read = tavrin_test::run_in_page(
        *g_app, "tray-menu",
        "return [...document.querySelectorAll('[role=menuitem]')].map((b) => b.textContent);");
    return read.value_or(nlohmann::json());
  };
  const std::pair<const char*, const char*> cases[] = {
      {"es", "Abrir lista"}, {"de", "Liste öffnen"}, {"ja", "リストを開く"},
      {"zh-TW", "打开列表"}, {"fr", "Open List"},    {"en", "Open List"},
  };
  for (const auto& [lang, first] : cases) {
    SCOPED_TRACE(lang);
    const auto stored =
        tavrin_test::page_call(*g_app, "main", "set_setting", {{"key", "lang"}, {"value", lang}});
    ASSERT_EQ(stored, nlohmann::json({{"ok", nullptr}}));
    nlohmann::json seen;
    EXPECT_TRUE(spin_until([&] {
      seen = labels();
      return seen.is_array() && !seen.empty() && seen[0] == first;
    })) << seen;
  }
}

TEST_F(TrayIcon, MenuCornersShowTheDesktopWithoutACompositor) {
  constexpr unsigned long kDesktop = 0x3a6ea5;
  desktop.paint_desktop(kDesktop);
  ASSERT_TRUE(point_at_icon());
  ASSERT_TRUE(xdotool({"click", "3"}));
  ASSERT_TRUE(spin_until([&] { return visible("tray-menu"); }, 20s));
  std::optional<Window> menu;
  ASSERT_TRUE(spin_until([&] { return (menu = desktop.find("TavrinTrayMenu")).has_value(); }));
  std::optional<Rect> at;
  // Once the page has sized the window and drawn its box.
  ASSERT_TRUE(spin_until(
      [&] {
        at = desktop.geometry(*menu);
        return at && at->height != 200 &&
               desktop.pixel_at(at->x + at->width / 2, at->y + at->height / 2) != kDesktop;
      },
      5s));
  const int right = at->x + at->width - 1, bottom = at->y + at->height - 1;
  for (auto [x, y] : {std::pair{at->x, at->y}, {right, at->y}, {at->x, bottom}, {right, bottom}})
    EXPECT_EQ(desktop.pixel_at(x, y), kDesktop) << "corner " << x << "," << y;
  desktop.paint_desktop(0);
}

TEST_F(TrayIcon, TooltipWaitsAfterAClickUntilThePointerHasLeftTheIcon) {
  const auto nudge = [&] {
    // A tooltip follows the pointer's motion over the icon.
    auto at = desktop.geometry(*icon);
    return at && xdotool({"mousemove", std::to_string(at->x + 1), std::to_string(at->y + 1)}) &&
           point_at_icon();
  };
  const auto leave = [&] {
    ASSERT_TRUE(xdotool({"mousemove", "10", "10"}));
    spin_until([] { return false; }, 600ms);
  };
  leave();  // an earlier test's click may hold the tooltip back
  ASSERT_TRUE(nudge());
  ASSERT_TRUE(spin_until([&] { return desktop.tooltip_shown(); }, 20s)) << "no tooltip at all";

  ASSERT_TRUE(xdotool({"click", "3"}));
  ASSERT_TRUE(spin_until([&] { return visible("tray-menu"); }, 20s));
  ASSERT_TRUE(nudge());
  // Well past the tooltip's delay, with the pointer still on the icon.
  EXPECT_FALSE(spin_until([&] { return desktop.tooltip_shown(); }, 2s))
      << "the tooltip covers the menu";

  (void)g_app->get_window("tray-menu")->hide();
  leave();
  ASSERT_TRUE(nudge());
  EXPECT_TRUE(spin_until([&] { return desktop.tooltip_shown(); }, 20s))
      << "the tooltip did not come back";
}

TEST_F(TrayIcon, SilentMenuPageIsRebuiltAfterThreeSecondsAndShownOnceItsNewPageReports) {
  const auto generation = tray_menu::TRAY_MENU_GEN.load();
  auto silent = g_app->get_window("tray-menu");
  ASSERT_NE(silent, nullptr);
  g_silenced = silent.get();
  ASSERT_TRUE(point_at_icon());
  const auto [px, py] = desktop.pointer();
  ASSERT_TRUE(xdotool({"click", "3"}));
  ASSERT_TRUE(spin_until([&] { return visible("tray-menu"); }, 20s));
  spin_until([] { return false; }, 2500ms);
  EXPECT_EQ(tray_menu::TRAY_MENU_GEN.load(), generation) << "rebuilt before 3 s";

  ASSERT_TRUE(spin_until([&] { return tray_menu::TRAY_MENU_GEN.load() == generation + 1; }, 20s));
  EXPECT_TRUE(spin_until(
      [&] {
        return logs().find("tray-menu webview stale (no heartbeat since show at ") !=
               std::string::npos;
      },
      5s))
      << logs();
  auto rebuilt = g_app->get_window("tray-menu");
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_NE(rebuilt, silent);
  EXPECT_TRUE(spin_until([&] { return visible("tray-menu"); }, 10s))
      << "the rebuilt window was not shown";
  std::optional<Window> menu;
  std::optional<Rect> at;
  EXPECT_TRUE(spin_until(
      [&] {
        menu = desktop.find("TavrinTrayMenu");
        at = menu ? desktop.geometry(*menu) : std::nullopt;
        return at && at->x == std::min(px, desktop.screen_width() - 210 - 4) &&
               desktop.menu_bottom_fits(at->y + at->height, py);
      },
      5s))
      << "menu " << (at ? at->x : -1) << "," << (at ? at->y : -1);
  EXPECT_NE(logs().find("tray-menu window recreated after webview failure"), std::string::npos);
  g_silenced = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tavrin_test::run_tests_in_application<SilencingShell>(g_app);
}
