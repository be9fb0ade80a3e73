/*
 * Exercises clipboard capture against a fake desktop installed per test: capture_once filtering
 * one clipboard read, reload_filters building the exclusion list and image flag from stored
 * settings, the reader thread turning signals into payloads, the listener thread turning clipboard
 * changes into signals, and capture::start running both under a supervisor. The globals
 * EXCLUDED_APPS, SKIP_IMAGES and IGNORE_NEXT outlive each test, so every test sets the ones it
 * depends on before acting. Threaded tests stop the reader by dropping its signal sender and the
 * listener by losing the fake's counter, then join. Tests of capture::start run in death-test
 * children that leave through exit_child.
 */
#include "src/capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kit/shared_kit/logging.hpp"
#include "platform/fake/fake_platform.hpp"
#include "src/db.hpp"
#include "tests/unit/capture_support.hpp"

namespace {

using namespace std::chrono_literals;
using platform::fake::FakeDesktop;
using platform::fake::solid_image;

// The built-in exclusions, in the order every expected list starts with; capture::start is
// expected to hold exactly these before any reload.
const std::vector<std::string> kBuiltIn{"KeePass.exe", "KeePassXC.exe", "1Password.exe",
                                        "Bitwarden.exe"};

// ---- capture_once ---------------------------------------------------------

struct Expected {
  // The payload fields a row checks; source_app is "unknown" when the frontmost name is absent or
  // not valid UTF-8, and otherwise the name as set, with no case change.
  std::string clip_type;
  std::string text;
  std::string source_app;
};

// One capture_once row: setup acts on the fake before the capture, an empty expected means
// capture_once must return nothing, excluded is appended after kBuiltIn, and skip_images becomes
// SKIP_IMAGES.
struct OnceCase {
  const char* label;
  std::function<void(FakeDesktop&)> setup;
  std::optional<Expected> expected;
  std::vector<std::string> excluded = {};
  bool skip_images = false;
};
// Lets gtest print a failing row by its label instead of dumping the bytes of the struct and its
// std::function.
void PrintTo(const OnceCase& c, std::ostream* os) {
  *os << c.label;
}

class CaptureOnce : public ::testing::TestWithParam<OnceCase> {};

TEST_P(CaptureOnce, RecordsWhatTheFiltersLetThrough) {
  const OnceCase& c = GetParam();
  auto desktop = platform::fake::install_fake_desktop();
  // The row's names go after the built-ins, so the built-in names stay excluded in every row.
  std::vector<std::string> excluded = kBuiltIn;
  excluded.insert(excluded.end(), c.excluded.begin(), c.excluded.end());
  // replace sets the whole list, so names from an earlier row cannot linger into this one.
  capture::EXCLUDED_APPS.replace(excluded);
  capture::SKIP_IMAGES = c.skip_images;
  c.setup(*desktop);

  // A single synchronous capture on the test thread; no reader or listener runs here.
  const std::optional<capture::ClipPayload> got = capture::capture_once();

  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (!got) return;
  EXPECT_EQ(got->clip_type, c.expected->clip_type);
  EXPECT_EQ(got->text, c.expected->text);
  EXPECT_EQ(got->source_app, c.expected->source_app);
  // Every row expects an empty title and no HTML or file list, whatever was copied.
  EXPECT_EQ(got->source_title, "");
  EXPECT_FALSE(got->html);
  EXPECT_FALSE(got->file_paths);
  // The image rides along only for image payloads: text_before_image copies an image too, yet its
  // text payload must carry none.
  EXPECT_EQ(got->image.has_value(), got->clip_type == "image");
}

// Sets the frontmost name before the copy step, so the filter sees that name; app and then are
// copied into the returned lambda because the row stores it past this call.
auto in_front(const char* app, std::function<void(FakeDesktop&)> then) {
  return [app, then](FakeDesktop& d) {
    d.set_frontmost(std::string(app));
    then(d);
  };
}
// t points to a string literal, so the stored lambda may keep the bare pointer.
auto copy(const char* t) {
  return [t](FakeDesktop& d) { d.copy_text(t); };
}

// The rows pin these rules: text that is only white space (including ideographic and no-break
// spaces) is dropped unless an image comes with it, any other byte counts as content, text beats
// an image, the own name matches only as "Tavrin" exactly, and exclusion compares whole names
// case-blind in ASCII only after cutting one lower-case ".exe", so "NOTES.exe" matches "Notes"
// while "Notes.EXE" and "Notesbook" do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureOnce,
    ::testing::Values(
        OnceCase{"spaces_kept", copy("  hello  "), Expected{"text", "  hello  ", "Terminal"}},
        OnceCase{"only_white_space", copy(" \n\t \r\n"), std::nullopt},
        OnceCase{"only_ideographic_space", copy("\u3000\u00A0 "), std::nullopt},
        OnceCase{"stray_byte_among_spaces", copy(" \xFF "), Expected{"text", " \xFF ", "Terminal"}},
        OnceCase{"overlong_space_is_content", copy("\xC0\xA0"),
                 Expected{"text", "\xC0\xA0", "Terminal"}},
        OnceCase{"white_space_with_image",
                 [](FakeDesktop& d) { d.copy_text_and_image("  \n", solid_image(4, 3)); },
                 Expected{"image", "[图片 4x3]", "Terminal"}},
        OnceCase{"text_before_image",
                 [](FakeDesktop& d) { d.copy_text_and_image("caption", solid_image(4, 3)); },
                 Expected{"text", "caption", "Terminal"}},
        OnceCase{"full_hd_image", [](FakeDesktop& d) { d.copy_image(solid_image(1920, 1080)); },
                 Expected{"image", "[图片 1920x1080]", "Terminal"}},
        OnceCase{"image_skipped", [](FakeDesktop& d) { d.copy_image(solid_image(1920, 1080)); },
                 std::nullopt, {}, true},
        OnceCase{"text_while_images_skipped", copy("kept"), Expected{"text", "kept", "Terminal"},
                 {}, true},
        OnceCase{"empty_clipboard", [](FakeDesktop&) {}, std::nullopt},
        OnceCase{"own_application", in_front("Tavrin", copy("mine")), std::nullopt},
        OnceCase{"own_name_other_case", in_front("tavrin", copy("theirs")),
                 Expected{"text", "theirs", "tavrin"}},
        OnceCase{"front_unknown",
                 [](FakeDesktop& d) {
                   // No frontmost application at all is reported as "unknown" rather than
                   // filtered.
                   d.set_frontmost(std::nullopt);
                   d.copy_text("x");
                 },
                 Expected{"text", "x", "unknown"}},
        OnceCase{"front_name_not_utf8", in_front("Caf\xE9", copy("x")),
                 Expected{"text", "x", "unknown"}},
        OnceCase{"excluded_exact", in_front("Notes", copy("x")), std::nullopt, {"Notes"}},
        OnceCase{"excluded_lower_case", in_front("notes", copy("x")), std::nullopt, {"Notes"}},
        OnceCase{"excluded_with_exe", in_front("NOTES.exe", copy("x")), std::nullopt, {"Notes"}},
        OnceCase{"upper_case_exe_kept", in_front("Notes.EXE", copy("x")),
                 Expected{"text", "x", "Notes.EXE"}, {"Notes"}},
        OnceCase{"prefix_not_excluded", in_front("Notesbook", copy("x")),
                 Expected{"text", "x", "Notesbook"}, {"Notes"}},
        OnceCase{"non_ascii_letters_compared_exactly", in_front("éditeur", copy("x")),
                 Expected{"text", "x", "éditeur"}, {"Éditeur"}},
        OnceCase{"built_in_by_window_class", in_front("KeePassXC", copy("secret")),
                 std::nullopt},
        OnceCase{"built_in_lower_case", in_front("bitwarden", copy("secret")), std::nullopt},
        OnceCase{"bare_exe_name", in_front(".exe", copy("x")), std::nullopt, {""}},
        OnceCase{"clipboard_cannot_open",
                 [](FakeDesktop& d) {
                   d.copy_text("x");
                   // A clipboard that cannot be opened drops the capture even though text is
                   // waiting on it.
                   d.open_fails = true;
                 },
                 std::nullopt},
        OnceCase{"text_unreadable_image_read",
                 [](FakeDesktop& d) {
                   d.copy_text_and_image("x", solid_image(2, 2));
                   // Unreadable text is not fatal: the image beside it is captured instead.
                   d.read_text_fails = true;
                 },
                 Expected{"image", "[图片 2x2]", "Terminal"}},
        OnceCase{"image_unreadable",
                 [](FakeDesktop& d) {
                   d.copy_image(solid_image(2, 2));
                   // With no text and an unreadable image, nothing is captured.
                   d.read_image_fails = true;
                 },
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// One pixel byte is changed so that a solid fill rebuilt from width and height could not pass the
// pixel comparison.
TEST(CaptureOnceImage, CarriesPixelsAsRead) {
  auto desktop = platform::fake::install_fake_desktop();
  // This test is not parameterised, so it resets the global flag a previous row may have left
  // true.
  capture::SKIP_IMAGES = false;
  platform::RgbaImage img = solid_image(3, 2);
  img.pixels[5] = 0x11;
  desktop->copy_image(img);
  auto got = capture::capture_once();
  ASSERT_TRUE(got && got->image);
  EXPECT_EQ(got->image->width, 3u);
  EXPECT_EQ(got->image->height, 2u);
  EXPECT_EQ(got->image->pixels, img.pixels);
}

// ---- reload_filters -------------------------------------------------------

struct FilterCase {
  // The stored settings, each left unwritten when empty; added is what must follow kBuiltIn
  // afterwards and skip is the expected SKIP_IMAGES.
  const char* label;
  std::optional<std::string> excluded_apps;
  std::optional<std::string> skip_images;
  std::vector<std::string> added;
  bool skip;
};
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.label;
}

class ReloadFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ReloadFilters, BuildsListFromSettings) {
  const FilterCase& c = GetParam();
  // A fresh database in its own temporary folder per row, so no setting leaks between rows.
  engine_test::TempDir dir;
  auto conn = db::open(dir.path());
  ASSERT_TRUE(conn);
  if (c.excluded_apps) {
    ASSERT_TRUE(db::set_setting(*conn, "excluded_apps", *c.excluded_apps));
  }
  if (c.skip_images) {
    ASSERT_TRUE(db::set_setting(*conn, "skip_images", *c.skip_images));
  }
  // A previous state that the reload must replace, not extend.
  capture::EXCLUDED_APPS.replace({"Stale"});
  // Starting from the opposite of the expected flag makes a reload that leaves SKIP_IMAGES alone
  // fail.
  capture::SKIP_IMAGES = !c.skip;

  capture::reload_filters(*conn);

  std::vector<std::string> expected = kBuiltIn;
  expected.insert(expected.end(), c.added.begin(), c.added.end());
  EXPECT_EQ(capture::EXCLUDED_APPS.snapshot(), expected);
  EXPECT_EQ(capture::SKIP_IMAGES.load(), c.skip);
}

// The rows pin these rules: excluded_apps counts only as a JSON array of strings, anything else
// adds nothing; empty strings and exact duplicates of a built-in or earlier name are dropped,
// first occurrence kept, with case mattering here unlike the capture match; skip_images is on only
// for exactly "true".
INSTANTIATE_TEST_SUITE_P(
    Settings, ReloadFilters,
    ::testing::Values(
        FilterCase{"nothing_stored", std::nullopt, std::nullopt, {}, false},
        FilterCase{"one_name", R"(["Notes"])", std::nullopt, {"Notes"}, false},
        FilterCase{"order_kept_duplicates_dropped",
                   R"(["Slack","Notes","Slack"])",
                   std::nullopt,
                   {"Slack", "Notes"},
                   false},
        FilterCase{
            "empty_and_built_in_add_nothing", R"(["","KeePass.exe"])", std::nullopt, {}, false},
        FilterCase{
            "duplicate_is_exact", R"(["keepass.exe"])", std::nullopt, {"keepass.exe"}, false},
        FilterCase{"not_json", "Notes, Slack", std::nullopt, {}, false},
        FilterCase{"object", R"({"Notes":1})", std::nullopt, {}, false},
        FilterCase{"plain_string", R"("Notes")", std::nullopt, {}, false},
        FilterCase{"mixed_array", R"(["Notes",3])", std::nullopt, {}, false},
        FilterCase{"skip_true", std::nullopt, "true", {}, true},
        FilterCase{"skip_upper_case", std::nullopt, "TRUE", {}, false},
        FilterCase{"skip_one", std::nullopt, "1", {}, false},
        FilterCase{"skip_false", std::nullopt, "false", {}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- reader ---------------------------------------------------------------

TEST(Reader, OnePasteMarkSuppressesExactlyOneChange) {
  auto desktop = platform::fake::install_fake_desktop();
  capture::EXCLUDED_APPS.replace(kBuiltIn);
  auto [signal_tx, signal_rx] = channel::bounded<capture::Signal>(64);
  auto [payload_tx, payload_rx] = channel::unbounded<capture::ClipPayload>();
  // The reader takes the receiving end of the signals and the sending end of the payloads, both
  // moved into its thread.
  std::thread reader(capture::reader_main, std::move(signal_rx), std::move(payload_tx));

  desktop->copy_text("written by our paste");
  // The mark is set after the copy and before the signal, so the reader consumes it on this
  // change.
  capture::IGNORE_NEXT = true;
  ASSERT_TRUE(signal_tx.send({}));
  // The flag going back to false proves the reader handled this signal before the absence of a
  // payload is checked.
  ASSERT_TRUE(engine_test::eventually([] { return !capture::IGNORE_NEXT.load(); }));
  EXPECT_FALSE(payload_rx.recv_timeout(100ms));

  desktop->copy_text("the user's next copy");
  ASSERT_TRUE(signal_tx.send({}));
  auto got = payload_rx.recv_timeout(20s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "the user's next copy");

  // Replacing the only sender with an empty one closes the signal channel; without it the join
  // would wait forever.
  signal_tx = {};  // the reader ends with its signal channel
  reader.join();
}

TEST(Reader, ACaptureThatThrowsIsLoggedAndCaptureGoesOn) {
  const engine_test::LogMark log;
  auto desktop = platform::fake::install_fake_desktop();
  capture::EXCLUDED_APPS.replace(kBuiltIn);
  auto [signal_tx, signal_rx] = channel::bounded<capture::Signal>(64);
  auto [payload_tx, payload_rx] = channel::unbounded<capture::ClipPayload>();
  std::thread reader(capture::reader_main, std::move(signal_rx), std::move(payload_tx));

  desktop->copy_text("unreadable");
  {
    // The reader thread reads this flag, so it is changed under the fake's mutex.
    std::lock_guard lock(desktop->mutex);
    desktop->read_text_throws = true;
  }
  ASSERT_TRUE(signal_tx.send({}));
  // The thrown message must appear after the fixed prefix, and the same reader must then serve the
  // next copy.
  EXPECT_TRUE(log.wait_for("clipboard capture failed: fake: text reader blew up"));
  {
    std::lock_guard lock(desktop->mutex);
    desktop->read_text_throws = false;
  }
  desktop->copy_text("the next copy");
  ASSERT_TRUE(signal_tx.send({}));
  auto got = payload_rx.recv_timeout(5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "the next copy");

  signal_tx = {};
  reader.join();
}

TEST(Reader, KeepsOneClipboardConnectionAndReplacesALostOne) {
  auto desktop = platform::fake::install_fake_desktop();
  capture::EXCLUDED_APPS.replace(kBuiltIn);
  auto [signal_tx, signal_rx] = channel::bounded<capture::Signal>(64);
  auto [payload_tx, payload_rx] = channel::unbounded<capture::ClipPayload>();
  std::thread reader(capture::reader_main, std::move(signal_rx), std::move(payload_tx));
  // ASSERT inside this lambda returns only from the lambda, and the test goes on after a failed
  // copy.
  const auto copy = [&](const std::string& text) {
    desktop->copy_text(text);
    ASSERT_TRUE(signal_tx.send({}));
    auto got = payload_rx.recv_timeout(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, text);
  };

  for (const char* text : {"one", "two", "three"}) copy(text);
  {
    std::lock_guard lock(desktop->mutex);
    // Three captures share one clipboard connection.
    EXPECT_EQ(desktop->clipboard_opens, 1);
  }
  // After the connections are lost the next capture must open exactly one new one, making two in
  // all.
  desktop->lose_clipboards();
  copy("after the display came back");
  {
    std::lock_guard lock(desktop->mutex);
    EXPECT_EQ(desktop->clipboard_opens, 2);
  }

  signal_tx = {};
  reader.join();
}

TEST(Reader, EndsWhenWriterIsGone) {
  auto desktop = platform::fake::install_fake_desktop();
  auto [signal_tx, signal_rx] = channel::bounded<capture::Signal>(64);
  auto [payload_tx, payload_rx] = channel::unbounded<capture::ClipPayload>();
  std::thread reader(capture::reader_main, std::move(signal_rx), std::move(payload_tx));
  // Dropping the payload receiver makes the reader's send of this copy fail; the join only returns
  // if the reader then ends.
  payload_rx = {};
  desktop->copy_text("nobody listens");
  ASSERT_TRUE(signal_tx.send({}));
  reader.join();
}

// ---- listener -------------------------------------------------------------

// Waits until a listener has read the counter once: what changes from then
// on is a copy, not content that was there at its start.
bool listening(FakeDesktop& desktop) {
  return engine_test::eventually([&] {
    std::lock_guard lock(desktop.mutex);
    return desktop.counter_reads > 0;
  });
}

// The LogMark member is built with the fixture, before SetUp, so only log lines of this test
// count.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override { desktop = platform::fake::install_fake_desktop(); }
  engine_test::LogMark log;
  std::shared_ptr<FakeDesktop> desktop;
};

TEST_F(Listener, SignalsOncePerIntervalAndNotForStartingContent) {
  desktop->copy_text("there before the start");
  auto [tx, rx] = channel::bounded<capture::Signal>(64);
  std::thread listener(capture::listener_main, std::move(tx));
  EXPECT_TRUE(log.wait_for("clipboard listener started (poll changeCount)"));
  ASSERT_TRUE(listening(*desktop));
  // 800 ms without a signal, more than two 300 ms intervals, shows content present at the start is
  // not reported.
  EXPECT_FALSE(rx.recv_timeout(800ms)) << "content present at start was signalled";

  // Three changes well inside one 300 ms interval make one signal.
  desktop->copy_text("a");
  desktop->copy_text("b");
  desktop->copy_text("c");
  EXPECT_TRUE(rx.recv_timeout(20s));
  // The burst of three copies must not produce a second signal in the following intervals.
  EXPECT_FALSE(rx.recv_timeout(700ms));

  desktop->copy_text("d");
  EXPECT_TRUE(rx.recv_timeout(20s));

  desktop->lose_counter();  // the display went away
  // Losing the counter must end the listener by itself and log why.
  listener.join();
  EXPECT_TRUE(log.wait_for("NSPasteboard unavailable, listener exiting"));
}

TEST_F(Listener, WithAnEventSourceSignalsEveryChangeAndNeverPollsWhileQuiet) {
  // With counter_waits set, every copy must produce its own signal and the counter must not be
  // read while nothing changes.
  desktop->counter_waits = true;
  desktop->copy_text("there before the start");
  auto [tx, rx] = channel::bounded<capture::Signal>(64);
  std::thread listener(capture::listener_main, std::move(tx));
  EXPECT_TRUE(log.wait_for("clipboard listener started (poll changeCount)"));
  ASSERT_TRUE(listening(*desktop));
  EXPECT_FALSE(rx.recv_timeout(400ms)) << "content present at start was signalled";

  // Copies far closer together than one poll interval each make their signal.
  for (int i = 0; i < 5; ++i) {
    desktop->copy_text("copy " + std::to_string(i));
    EXPECT_TRUE(rx.recv_timeout(20s)) << "copy " << i;
    // 50 ms between copies is well under one 300 ms poll interval, so polling alone would merge
    // them.
    std::this_thread::sleep_for(50ms);
  }
  const int reads = [&] {
    std::lock_guard lock(desktop->mutex);
    return desktop->counter_reads;
  }();
  // 700 ms of quiet spans more than two poll intervals; the read count taken just before must not
  // move.
  std::this_thread::sleep_for(700ms);
  {
    std::lock_guard lock(desktop->mutex);
    EXPECT_EQ(desktop->counter_reads, reads) << "the counter was read while nothing changed";
  }

  desktop->lose_counter();
  listener.join();
  EXPECT_TRUE(log.wait_for("NSPasteboard unavailable, listener exiting"));
}

TEST_F(Listener, ExitsAtOnceWithoutDisplay) {
  desktop->no_display = true;
  auto [tx, rx] = channel::bounded<capture::Signal>(64);
  // Run on the test thread: with no display the call must return by itself.
  capture::listener_main(std::move(tx));
  EXPECT_TRUE(log.wait_for("NSPasteboard unavailable, listener exiting"));
}

TEST_F(Listener, ReturnsQuietlyWhenReaderIsGone) {
  auto [tx, rx] = channel::bounded<capture::Signal>(64);
  std::thread listener(capture::listener_main, std::move(tx));
  ASSERT_TRUE(listening(*desktop));
  // With the receiver gone, the signal for the next change fails and the listener must return
  // without reporting the pasteboard unavailable.
  rx = {};
  desktop->copy_text("change nobody reads");
  listener.join();
  EXPECT_FALSE(log.contains("NSPasteboard unavailable"));
}

// ---- the running threads --------------------------------------------------
// capture::start runs its threads for the rest of the process, so each of these
// runs in a child process of its own.

class Started : public ::testing::Test {
 protected:
  // The threadsafe style re-runs the test binary for each child, so the child starts without the
  // parent's threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Started, CopiesBecomePayloadsWithTheirSource) {
  // Each exit code names the failed check: 4 the listener never read the counter, 1 the payload
  // was wrong, 2 a second payload arrived, 3 a thread name is missing.
  EXPECT_EXIT(
      {
        auto desktop = platform::fake::install_fake_desktop();
        desktop->copy_text("before start");
        capture::PayloadReceiver payloads = capture::start();
        if (!listening(*desktop)) engine_test::exit_child(4);
        desktop->set_frontmost(std::string("Notes"));
        desktop->copy_text("hello");
        auto got = payloads.recv_timeout(20s);
        if (!got || got->text != "hello" || got->source_app != "Notes") engine_test::exit_child(1);
        if (payloads.recv_timeout(700ms)) engine_test::exit_child(2);
        // The kernel keeps 15 bytes of a name: the supervisor shows as "clip-listener-s".
        const auto names = engine_test::thread_names();
        for (const char* name : {"clip-listener-s", "clip-listener", "clip-reader"}) {
          if (std::find(names.begin(), names.end(), name) == names.end())
            engine_test::exit_child(3);
        }
        engine_test::exit_child(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Started, BuiltInExclusionsHoldWithoutReload) {
  // Exit codes: 1 the list was not the built-ins at start, 2 the excluded copy came through, 3 the
  // next ordinary copy was not delivered.
  EXPECT_EXIT(
      {
        auto desktop = platform::fake::install_fake_desktop();
        if (capture::EXCLUDED_APPS.snapshot() != kBuiltIn) engine_test::exit_child(1);
        capture::PayloadReceiver payloads = capture::start();
        if (!listening(*desktop)) engine_test::exit_child(4);
        desktop->set_frontmost(std::string("KeePassXC"));
        desktop->copy_text("secret");
        if (payloads.recv_timeout(1s)) engine_test::exit_child(2);
        desktop->set_frontmost(std::string("Notes"));
        desktop->copy_text("note");
        auto got = payloads.recv_timeout(20s);
        engine_test::exit_child(got && got->text == "note" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Started, ListenerThatThrowsIsRestarted) {
  // The lambda's result becomes the exit code through exit_child, which removes the child's log
  // folder before ending the process.
  EXPECT_EXIT(engine_test::exit_child([] {
                const engine_test::LogMark log;
                auto desktop = platform::fake::install_fake_desktop();
                // Every counter read throws, so the listener dies at once and the supervisor's
                // restart is what the test watches.
                desktop->counter_throws = true;
                capture::PayloadReceiver payloads = capture::start();
                if (!log.wait_for("clipboard listener panicked, restarting in 5s")) {
                  return 1;
                }
                // A second listener is started after the pause.
                const bool restarted = engine_test::eventually(
                    [&] {
                      std::lock_guard lock(desktop->mutex);
                      // A second counter call can only come from a restarted listener; the 30 s
                      // limit leaves room for the 5 s pause.
                      return desktop->change_counter_calls >= 2;
                    },
                    30s);
                return restarted ? 0 : 2;
              }()),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(Started, ListenerWithoutDisplayIsReportedAndRestarted) {
  EXPECT_EXIT(engine_test::exit_child([] {
                const engine_test::LogMark log;
                auto desktop = platform::fake::install_fake_desktop();
                desktop->no_display = true;
                capture::PayloadReceiver payloads = capture::start();
                // Both the listener's own exit line and the supervisor's restart line must appear,
                // in this order of waiting.
                const bool both = log.wait_for("NSPasteboard unavailable, listener exiting") &&
                                  log.wait_for("clipboard listener exited, restarting in 5s");
                return both ? 0 : 1;
              }()),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
