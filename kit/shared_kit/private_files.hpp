#pragma once
// The data folder holds everything the user ever copied, passwords included:
// only this user may enter it. Folders of it are made mode 0700 (an existing
// one of ours is tightened) and files inside are created mode 0600.

#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace private_files {

inline constexpr ::mode_t kFileMode = 0600;
inline constexpr ::mode_t kFolderMode = 0700;

// Creates `dir` with any missing parents. `dir` itself gets mode 0700; when it
// already exists and belongs to this user, group and others lose their access.
std::error_code make_dir(const std::filesystem::path& dir);

// Creates the missing parents of `dir` with mode 0700; existing ones are left
// as they are.
std::error_code make_parents(const std::filesystem::path& dir);

// Opens `path` for writing with flags `flags` (O_CREAT and O_WRONLY are added),
// creating it with mode 0600; a file descriptor, or -1 with errno set.
int open_for_writing(const std::filesystem::path& path, int flags);

}  // namespace private_files
