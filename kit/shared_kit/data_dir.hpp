#pragma once
// The data directory that the desktop application and the command-line tool
// share, found by one set of rules for both.

#include <filesystem>
#include <optional>

namespace data_dir {

// The user's home folder: $HOME when absolute, else the user's entry of the
// password database.
std::optional<std::filesystem::path> home_dir();

// TAVRIN_APP_DATA_DIR (a relative one taken from the current folder); else APPDATA joined with
// "com.tavrin.app"; else the application's own folder "com.tavrin.app" under the XDG data home
// ($XDG_DATA_HOME when absolute, else ~/.local/share, the home folder being
// home_dir()). Empty and non-UTF-8 values count as unset. The answer is
// absolute, so the paths stored beside it hold wherever a program runs; none
// when no rule gives a folder.
std::optional<std::filesystem::path> resolve();

}  // namespace data_dir
