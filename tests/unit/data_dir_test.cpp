// The data directory of the tool and the application, by one set of rules.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "kit/shared_kit/data_dir.hpp"

namespace {

namespace fs = std::filesystem;

// These are the only variables the resolver is tested against. ScopedEnv clears all four, so each
// case sees exactly the ones it lists.
constexpr const char* kVariables[] = {"TAVRIN_APP_DATA_DIR", "APPDATA", "XDG_DATA_HOME", "HOME"};

// Sets exactly the given variables of kVariables for the life of the object.
class ScopedEnv {
 public:
  // Saves the values that were set, unsets all four, then sets the given ones.
  explicit ScopedEnv(const std::map<std::string, std::string>& values) {
    for (const char* name : kVariables) {
      if (const char* old = std::getenv(name)) saved_[name] = old;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Unsets all four first, so variables that were absent before the test stay absent, then puts
  // back the saved values.
  ~ScopedEnv() {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

// The current user's home from the password database, or an empty path when there is no entry. It
// gives the expected result for the cases where HOME is missing or relative.
fs::path password_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? fs::path{entry->pw_dir} : fs::path{};
}

// Order of the rules: the tool variable, used as given or resolved from the current folder, and
// skipped when empty or not UTF-8. Then APPDATA, then an absolute XDG_DATA_HOME, then an absolute
// HOME with .local/share, and last the password-database home. Every rule except the tool variable
// appends the application folder.
TEST(DataDir, ToolVariablesFirstThenTheApplicationsOwnFolder) {
  const fs::path cwd = fs::current_path();
  const fs::path own_home = password_home() / ".local/share/com.tavrin.app";
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"tool variable",
       {{"TAVRIN_APP_DATA_DIR", "/d/tavrin"}, {"APPDATA", "/a"}, {"HOME", "/h"}},
       fs::path{"/d/tavrin"}},
      {"relative tool variable from the current folder",
       {{"TAVRIN_APP_DATA_DIR", "shared"}},
       cwd / "shared"},
      {"empty tool variable is unset",
       {{"TAVRIN_APP_DATA_DIR", ""}, {"APPDATA", "/a"}},
       fs::path{"/a/com.tavrin.app"}},
      {"tool variable that is not UTF-8 is unset",
       {{"TAVRIN_APP_DATA_DIR", "/d/\xff"}, {"APPDATA", "/a"}},
       fs::path{"/a/com.tavrin.app"}},
      {"APPDATA", {{"APPDATA", "/a"}, {"XDG_DATA_HOME", "/x"}}, fs::path{"/a/com.tavrin.app"}},
      {"XDG data home", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, fs::path{"/x/com.tavrin.app"}},
      {"relative XDG data home is ignored",
       {{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}},
       fs::path{"/h/.local/share/com.tavrin.app"}},
      {"home", {{"HOME", "/h"}}, fs::path{"/h/.local/share/com.tavrin.app"}},
      {"no HOME: the password database", {}, own_home},
      {"relative HOME: the password database", {{"HOME", "h"}}, own_home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env(c.env);
    EXPECT_EQ(data_dir::resolve(), c.expected);
  }
}

}  // namespace
