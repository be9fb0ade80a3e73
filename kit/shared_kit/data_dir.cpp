#include "kit/shared_kit/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>

#include "kit/shared_kit/text.hpp"

namespace data_dir {
namespace {

constexpr const char* kFolderName = "com.tavrin.app";

// An empty value would name the current folder.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !text::valid_utf8(value)) return std::nullopt;
  return std::string{value};
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  auto value = env(name);
  if (!value || value->front() != '/') return std::nullopt;
  return std::filesystem::path{*value};
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir == '/')
    return std::filesystem::path{found->pw_dir};
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve() {
  if (auto dir = env("TAVRIN_APP_DATA_DIR")) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(*dir, ec);
    if (ec) return std::nullopt;
    return absolute;
  }
  // Still honoured: a user or a script that sets it keeps both programs on one folder.
  if (auto appdata = env("APPDATA")) return std::filesystem::path{*appdata} / kFolderName;
  // Relative values are invalid by the XDG rules and ignored.
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / kFolderName;
  if (auto home = home_dir()) return *home / ".local" / "share" / kFolderName;
  return std::nullopt;
}

}  // namespace data_dir
