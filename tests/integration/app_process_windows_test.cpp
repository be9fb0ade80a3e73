// The real tavrin_app in a private X session: start-up, and the window rules as
// the window manager and the user meet them.
#include <sys/stat.h>

#include <algorithm>
#include <string>

// Last: it brings Xlib, whose macros would break the headers above.
#include "tests/integration/app_process_support.hpp"

namespace app_process_test {
namespace {

// Drives the running app through the AppProcess fixture and an X desktop helper, checking its
// start-up log, the permissions of its data folder, what extra launches do, and how its main
// window is shown, placed, hidden and remembered. The app and the window manager react
// asynchronously, so each check polls with eventually() rather than reading state once. Positions
// are read back from the stored window_pos setting through window_pos(), or written straight into
// the database with db. Tests that need a shown main first call second_launch() when main is
// hidden, so they do not rely on the state an earlier test left.
TEST_F(AppProcess, StartsWithHiddenWindowsOfItsOwnClassAndLogsTheSetUp) {
  const auto log = logs();
  // The log must name the exact data folder the fixture gave the app, and must not report a failed
  // database set-up.
  EXPECT_NE(log.find("database ready at " + data_dir().string()), std::string::npos) << log;
  EXPECT_EQ(log.find("database init failed"), std::string::npos) << log;
  for (const char* title : {"Tavrin", "Quick List", "Sequential Paste"}) {
    SCOPED_TRACE(title);
    std::optional<Window> w;
    // The windows appear some time after start-up, so each title is polled for; the assignment
    // inside the lambda keeps the found window for the checks below.
    ASSERT_TRUE(eventually([&] { return (w = desktop.find(title)).has_value(); }));
    EXPECT_FALSE(desktop.viewable(*w));
    // All three windows must carry this same instance and class pair.
    EXPECT_EQ(desktop.wm_class(*w), (std::pair<std::string, std::string>{"tavrin_app", "Tavrin"}));
  }
}

TEST_F(AppProcess, KeepsItsDataFolderToItsUser) {
  // Returns only the permission bits, since 07777 masks off the file type; a failed stat returns
  // 07777, which matches none of the expected modes, so a missing file fails its check.
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
  };
  // 0700 keeps other users from listing or entering the folder, and the logs folder inside must
  // match it.
  EXPECT_EQ(mode(data_dir()), 0700u);
  EXPECT_EQ(mode(data_dir() / "logs"), 0700u);
  EXPECT_EQ(mode(data_dir() / "tavrin_app.db"), 0600u);
  // The database and whichever of its -wal and -shm files exist by now.
  for (const auto& e : std::filesystem::directory_iterator(data_dir()))
    if (e.path().filename().string().starts_with("tavrin_app.db"))
      EXPECT_EQ(mode(e.path()), 0600u) << e.path();
}

// The arguments are answered by the launch itself: a launch handed over to the
// running instance would print nothing, and main would show.
TEST_F(AppProcess, ArgumentsAreAnsweredWithoutReachingTheRunningInstance) {
  const Window main = main_window();
  ASSERT_FALSE(desktop.viewable(main));
  // Each launch's printed output is captured in its own file under the session's runtime folder.
  const auto runtime = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR"));
  // The short and long form of each option expect the same text, and only its start is compared,
  // so the rest of the usage or version text may change freely.
  const std::pair<const char*, const char*> answers[] = {{"--help", "usage: tavrin_app "},
                                                         {"-h", "usage: tavrin_app "},
                                                         {"--version", "tavrin_app "},
                                                         {"-V", "tavrin_app "}};
  for (const auto& [arg, answer] : answers) {
    SCOPED_TRACE(arg);
    // For example, the --help launch writes to the file answer--help in the runtime folder.
    const auto out = (runtime / (std::string("answer") + arg)).string();
    // A zero exit within ten seconds shows the launch answered and ended by itself.
    EXPECT_EQ(wait_exit(spawn({TAVRIN_APP_PATH, arg}, out), 10s), 0);
    const std::string printed = read_file(out);
    EXPECT_TRUE(printed.starts_with(answer)) << printed;
  }
  // A still hidden main and a still running first instance confirm that none of the four launches
  // was handed over.
  EXPECT_FALSE(desktop.viewable(main));
  EXPECT_TRUE(running());
}

TEST_F(AppProcess, SecondLaunchExitsAndShowsMain) {
  const Window main = main_window();
  ASSERT_FALSE(desktop.viewable(main));
  // No stored position yet, which the pointer-based placement checked below depends on.
  ASSERT_EQ(window_pos(), std::nullopt);
  // Moves the pointer to 300,200 on the root window; XSync makes sure the server has applied the
  // move before the app reads the pointer.
  XWarpPointer(desktop.dpy(), 0, DefaultRootWindow(desktop.dpy()), 0, 0, 0, 0, 300, 200);
  XSync(desktop.dpy(), False);
  EXPECT_TRUE(second_launch());
  EXPECT_TRUE(eventually([&] { return desktop.viewable(main); }));
  // No saved position yet: 16 pixels right of and below the pointer.
  EXPECT_TRUE(eventually(
      [&] {
        // The pointer at 300,200 plus the 16-pixel offset on each axis gives 316,216.
        return desktop.position(main) == std::pair{316, 216};
      },
      2s))
      << desktop.position(main).first << "," << desktop.position(main).second;
  // Focus can arrive well after the window is mapped, hence the longer 20 second wait.
  EXPECT_TRUE(eventually([&] { return desktop.active() == main; }, 20s)) << "main has no focus";
  EXPECT_TRUE(running());
}

TEST_F(AppProcess, WindowsStayOnTopOutOfTheTaskBarWithoutDecorations) {
  const Window main = main_window();
  // Main may still be shown from an earlier test; only a hidden main needs a second launch to show
  // it.
  if (!desktop.viewable(main)) ASSERT_TRUE(second_launch());
  ASSERT_TRUE(eventually([&] { return desktop.viewable(main); }));
  // Reads _NET_WM_STATE anew on each call, so a polled check sees the state as the window manager
  // updates it.
  auto has = [&](const char* atom) {
    auto state = desktop.atoms(main, "_NET_WM_STATE");
    return std::find(state.begin(), state.end(), atom) != state.end();
  };
  // The above state is polled since it may be set some time after showing; the taskbar state is
  // then checked once.
  EXPECT_TRUE(eventually([&] { return has("_NET_WM_STATE_ABOVE"); }, 20s));
  EXPECT_TRUE(has("_NET_WM_STATE_SKIP_TASKBAR"));
  for (const char* title : {"Tavrin", "Quick List", "Sequential Paste"}) {
    auto w = desktop.find(title);
    ASSERT_TRUE(w.has_value()) << title;
    // Each of the three windows, hidden ones included, must be without frame decorations.
    EXPECT_FALSE(desktop.decorated(*w)) << title;
  }
}

TEST_F(AppProcess, ClosingMainHidesItAndStoresItsPosition) {
  const Window main = main_window();
  if (!desktop.viewable(main)) ASSERT_TRUE(second_launch());
  ASSERT_TRUE(eventually([&] { return desktop.viewable(main); }));
  // Past the hold of the show, so no focus change can interfere.
  std::this_thread::sleep_for(900ms);
  // The position just before closing is the one that must end up stored.
  const auto [x, y] = desktop.position(main);
  desktop.close(main);
  EXPECT_TRUE(eventually([&] { return !desktop.viewable(main); }));
  EXPECT_TRUE(eventually([&] {
    // Stored as x and y joined by a comma with no spaces, for example 316,216.
    return window_pos() == std::to_string(x) + "," + std::to_string(y);
  })) << window_pos().value_or("(none)")
      << " != " << x << "," << y;
  EXPECT_TRUE(running());
  // A window that was only hidden can still be found by its title.
  EXPECT_TRUE(desktop.find("Tavrin").has_value()) << "the window was destroyed";
}

TEST_F(AppProcess, FocusLossHidesMainOnlyAfterTheHoldOfItsShow) {
  const Window main = main_window();
  // A window of another client, used to take focus away from main.
  const Window helper = desktop.make_helper();
  ASSERT_TRUE(second_launch());
  // Taken right after the launch so the elapsed time below is measured from the show request.
  const auto shown = Clock::now();
  ASSERT_TRUE(eventually([&] { return desktop.viewable(main); }));
  desktop.activate(helper);
  ASSERT_TRUE(eventually([&] { return desktop.active() == helper; }, 20s));
  // On a machine too busy to switch windows within the hold, only the second half is tested.
  const bool within_hold = Clock::now() - shown < 700ms;
  std::this_thread::sleep_for(1200ms);
  if (within_hold) {
    EXPECT_TRUE(desktop.viewable(main)) << "hidden within the hold";
  } else {
    std::fprintf(stderr, "note: the switch took longer than the hold; not tested\n");
    // The late focus loss may have hidden main, so it is shown again and the 900ms wait moves past
    // this new show's hold.
    if (!desktop.viewable(main)) ASSERT_TRUE(second_launch());
    ASSERT_TRUE(eventually([&] { return desktop.viewable(main); }));
    std::this_thread::sleep_for(900ms);
  }

  // Focus returns to main after the hold, so the next loss of focus counts.
  desktop.activate(main);
  ASSERT_TRUE(eventually([&] { return desktop.active() == main; }, 20s));
  const auto [x, y] = desktop.position(main);
  desktop.activate(helper);
  EXPECT_TRUE(eventually([&] { return !desktop.viewable(main); }));
  // Hiding on focus loss stores the position just as closing does.
  EXPECT_EQ(window_pos(), std::to_string(x) + "," + std::to_string(y));
  XDestroyWindow(desktop.dpy(), helper);
  XSync(desktop.dpy(), False);
}

TEST_F(AppProcess, ShowsMainAgainAtItsSavedPosition) {
  const Window main = main_window();
  // Main must be hidden so the second launch below shows it anew and places it.
  ASSERT_TRUE(eventually([&] { return !desktop.viewable(main); }));
  {
    // The connection lives only inside this block, so it is released before the app is asked to
    // read the setting.
    auto conn = db::open(data_dir());
    ASSERT_TRUE(conn.has_value());
    // The spaces around the numbers must be tolerated, giving the position 200,150 checked below.
    ASSERT_TRUE(db::set_setting(*conn, "window_pos", " 200 , 150 ").has_value());
  }
  ASSERT_TRUE(second_launch());
  ASSERT_TRUE(eventually([&] { return desktop.viewable(main); }));
  EXPECT_TRUE(eventually(
      [&] {
        return desktop.position(main) == std::pair{200, 150};
      },
      2s))
      << desktop.position(main).first << "," << desktop.position(main).second;
}

TEST_F(AppProcess, RecordsTextCopiedInAnotherProgram) {
  // Copies made while one of our own windows is in front are not recorded.
  const Window helper = desktop.make_helper();
  // Focus goes to the helper first so the copy is made while a window of another program is in
  // front.
  desktop.activate(helper);
  ASSERT_TRUE(eventually([&] { return desktop.active() == helper; }, 20s));
  // The pid makes the text unique to this run, so an entry left by another run cannot match it.
  const std::string text = "copied by xclip at " + std::to_string(::getpid());
  const pid_t xclip =
      spawn({"sh", "-c", "printf '%s' \"$1\" | xclip -selection clipboard", "sh", text});
  ASSERT_EQ(wait_exit(xclip, 10s), 0);
  auto recorded = [&] {
    auto conn = db::open(data_dir());
    if (!conn) return false;
    // Only the ten newest entries are searched.
    auto clips = db::fetch_clips(*conn, 10);
    if (!clips) return false;
    for (const auto& c : *clips)
      if (c.preview == text && c.clip_type == "text") return true;
    return false;
  };
  // What the desktop and the history looked like, should the copy be missed.
  const auto seen = [&] {
    std::string what = "active window " + std::to_string(desktop.active()) + " (helper " +
                       std::to_string(helper) + "); newest entries:";
    if (auto conn = db::open(data_dir()))
      if (auto clips = db::fetch_clips(*conn, 5))
        for (const auto& c : *clips) what += " [" + c.preview + " from " + c.source_app + "]";
    return what;
  };
  // On failure the message shows which window had focus against the helper, the newest history
  // entries and the app's log.
  EXPECT_TRUE(eventually(recorded)) << seen() << "\n" << logs();
}

}  // namespace
}  // namespace app_process_test
