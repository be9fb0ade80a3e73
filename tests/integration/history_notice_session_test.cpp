// The real application in a private X session, started on a history database
// that is no database any more and under a umask of 000: the main window names
// the history with its path and what to do, the file stays as it was, and
// everything the program writes is its user's only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/app_data.hpp"
#include "tests/support/application_tests.hpp"
#include "tests/support/page_calls.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tavrin_test::spin_until;

platform::App* g_app = nullptr;

// What the damaged database held before the program started.
const std::string kDamaged = std::string("garbage, not SQLite") + std::string(4077, '\x5a');

fs::path db_file() {
  return tavrin_test::app_data_dir() / "tavrin_app.db";
}

json in_page(const std::string& body) {
  auto result = tavrin_test::run_in_page(*g_app, "main", body);
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or(json());
}

// The text of the main window's notice about the history, once it shows one.
std::string notice() {
  std::string text;
  spin_until(
      [&] {
        const json found = in_page(
            "const n = document.querySelector('.tv-store-notice'); return n ? n.textContent : '';");
        text = found.is_string() ? found.get<std::string>() : "";
        return !text.empty();
      },
      30s);
  return text;
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

class DamagedHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool loaded =
        spin_until([] { return platform::gtk::page_loaded(*g_app, "main"); }, 60s);
    ASSERT_TRUE(loaded) << "the main page did not load";
  }
};

TEST_F(DamagedHistory, MainWindowNamesItsPathAndWhatToDoAndTheLogSaysItOnce) {
  const std::string text = notice();
  EXPECT_NE(text.find(db_file().string()), std::string::npos) << text;
  EXPECT_NE(text.find("file is not a database"), std::string::npos) << text;
  EXPECT_NE(text.find("Move the file elsewhere to start a new history"), std::string::npos) << text;
  // Asked again by later loads, the finding is not logged again.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(tavrin_test::page_call(*g_app, "main", "get_history_state").has_value());
  EXPECT_EQ(count_of(tavrin_test::app_logs(), "history database cannot be used"), 1u)
      << tavrin_test::app_logs();
  EXPECT_EQ(tavrin_test::read_file(db_file()), kDamaged);
}

// Under a umask of 000 the data folder and its logs are still the user's only,
// and the web engine keeps its data and cache inside the data folder instead
// of folders of its own in the user's shared XDG folders.
TEST_F(DamagedHistory, EverythingWrittenUnderAnOpenUmaskIsTheUsersOnly) {
  const fs::path data = tavrin_test::app_data_dir();
  EXPECT_EQ(mode_of(data), 0700u);
  for (const char* folder : {"logs", "webkit", "webkit/data", "webkit/cache"})
    EXPECT_EQ(mode_of(data / folder), 0700u) << folder;
  std::size_t logs = 0;
  for (const auto& entry : fs::directory_iterator(data / "logs")) {
    EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    ++logs;
  }
  EXPECT_GE(logs, 1u);
  for (const char* base : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    EXPECT_FALSE(fs::exists(fs::path(std::getenv(base)) / "tavrin_app")) << base;
  }
}

// Moved away, the damaged file gives way to a new history, and the notice goes.
TEST_F(DamagedHistory, MovedAwayItGivesWayToANewHistory) {
  ASSERT_FALSE(notice().empty());
  fs::rename(db_file(), db_file().string() + ".damaged");
  // The window's focus reloads the page, as a user looking at it again would.
  EXPECT_TRUE(spin_until(
      [] {
        return in_page(
                   "window.dispatchEvent(new Event('focus'));"
                   "return !document.querySelector('.tv-store-notice');") == json(true);
      },
      30s));
  EXPECT_EQ(tavrin_test::read_file(db_file().string() + ".damaged"), kDamaged);
  EXPECT_EQ(mode_of(db_file()), 0600u);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Nothing the program makes may count on the umask to keep others out.
  ::umask(000);
  fs::create_directories(db_file().parent_path());
  std::ofstream(db_file(), std::ios::binary) << kDamaged;
  tavrin_test::run_tests_in_application(g_app);
}
