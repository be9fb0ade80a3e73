// Start-up: the shell's build order, the installed hooks and the setup step.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>

#include "platform/fake/fake_secret_store.hpp"
#include "src/capture.hpp"
#include "src/lib.hpp"
#include "src/sync_commands.hpp"
#include "tests/unit/app_test_support.hpp"
#include "tests/unit/sync_test_support.hpp"

namespace {

using platform::fake::FakeShell;

// A shell that notes, as its run begins, what the build has installed.
class WatchingShell : public FakeShell {
 public:
  using FakeShell::FakeShell;
  // Taking the snapshot inside run(), and not after build_and_run returns, shows what was already
  // installed when the shell began running.
  std::expected<void, std::string> run() override {
    services_at_run = services;
    // This is true only when all four hooks are set, so a single empty one makes it false.
    hooks_at_run = dispatcher && setup && window_event_handler && second_launch;
    setup = nullptr;  // the real setup would start threads that outlive the test
    return FakeShell::run();
  }
  // This is the fake shell's service list, copied in its order, so the test can check which
  // service came first.
  std::vector<std::string> services_at_run;
  bool hooks_at_run = false;
};

TEST(Run, TheShellRunsWithEveryServiceAndHookInPlace) {
  auto app = std::make_shared<platform::fake::FakeApp>();
  WatchingShell shell(app);
  ASSERT_TRUE(lib::build_and_run(shell).has_value());
  EXPECT_TRUE(shell.hooks_at_run);
  // Comparing as sets ignores the order in which services were registered and folds any duplicates
  // together; the order is checked only for the first entry, below.
  EXPECT_EQ(std::set(shell.services_at_run.begin(), shell.services_at_run.end()),
            (std::set<std::string>{"single-instance", "autostart", "hotkeys", "dialogs", "opener",
                                   "updater", "process"}));
  // A second launch is turned away before it starts any other service of its own.
  ASSERT_FALSE(shell.services_at_run.empty());
  EXPECT_EQ(shell.services_at_run.front(), "single-instance");
}

// The shell's run error text comes back unchanged as build_and_run's unexpected value.
TEST(Run, AnswersTheShellsFailure) {
  auto app = std::make_shared<platform::fake::FakeApp>();
  FakeShell shell(app);
  shell.run_error = "cannot open display";
  EXPECT_EQ(lib::build_and_run(shell), std::unexpected(std::string("cannot open display")));
}

// lib::run takes the shell by ownership and, when the run fails, dies by SIGABRT with a message
// naming the app and the error. EXPECT_EXIT runs it in a child process so the abort does not end
// the test binary.
TEST(Run, ShellEndsWithThePanicText) {
  auto app = std::make_shared<platform::fake::FakeApp>();
  auto shell = std::make_unique<FakeShell>(app);
  shell->run_error = "cannot open display";
  EXPECT_EXIT(lib::run(std::move(shell)), ::testing::KilledBySignal(SIGABRT),
              "error while running tavrin_app: cannot open display");
}

class Hooks : public app_test::AppFixture {
 protected:
  // Because the fake run fails, build_and_run returns after installing its hooks and its result is
  // thrown away; each test then calls an installed hook directly on the fake app.
  void SetUp() override {
    AppFixture::SetUp();
    shell = std::make_unique<FakeShell>(app);
    shell->run_error = "not run";  // only the build
    (void)lib::build_and_run(*shell);
  }
  std::unique_ptr<FakeShell> shell;
};

// A known command with a responder is dispatched and answered with JSON null. Names that differ
// from it only by being empty, capitalised or padded are refused, so the lookup is exact and
// case-sensitive.
TEST_F(Hooks, DispatcherIsTheCommandTable) {
  std::optional<nlohmann::ordered_json> answer;
  platform::Invocation known{"note_drag_start", nlohmann::json::object(), main,
                             platform::Responder([&](bool, const auto& v) { answer = v; })};
  EXPECT_TRUE(shell->dispatcher(*app, known));
  EXPECT_EQ(answer, nlohmann::ordered_json(nullptr));
  for (const char* name : {"", "Command", "note_drag_start "}) {
    platform::Invocation call{name, nlohmann::json::object(), main, {}};
    EXPECT_FALSE(shell->dispatcher(*app, call)) << name;
  }
}

// Whatever the arguments and working directory, main is shown and focused at the cursor moved 16
// pixels on each axis, so the cursor at (100, 100) puts main at (116, 116).
TEST_F(Hooks, SecondLaunchShowsMainAtTheCursor) {
  app->cursor = platform::PhysicalPosition{100, 100};
  shell->second_launch(*app, {"--ignored"}, "/somewhere");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->position, (platform::PhysicalPosition{116, 116}));
}

// A close request on the visible quick window is prevented, and the window is hidden instead.
TEST_F(Hooks, WindowEventHandlerIsTheWindowRules) {
  quick->visible = true;
  platform::WindowEvent close{platform::WindowEvent::Kind::CloseRequested};
  shell->window_event_handler(*app, *quick, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_FALSE(quick->visible);
}

// setup_with is handed two callbacks in place of the capture engine and the day-payload thread.
// Each one records the state it sees at the moment it is called, which lets the tests check what
// setup did before each start.
class SetupStep : public app_test::AppFixture {
 protected:
  // The setup step with a recording stand-in for capture and the writer.
  std::expected<void, std::string> setup() {
    return lib::setup_with(
        *app, {.start_engine =
                   [this](const std::filesystem::path& dir) {
                     engine_dirs.push_back(dir);
                     // SKIP_IMAGES is read inside the callback, so this is its value at the moment
                     // the engine starts, not after setup returns.
                     skip_images_at_engine_start = capture::SKIP_IMAGES.load();
                     auto conn = sqlite::open(dir / "tavrin_app.db");
                     // Preparing a query on the clips table succeeds only if the schema exists
                     // when the engine starts.
                     schema_at_engine_start = conn && conn->prepare("SELECT COUNT(*) FROM clips");
                   },
               .start_day_payload =
                   [this](platform::App& started) {
                     day_payload_apps.push_back(&started);
                     // This is true only if the sync state holder was already stored in the app's
                     // state before this thread started.
                     sync_held_at_day_payload =
                         started.state<sync_commands::SyncStateHolder>() != nullptr;
                   }});
  }
  std::vector<std::filesystem::path> engine_dirs;
  std::vector<platform::App*> day_payload_apps;
  bool sync_held_at_day_payload = false;
  bool skip_images_at_engine_start = false;
  bool schema_at_engine_start = false;
};

TEST_F(SetupStep, CreatesTheDataDirectoryAndTheDatabaseAndStartsTheEngineThere) {
  ASSERT_TRUE(setup().has_value());
  EXPECT_EQ(engine_dirs, std::vector{*app->data_dir});
  EXPECT_TRUE(std::filesystem::is_directory(*app->data_dir));
  EXPECT_TRUE(std::filesystem::is_regular_file(*app->data_dir / "tavrin_app.db"));
  EXPECT_TRUE(std::filesystem::is_directory(*app->data_dir / "logs"));
  // No window is shown by the start.
  for (auto& w : app->windows()) EXPECT_FALSE(*w->is_visible()) << w->label();
}

// When the data directory cannot be resolved, setup fails before either callback runs.
TEST_F(SetupStep, FailsWhenTheDataDirectoryCannotBeResolved) {
  app->data_dir.reset();
  EXPECT_FALSE(setup().has_value());
  EXPECT_TRUE(engine_dirs.empty());
  EXPECT_TRUE(day_payload_apps.empty());
}

// Before setup no holder exists. Afterwards the day-payload callback has run exactly once with
// this same app, and it saw a manager that is not flushing and has no last sync.
TEST_F(SetupStep, ManagesOneSyncManagerBeforeTheDayPayloadThreadStarts) {
  EXPECT_EQ(app->state<sync_commands::SyncStateHolder>(), nullptr);
  ASSERT_TRUE(setup().has_value());
  EXPECT_EQ(day_payload_apps, std::vector<platform::App*>{app.get()});
  EXPECT_TRUE(sync_held_at_day_payload);
  const auto holder = app->state<sync_commands::SyncStateHolder>();
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(holder->manager, nullptr);
  EXPECT_FALSE(holder->manager->flushing());
  EXPECT_EQ(holder->manager->status({}).last, std::nullopt);
}

TEST_F(SetupStep, SyncPasswordsComeFromTheInstalledKeychainUnlessInMemoryIsAsked) {
  struct Case {
    std::optional<std::string> e2e;
    bool keychain;
  };
  // E2E unset or "true" keeps the keychain password, and only "1" switches to the in-memory one.
  // The keychain holds "from-keychain" for alice, while the environment offers "from-memory".
  for (const Case& c : {Case{std::nullopt, true}, Case{"1", false}, Case{"true", true}}) {
    auto keychain = std::make_shared<platform::fake::FakeSecretStore>();
    ASSERT_TRUE(keychain->set_secret("kelsaro.webdav", "alice", "from-keychain"));
    platform::fake::install_secret_store(keychain);
    sync_test::ScopedEnv e2e("E2E", c.e2e), mem("SYNC_MEMORY_PASSWORD", "from-memory"),
        user("SYNC_USERNAME", "alice"), service("SYNC_KEYRING_SERVICE", std::nullopt);
    // Calling SetUp again inside the loop runs the fixture's set-up once per case, after that
    // case's keychain and environment are in place.
    SetUp();
    ASSERT_TRUE(setup().has_value());
    const auto holder = app->state<sync_commands::SyncStateHolder>();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->manager->credentials()->get_password("alice").value(),
              c.keychain ? "from-keychain" : "from-memory")
        << c.e2e.value_or("<unset>");
    // The fake store is removed so that the next case or test does not find it installed.
    platform::fake::install_secret_store(nullptr);
  }
}

TEST_F(SetupStep, GoesOnWhenTheDatabaseCannotBeOpened) {
  // A directory in place of the database file.
  std::filesystem::create_directories(*app->data_dir / "tavrin_app.db");
  // The database cannot be opened over a directory, yet setup still reports success.
  EXPECT_TRUE(setup().has_value());
  EXPECT_EQ(engine_dirs, std::vector{*app->data_dir}) << "capture starts all the same";
}

// Capture started any earlier would store what the user's filters skip, and
// the writer would meet a file without its tables.
TEST_F(SetupStep, TheEngineStartsOnTheSchemaAndTheFiltersOfTheSettings) {
  {
    // The inner block closes this connection before setup opens the same file. Writing
    // skip_images=true into the settings table is what setup is expected to load.
    std::filesystem::create_directories(*app->data_dir);
    auto conn = db::open(*app->data_dir);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(db::set_setting(*conn, "skip_images", "true").has_value());
  }
  // Resetting the global first means a true value after setup can only have come from the stored
  // setting.
  capture::SKIP_IMAGES = false;
  ASSERT_TRUE(setup().has_value());
  EXPECT_TRUE(capture::SKIP_IMAGES.load());
  EXPECT_TRUE(skip_images_at_engine_start);
  EXPECT_TRUE(schema_at_engine_start);
}

TEST_F(SetupStep, BuildsTheHiddenTrayMenuAndTheIconWithItsTooltipInTheLanguage) {
  ASSERT_TRUE(setup().has_value());
  auto menu = app->window("tray-menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_FALSE(menu->visible);
  EXPECT_EQ(menu->config.url, "tray_menu.html?v=2");
  EXPECT_EQ(menu->config.title, "TavrinTrayMenu");
  EXPECT_EQ(std::pair(menu->config.width, menu->config.height), std::pair(210.0, 200.0));
  EXPECT_TRUE(menu->config.transparent);
  EXPECT_TRUE(menu->config.always_on_top);
  EXPECT_FALSE(menu->config.decorations);
  EXPECT_FALSE(menu->config.resizable);
  EXPECT_FALSE(menu->config.focus_on_show);
  EXPECT_TRUE(menu->config.focusable);

  auto icon = app->fake_tray.find("main-tray");
  ASSERT_NE(icon, nullptr);
  // The icon image is 32 by 32 pixels at 4 bytes per pixel, so 32 × 32 × 4 = 4096 bytes.
  EXPECT_EQ(icon->config.image.width, 32u);
  EXPECT_EQ(icon->config.image.height, 32u);
  EXPECT_EQ(icon->config.image.pixels.size(), 32u * 32u * 4u);
  EXPECT_EQ(icon->config.tooltip, "Tavrin");
  // The config tooltip stays "Tavrin", while the live tooltip adds the shortcut hint; the language
  // event sent to main is the last thing setup emits to it.
  EXPECT_EQ(icon->tooltip, "Tavrin (Ctrl+` to open)");
  EXPECT_EQ(main->events.back().first, "tray-lang-changed");
}

// First, making the tray icon fails. Then a fresh app already has a tray-menu window, so making
// the menu window fails; setup returns an error and leaves no main-tray icon behind.
TEST_F(SetupStep, FailsWhenTheTrayIconOrItsMenuWindowCannotBeBuilt) {
  app->fake_tray.fail_create = true;
  EXPECT_FALSE(setup().has_value());

  app = std::make_shared<platform::fake::FakeApp>();
  // A separate data directory keeps the fresh app off the first app's files.
  app->data_dir = tmp.path() / "second";
  app->add_window("tray-menu");  // a second window of that label cannot be made
  EXPECT_FALSE(setup().has_value());
  EXPECT_EQ(app->fake_tray.find("main-tray"), nullptr);
}

}  // namespace
