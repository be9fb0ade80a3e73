#include "kit/shared_kit/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace private_files {

std::error_code make_parents(const std::filesystem::path& dir) {
  if (!dir.has_parent_path() || dir.parent_path() == dir) return {};
  const std::filesystem::path parent = dir.parent_path();
  struct stat st {};
  if (::stat(parent.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? std::error_code{}
                               : std::make_error_code(std::errc::not_a_directory);
  }
  if (errno != ENOENT) return {errno, std::generic_category()};
  if (auto ec = make_parents(parent)) return ec;
  // Folders we make are ours alone, as the XDG rules ask of missing base folders.
  if (::mkdir(parent.c_str(), kFolderMode) != 0 && errno != EEXIST)
    return {errno, std::generic_category()};
  return {};
}

std::error_code make_dir(const std::filesystem::path& dir) {
  if (auto ec = make_parents(dir)) return ec;
  if (::mkdir(dir.c_str(), kFolderMode) == 0) {
    // mkdir's mode passes through the umask, which only takes bits away.
    return {};
  }
  if (errno != EEXIST) return {errno, std::generic_category()};
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // A folder of another user is left as it is: changing it is not ours to do.
  if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0 &&
      ::chmod(dir.c_str(), st.st_mode & 07700) != 0)
    return {errno, std::generic_category()};
  return {};
}

int open_for_writing(const std::filesystem::path& path, int flags) {
  return ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, kFileMode);
}

}  // namespace private_files
