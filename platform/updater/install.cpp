// Installing a verified update in place of the executable, and relaunching it.
#include "platform/updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "platform/updater/updater.hpp"

namespace platform::updater {
namespace {

// Reads errno when called, so it must follow the failing call directly, before anything else that
// may change errno.
std::string system_error(std::string_view what) {
  return fmt::format("cannot install the update: {}: {}", what, std::strerror(errno));
}

}  // namespace

bool refuses_writes(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

std::string not_writable(const std::filesystem::path& folder) {
  return fmt::format(
      "cannot install the update: the folder {} is not writable (the program may have been "
      "installed by a package manager)",
      folder.string());
}

// The file sits in the target's own folder so that the later rename stays on one file system and
// replaces the target atomically. mkostemp overwrites the XXXXXX in place, so pattern then holds
// the real path: for /opt/x/app it is /opt/x/.app.update- followed by six characters.
std::expected<TempFile, std::string> TempFile::beside(const std::filesystem::path& target) {
  const auto folder = target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    if (refuses_writes(errno)) return std::unexpected(not_writable(folder));
    return std::unexpected(
        system_error(fmt::format("cannot create a file in {}", folder.string())));
  }
  return TempFile(fd, pattern);
}

TempFile::TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

// The moved-from object keeps fd -1 and an explicitly cleared path, so its destructor neither
// closes nor unlinks what now belongs to the new object.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

// An empty path marks a file already renamed into place, so only unfinished files are unlinked.
TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

// Loops over partial writes and retries after EINTR; a write of zero bytes ends the loop as a
// failure instead of spinning.
std::expected<void, std::string> TempFile::write_all(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(system_error("write"));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The sync comes before close so that the data is on disk before the rename makes it the
// executable. fd_ is cleared before close is called, so the destructor never closes the descriptor
// a second time, even when close fails.
std::expected<void, std::string> TempFile::finish() {
  if (::fsync(fd_) != 0) return std::unexpected(system_error("fsync"));
  if (::fchmod(fd_, 0755) != 0) return std::unexpected(system_error("chmod"));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(system_error("close"));
  return {};
}

// path_ is cleared right after the rename so the destructor does not unlink the file now at the
// target. Syncing the folder is best effort: a failure to open or sync it is not reported.
std::expected<void, std::string> TempFile::rename_over(const std::filesystem::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0)
    return std::unexpected(system_error(fmt::format("rename over {}", target.string())));
  path_.clear();
  // The new directory entry survives a crash only once the folder is synced.
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// /proc/self/cmdline holds the arguments separated by NUL bytes, for example "app\0-x\0", which
// gives "app" and "-x". The loop stops when start reaches the end, so a trailing NUL adds no empty
// argument. With no arguments, the executable path is used as argv[0].
std::expected<Launch, std::string> current_launch() {
  Launch launch;
  std::error_code ec;
  launch.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot find the program: {}", ec.message()));
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t start = 0; start < all.size();) {
    const auto end = all.find('\0', start);
    launch.args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (launch.args.empty()) launch.args.push_back(launch.executable.string());
  return launch;
}

// execv returns only when it fails, so reaching the return means the process was not replaced. The
// const_cast is needed because execv takes non-const char pointers; POSIX says it does not modify
// the strings.
std::string relaunch(const Launch& launch) {
  std::vector<char*> argv;
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(launch.executable.c_str(), argv.data());
  return fmt::format("cannot start {}: {}", launch.executable.string(), std::strerror(errno));
}

}  // namespace platform::updater
