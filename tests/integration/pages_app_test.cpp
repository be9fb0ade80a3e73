// The small pages in the real tavrin_app, driven like a user in a private X
// session: the quick-list hotkey and a digit paste into another program, the
// tray icon's menu and its "quit". xdotool is the user's hands.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/db.hpp"
#include "tests/integration/x11_test_support.hpp"
#include "tests/support/app_data.hpp"
#include "tests/support/receiver.hpp"

namespace {

using namespace std::chrono_literals;
using tavrin_test::ChildProcess;
using x11_test::eventually;

using tavrin_test::read_file;
std::filesystem::path data_dir() {
  return tavrin_test::app_data_dir();
}
std::string logs() {
  return tavrin_test::app_logs();
}

// What xdotool printed; nullopt when it failed (a search that found nothing included).
std::optional<std::string> xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  auto child = ChildProcess::spawn(args, ChildProcess::Stream::Null, ChildProcess::Stream::Pipe);
  if (!child) return std::nullopt;
  auto out = child->read_to_end(10s);
  if (child->wait_exit(20s) != 0) return std::nullopt;
  return out;
}

// The shown window titled exactly `title`.
std::optional<std::string> shown_window(const std::string& title) {
  auto found = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
  if (!found || found->empty()) return std::nullopt;
  return found->substr(0, found->find('\n'));
}

// The numbers of `xdotool ... --shell` (X, Y, WIDTH, HEIGHT, WINDOW).
std::map<std::string, long> shell_values(const std::optional<std::string>& out) {
  std::map<std::string, long> values;
  std::istringstream lines(out.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos)
      values[line.substr(0, eq)] = std::strtol(line.c_str() + eq + 1, nullptr, 10);
  }
  return values;
}

std::map<std::string, long> geometry(const std::string& window) {
  return shell_values(xdotool({"getwindowgeometry", "--shell", window}));
}

class SmallPages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // History from before the start, newest first.
    {
      auto conn = db::open(data_dir());
      ASSERT_TRUE(conn.has_value());
      for (const char* text : {"third newest", "second newest"})
        ASSERT_TRUE(
            db::insert_clip(*conn, {.clip_type = "text", .text = text, .source_app = "Editor"})
                .has_value());
    }
    out_ = (std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "pages-app.out").string();
    app_ = ChildProcess::spawn({"sh", "-c", "exec \"$0\" >\"$1\" 2>&1", TAVRIN_APP_PATH, out_},
                               ChildProcess::Stream::Null, ChildProcess::Stream::Null);
    ASSERT_TRUE(app_.has_value());
    ASSERT_TRUE(eventually([] { return logs().find("tray ready") != std::string::npos; }, 20s))
        << logs();
  }
  static void TearDownTestSuite() { app_.reset(); }

  static inline std::optional<ChildProcess> app_;
  static inline std::string out_;
};

TEST_F(SmallPages, QuickListOpensAtThePointerAndTheDigitTwoPastesTheSecondRow) {
  // A first look, closed by Escape: the list has loaded what was there
  // before. Right after the start its page may still be loading and miss the
  // key, so the user looks again.
  std::optional<std::string> list;
  const auto look_and_close = [&] {
    if (!xdotool({"key", "ctrl+alt+q"})) return false;
    if (!eventually([&] { return (list = shown_window("Quick List")).has_value(); }, 20s))
      return false;
    eventually([&] { return xdotool({"getactivewindow"}).value_or("") == *list + "\n"; }, 20s);
    return xdotool({"key", "Escape"}) &&
           eventually([] { return !shown_window("Quick List"); }, 20s);
  };
  ASSERT_TRUE(look_and_close() || look_and_close() || look_and_close()) << logs();

  // Written while the list is hidden: the list reads both again once it
  // gains the focus.
  {
    auto conn = db::open(data_dir());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(
        db::insert_clip(*conn, {.clip_type = "text", .text = "newest", .source_app = "Editor"})
            .has_value());
    ASSERT_TRUE(db::set_setting(*conn, "quick_list_count", "5").has_value());
  }
  auto receiver = tavrin_test::ReceiverWindow::start("Notes");
  ASSERT_TRUE(receiver.has_value());
  ASSERT_TRUE(receiver->present());
  ASSERT_TRUE(xdotool({"mousemove", "400", "300"}));
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+q"}));
  ASSERT_TRUE(eventually([&] { return (list = shown_window("Quick List")).has_value(); }, 20s))
      << logs();
  auto box = geometry(*list);
  EXPECT_LE(std::abs(box["X"] - 400), 32) << box["X"];
  EXPECT_LE(std::abs(box["Y"] - 300), 32) << box["Y"];
  // Five rows: 5 × 26 + 48. The rows are asked for right after the size;
  // a digit pressed before they arrive would pick from the rows of before.
  ASSERT_TRUE(eventually([&] { return geometry(*list)["HEIGHT"] == 178; }, 20s))
      << geometry(*list)["HEIGHT"];
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(
      eventually([&] { return xdotool({"getactivewindow"}).value_or("") == *list + "\n"; }, 20s));

  // On a very busy machine the page can miss a press that came with its
  // focus; a press that did anything hides the list, so while the list is
  // still up with nothing pasted the user presses again.
  std::optional<std::string> typed;
  bool pasted = false;
  for (int press = 0; press < 3 && !pasted; ++press) {
    if (press > 0 && (!shown_window("Quick List") || receiver->text().value_or("") != "")) break;
    ASSERT_TRUE(xdotool({"key", "2"}));
    pasted = eventually([&] { return (typed = receiver->text()) == "second newest"; }, 6s);
  }
  EXPECT_TRUE(pasted ||
              eventually([&] { return (typed = receiver->text()) == "second newest"; }, 20s))
      << typed.value_or("(no answer)") << "\n"
      << logs();
  EXPECT_TRUE(eventually([] { return !shown_window("Quick List"); }, 20s));
}

// Last: it ends the application.
TEST_F(SmallPages, TrayMenuOpensOnARightClickAndQuitEndsTheApplication) {
  // The tray embeds the icon in its own time after the start.
  std::optional<std::string> icon;
  ASSERT_TRUE(eventually(
      [&] {
        return (icon = xdotool({"search", "--name", "^main-tray$"})) && !icon->empty();
      },
      20s));
  auto spot = geometry(icon->substr(0, icon->find('\n')));
  // The page sizes its window after a show; a click in the first moments
  // after the start can meet the page still loading, which hides its window
  // when it starts (or is rebuilt when it has not answered in time), so the
  // user clicks again.
  std::optional<std::string> menu;
  std::map<std::string, long> box;
  const auto opened = [&] {
    if (!xdotool({"mousemove", std::to_string(spot["X"] + spot["WIDTH"] / 2),
                  std::to_string(spot["Y"] + spot["HEIGHT"] / 2), "click", "3"}))
      return false;
    return eventually(
        [&] {
          menu = shown_window("TavrinTrayMenu");
          if (menu) box = geometry(*menu);
          // Four rows of 36 px, two separators, padding and border, plus 2.
          return menu && box["WIDTH"] == 210 && box["HEIGHT"] > 4 * 36 && box["HEIGHT"] < 200;
        },
        3s);
  };
  bool open = false;
  for (int attempt = 0; attempt < 5 && !open; ++attempt) open = opened();
  ASSERT_TRUE(open) << box["WIDTH"] << "x" << box["HEIGHT"] << "\n" << logs();

  // "Quit" is the last row: 36 px high above the menu's 5 px padding, 1 px
  // border and the 2 px the report adds.
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(box["X"] + 105),
                       std::to_string(box["Y"] + box["HEIGHT"] - 2 - 1 - 5 - 18), "click", "1"}));
  EXPECT_EQ(app_->wait_exit(10s), 0) << logs();

  // WebKit writes each console message as a line "<source>: CONSOLE <level> <text>".
  std::istringstream out(read_file(out_));
  for (std::string line; std::getline(out, line);)
    EXPECT_EQ(line.find("CONSOLE ERROR"), std::string::npos) << line;
}

}  // namespace
