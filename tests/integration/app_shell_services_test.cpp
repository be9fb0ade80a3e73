// The GTK shell in a private X session: its services (the updater, the opener,
// autostart) as the pages and the system meet them.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/integration/app_shell_support.hpp"

namespace app_shell_test {
namespace {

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

// Whoever may write the entry chooses what runs at the next login: it and the
// folder made for it are the user's only, whatever the umask.
TEST(Autostart, EntryAndItsNewFolderAreTheUsersOnly) {
  auto* autostart = g_app->autostart();
  ASSERT_NE(autostart, nullptr);
  const auto folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart";
  std::filesystem::remove_all(folder);
  const mode_t old_umask = ::umask(000);
  const bool enabled = autostart->enable().has_value();
  ::umask(old_umask);
  ASSERT_TRUE(enabled);
  EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms(0700));
  EXPECT_EQ(std::filesystem::status(folder / "tavrin.desktop").permissions(),
            std::filesystem::perms(0600));
  EXPECT_TRUE(autostart->disable().has_value());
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

}  // namespace
}  // namespace app_shell_test

int main(int argc, char** argv) {
  return app_shell_test::run_in_shell(argc, argv);
}
