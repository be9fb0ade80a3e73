// The installed layout: this build tree installed with `cmake --install` into a
// temporary prefix (whose name has a blank, as a user's folder may), and the
// installed programs run from there as a user runs them, in a private X session.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/updater/updater.hpp"
#include "src/db.hpp"
#include "tests/integration/cli_process.hpp"
#include "tests/support/app_data.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/signing_keys.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/tavrin_window.hpp"

// The test process's environment, copied entry by entry for the application spawned in the Wayland
// test so that only WAYLAND_DISPLAY differs.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cli_test::run_tool;
using test_support::TempDir;

// Every file the Tavrin component must put under the prefix, as paths relative to it; both the
// files found on disk and the manifest must equal this set exactly, so a file added to or dropped
// from the install has to be listed or removed here too. TAVRIN_HELPER_DIR and TAVRIN_DOC_DIR are
// folders given by the build and joined as relative paths.
const std::set<std::string> kLayout = {
    "bin/tavrin",
    "bin/tavrin_app",
    std::string(TAVRIN_HELPER_DIR) + "/tavrin_copy",
    "share/applications/com.tavrin.app.desktop",
    "share/icons/hicolor/32x32/apps/com.tavrin.app.png",
    "share/icons/hicolor/128x128/apps/com.tavrin.app.png",
    "share/icons/hicolor/scalable/apps/com.tavrin.app.svg",
    "share/metainfo/com.tavrin.app.metainfo.xml",
    "share/man/man1/tavrin.1.gz",
    "share/man/man1/tavrin_app.1.gz",
    std::string(TAVRIN_DOC_DIR) + "/copyright",
    std::string(TAVRIN_DOC_DIR) + "/changelog.gz",
};

using tavrin_test::eventually;

// A file that cannot be opened gives an empty vector: the stream fails and getline stops at once.
// Line breaks are not kept.
std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A prefix with this build tree's programs, menu entry and icons installed in it.
class Install {
 public:
  // The constructor runs the whole install. dir_ and prefix_ are already set when the body runs,
  // because members are initialised before it in their declared order.
  Install() {
    // Laid out like /usr: folders others may read, but not write.
    ::chmod(dir_.path().c_str(), 0755);
    // The install runs with only /usr/bin and /bin on PATH, in the temporary folder, and with the
    // bound 120'000 handed to run_tool.
    auto run = run_tool(
        CMAKE_COMMAND,
        {"--install", TAVRIN_BUILD_DIR, "--prefix", prefix_.string(), "--component", "Tavrin"},
        {{"PATH", "/usr/bin:/bin"}}, dir_.path(), 120'000);
    // Both streams are kept so that SetUp can show them when the install failed; ok_ is true only
    // for exit code 0.
    output_ = run.out + run.err;
    ok_ = run.exit_code == 0;
    // Kept at once: another install of the component writes the same manifest.
    manifest_ = lines_of(fs::path(TAVRIN_BUILD_DIR) / "install_manifest_Tavrin.txt");
  }

  bool ok() const { return ok_; }
  const std::string& output() const { return output_; }
  const fs::path& prefix() const { return prefix_; }
  const std::vector<std::string>& manifest() const { return manifest_; }

  // Every file under the prefix, relative to it.
  std::set<std::string> files() const {
    std::set<std::string> found;
    // Directories are left out, so an empty folder under the prefix never shows up in the
    // comparison with kLayout.
    for (const auto& e : fs::recursive_directory_iterator(prefix_))
      if (!e.is_directory()) found.insert(fs::relative(e.path(), prefix_).string());
    return found;
  }

 private:
  // dir_ must stay declared before prefix_, whose initialiser reads dir_.path(). The prefix
  // folder's name contains a blank.
  TempDir dir_;
  fs::path prefix_ = dir_.path() / "Tavrin Apps";
  std::string output_;
  bool ok_ = false;
  std::vector<std::string> manifest_;
};

// All tests of the suite share one Install, made once in SetUpTestSuite and deleted in
// TearDownTestSuite. If it failed, each test stops in SetUp and prints the install's output.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_ = new Install; }
  static void TearDownTestSuite() {
    delete install_;
    install_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(install_->ok()) << install_->output(); }

  static fs::path path(const std::string& relative) { return install_->prefix() / relative; }

  static inline Install* install_ = nullptr;
};

// The manifest holds the installed paths; turned relative to the prefix, they can be compared with
// kLayout directly. Both programs and the helper must also be executable for this process.
TEST_F(Installed, HoldsThePrograms_TheHelper_TheMenuEntryAndTheIconsAndNothingElse) {
  EXPECT_EQ(install_->files(), kLayout);
  std::set<std::string> listed;
  for (const auto& file : install_->manifest())
    listed.insert(fs::relative(file, install_->prefix()).string());
  EXPECT_EQ(listed, kLayout) << "the manifest lists what was installed";
  for (const char* program : {"bin/tavrin", "bin/tavrin_app"})
    EXPECT_EQ(::access(path(program).c_str(), X_OK), 0) << program;
  EXPECT_EQ(::access(path(std::string(TAVRIN_HELPER_DIR) + "/tavrin_copy").c_str(), X_OK), 0);
}

TEST_F(Installed, MenuEntryStartsTheInstalledApplicationWithItsIconAndWindowClass) {
  const auto entry = path("share/applications/com.tavrin.app.desktop");
  std::map<std::string, std::string> keys;
  // Lines without '=' are skipped, for example the group header. A key given twice keeps its last
  // value.
  for (const auto& line : lines_of(entry))
    if (auto eq = line.find('='); eq != std::string::npos)
      keys[line.substr(0, eq)] = line.substr(eq + 1);
  // The path has a blank: quoted, as the desktop-entry rules want.
  EXPECT_EQ(keys["Exec"], "\"" + path("bin/tavrin_app").string() + "\"");
  EXPECT_EQ(keys["Name"], "Tavrin");
  EXPECT_FALSE(keys["Comment"].empty());
  EXPECT_EQ(keys["Categories"], "Utility;");
  EXPECT_EQ(keys["StartupWMClass"], "Tavrin");
  EXPECT_EQ(keys["Icon"], "com.tavrin.app");

  // The validator must exit 0 and print nothing at all, so a warning alone also fails the case.
  auto validate = run_tool("/usr/bin/desktop-file-validate", {entry.string()}, {}, "/");
  EXPECT_EQ(validate.exit_code, 0) << validate.out << validate.err;
  EXPECT_EQ(validate.out + validate.err, "");

  // The icon the entry names, in each size of the hicolor theme.
  const std::pair<std::string, int> icons[] = {{"32x32/apps/com.tavrin.app.png", 32},
                                               {"128x128/apps/com.tavrin.app.png", 128},
                                               {"scalable/apps/com.tavrin.app.svg", 32}};
  // gdk_pixbuf_get_file_info returns null when it cannot read the file's format. For the SVG, the
  // size checked is the one gdk-pixbuf reports for it, which must be 32 by 32.
  for (const auto& [icon, size] : icons) {
    const auto file = path("share/icons/hicolor/" + icon);
    int width = 0, height = 0;
    EXPECT_NE(gdk_pixbuf_get_file_info(file.c_str(), &width, &height), nullptr) << icon;
    EXPECT_EQ(width, size) << icon;
    EXPECT_EQ(height, size) << icon;
  }
}

TEST_F(Installed, SoftwareCentreRecordIsValidAndNamesTheMenuEntryAndThisRelease) {
  const auto record = path("share/metainfo/com.tavrin.app.metainfo.xml");
  // --no-net keeps the validation offline, and --pedantic makes it report even minor findings.
  auto validate =
      run_tool("/usr/bin/appstreamcli", {"validate", "--no-net", "--pedantic", record.string()},
               {{"LANG", "C.UTF-8"}}, "/");
  EXPECT_EQ(validate.exit_code, 0) << validate.out << validate.err;
  std::ifstream in(record);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">com.tavrin.app.desktop</launchable>"),
            std::string::npos);
  // TAVRIN_VERSION_TEXT is a string literal, so it is joined to the text around it at compile
  // time.
  EXPECT_NE(text.find("<release version=\"" TAVRIN_VERSION_TEXT "\""), std::string::npos)
      << "the newest release is this build's version";
}

// Without a display, as from a text console or over ssh: the arguments are
// answered, and a start ends in one line.
TEST_F(Installed, ApplicationAnswersItsArgumentsWithoutADisplay) {
  const auto app = path("bin/tavrin_app").string();
  for (const char* arg : {"--version", "-V"}) {
    auto run = run_tool(app, {arg}, {}, "/");
    EXPECT_EQ(run.exit_code, 0) << arg << ": " << run.err;
    EXPECT_EQ(run.out, "tavrin_app " TAVRIN_VERSION_TEXT "\n") << arg;
    EXPECT_EQ(run.err, "") << arg;
  }
  for (const char* arg : {"--help", "-h"}) {
    auto run = run_tool(app, {arg}, {}, "/");
    EXPECT_EQ(run.exit_code, 0) << arg << ": " << run.err;
    EXPECT_TRUE(run.out.starts_with("usage: tavrin_app [-h | --help] [-V | --version]\n"))
        << run.out;
    EXPECT_EQ(run.err, "") << arg;
  }

  // Each case pairs the arguments with the one the message must name. An extra word after
  // --version is refused rather than ignored. A usage error exits with 2, whereas a missing
  // display below exits with 1.
  const std::pair<std::vector<std::string>, std::string> unknown[] = {
      {{"--verbose"}, "--verbose"}, {{"--version", "now"}, "now"}};
  for (const auto& [args, named] : unknown) {
    auto run = run_tool(app, args, {}, "/");
    EXPECT_EQ(run.exit_code, 2) << named;
    EXPECT_TRUE(run.err.starts_with("tavrin_app: unknown argument " + named + "\nusage: "))
        << run.err;
    EXPECT_EQ(run.out, "") << named;
  }

  // Three starts without a usable X display: no display variables, only a Wayland one, and DISPLAY
  // pointing at :987 where no server answers.
  const std::pair<const char*, cli_test::Env> no_x11[] = {
      {"nothing", {}},
      {"a Wayland display only", {{"WAYLAND_DISPLAY", "wayland-0"}}},
      {"an X display no server answers", {{"DISPLAY", ":987"}}},
  };
  for (const auto& [what, env] : no_x11) {
    SCOPED_TRACE(what);
    auto run = run_tool(app, {}, env, "/");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with("tavrin_app: an X11 display is needed: ")) << run.err;
    // One newline together with the check that the text ends in one means the whole message is
    // exactly one line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(Installed, ToolAnswersItsVersionAndCopiesThroughTheInstalledHelper) {
  TempDir data;
  const auto tool = path("bin/tavrin").string();
  auto version = run_tool(tool, {"--version"}, {}, data.path());
  EXPECT_EQ(version.exit_code, 0) << version.err;
  // The installed tool must report the same version as the tool in the build tree.
  EXPECT_EQ(version.out, run_tool(TAVRIN_CLI_PATH, {"--version"}, {}, data.path()).out);
  EXPECT_TRUE(version.out.starts_with("tavrin ")) << version.out;

  // The clip goes straight into a database in a fresh folder; TAVRIN_APP_DATA_DIR below points the
  // tool at that folder.
  auto conn = db::open(data.path());
  ASSERT_TRUE(conn);
  auto id =
      db::insert_clip(*conn, {.clip_type = "text", .text = "installed copy", .source_app = "Test"});
  ASSERT_TRUE(id);
  const cli_test::Env env{{"DISPLAY", std::getenv("DISPLAY")},
                          {"TAVRIN_APP_DATA_DIR", data.path().string()}};
  // Nothing beside the installed tool: the copy works only through the helper folder.
  auto copy = run_tool(tool, {"copy", std::to_string(*id)}, env, data.path());
  EXPECT_EQ(copy.exit_code, 0) << copy.err;
  EXPECT_EQ(copy.err, "");
  // env[0] is the DISPLAY entry, reused alone so that xclip reads the same X server's clipboard.
  auto pasted = run_tool("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, {env[0]}, "/");
  EXPECT_EQ(pasted.out, "installed copy");
}

// As on a Wayland desktop, where XWayland provides the X display beside the
// Wayland one: the program runs on X11 all the same, and its log says once what
// capture sees there.
TEST_F(Installed, ApplicationStartsFromItsInstalledPathOnX11BesideAWaylandDisplay) {
  const auto app = path("bin/tavrin_app").string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with("WAYLAND_DISPLAY=")) env_text.emplace_back(*e);
  env_text.emplace_back("WAYLAND_DISPLAY=wayland-tavrin-test");
  std::vector<char*> envp;
  // The pointers refer into env_text's strings, which must outlive the posix_spawn call; the array
  // ends with the null that posix_spawn requires.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto out = (fs::path(std::getenv("XDG_RUNTIME_DIR")) / "installed-app.out").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to a file, and standard error is duplicated onto it, so both appear in
  // the failure messages below.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(app.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn returns 0 on success and an error number otherwise.
  ASSERT_EQ(posix_spawn(&pid, app.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  const auto logs = [] { return tavrin_test::app_logs(); };
  EXPECT_TRUE(eventually([&] { return logs().find("database ready at ") != std::string::npos; }))
      << logs() << tavrin_test::read_file(out);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  // Xlib's default error handler ends the process. This one ignores every error, so a window that
  // goes away while windows are being searched does not end the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  EXPECT_TRUE(eventually([&] { return tavrin_test::find_tavrin_window(d, "Tavrin").has_value(); }))
      << tavrin_test::read_file(out);
  XCloseDisplay(d);
  std::error_code ec;
  // /proc/<pid>/exe names the binary the kernel started, which confirms it is the installed
  // program.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec), fs::path(app));
  const std::string wayland = "a Wayland desktop: running through XWayland, capture sees only";
  EXPECT_TRUE(eventually([&] { return logs().find(wayland) != std::string::npos; })) << logs();
  const auto log = logs();
  // find equal to rfind means the phrase occurs only once, since the wait above already found it
  // at least once.
  EXPECT_EQ(log.find(wayland), log.rfind(wayland)) << "said once: " << log;

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

// The installed copy in a folder its user cannot write is updated by whoever
// installed it: the updater says so before it asks the server for anything.
TEST_F(Installed, UpdaterRefusesBeforeFetchingWhereItsUserCannotWrite) {
  using platform::updater::Updater;
  test_support::SigningKeys keys;
  // The server answers 404 to everything, but the case expects no connection to reach it at all.
  test_support::HttpServer server([](const test_support::HttpRequest&) {
    return test_support::HttpResponse{404, {}, "missing"};
  });
  const auto bin = path("bin");
  // The bin folder is made read-only only when not running as root. In either case, both updater
  // calls then run inside as_unprivileged_user.
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(bin.c_str(), 0555), 0);
  }
  // https_only is off because the server's base URL is used for both the check and the offer. The
  // running version 0.0.1 is below the offered 9.0.0.
  Updater updater({server.base_url(), keys.public_base64(), /*https_only=*/false}, "0.0.1",
                  bin / "tavrin_app");
  const platform::updater::Offer offer{"9.0.0", "", "", server.base_url() + "f", keys.sign("x"), 1};
  auto texts = test_support::as_unprivileged_user([&] {
    auto found = updater.check();
    auto done = updater.download_and_install(offer, {});
    // Each call gives "checked" or "installed" on success, or its error text otherwise. The case
    // expects the same refusal from both, joined by a newline.
    return (found ? std::string("checked") : found.error()) + "\n" +
           (done ? std::string("installed") : done.error());
  });
  // The folder's mode goes back to 0755 so later cases, and the removal of the temporary folder,
  // can write in it again.
  if (::geteuid() != 0) ::chmod(bin.c_str(), 0755);
  ASSERT_TRUE(texts);
  const auto text = "cannot install the update: the folder " + bin.string() +
                    " is not writable (the program may have been installed by a package manager)";
  EXPECT_EQ(*texts, text + "\n" + text);
  // No connection at all shows that the refusal came before any request.
  EXPECT_EQ(server.connections(), 0u);
}

// `make uninstall`'s step on the manifest of an install: exactly the listed
// files go, and the helper folder with them; what else is there stays.
TEST(Uninstall, RemovesExactlyWhatTheManifestLists) {
  // This case has an Install of its own rather than the suite's, because it deletes files. The
  // manifest is copied into its own folder, since another install of the component rewrites the
  // one in the build tree.
  Install install;
  ASSERT_TRUE(install.ok()) << install.output();
  TempDir work;
  const auto manifest = work.path() / "install_manifest.txt";
  {
    std::ofstream out(manifest);
    for (const auto& line : install.manifest()) out << line << "\n";
  }
  const auto prefix = install.prefix();
  // A foreign program and menu entry that must survive, and one listed icon removed beforehand, so
  // the script meets a file that is already gone.
  std::ofstream(prefix / "bin" / "other-program") << "not ours";
  fs::create_directories(prefix / "share/applications");
  std::ofstream(prefix / "share/applications/other.desktop") << "[Desktop Entry]\n";
  fs::remove(prefix / "share/icons/hicolor/128x128/apps/com.tavrin.app.png");

  // uninstall.cmake runs in script mode (-P), with the manifest, helper folder and doc folder
  // passed as -D definitions.
  const auto uninstall = [&] {
    return run_tool(
        CMAKE_COMMAND,
        {"-DMANIFEST=" + manifest.string(), "-DHELPER_DIR=" TAVRIN_HELPER_DIR,
         "-DDOC_DIR=" TAVRIN_DOC_DIR, "-P", TAVRIN_SOURCE_DIR "/cmake/install/uninstall.cmake"},
        {{"PATH", "/usr/bin:/bin"}}, work.path());
  };
  auto run = uninstall();
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Only the two foreign files remain. The helper and doc folders are gone, while bin stays
  // because it still holds other-program.
  EXPECT_EQ(install.files(),
            (std::set<std::string>{"bin/other-program", "share/applications/other.desktop"}));
  EXPECT_FALSE(fs::exists(prefix / TAVRIN_HELPER_DIR));
  EXPECT_FALSE(fs::exists(prefix / TAVRIN_DOC_DIR));
  EXPECT_TRUE(fs::exists(prefix / "bin"));

  // A file already gone is no failure: the second run finds every one gone.
  run = uninstall();
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;

  fs::remove(manifest);
  // With no manifest, the script must fail and name the reason.
  run = uninstall();
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("nothing to uninstall"), std::string::npos) << run.err;
}

}  // namespace
