// The one check before any file the user names is written: the history's own
// files are refused, however the path leads to them. Files are told apart by
// device and inode, so a symbolic link, a hard link, a relative path or ".."
// meets the same refusal as the file's own name.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "src/db.hpp"

namespace db {
namespace {

namespace fs = std::filesystem;

using Failure = std::unexpected<std::string>;

// Linux gives up on a chain of links at 40 as well.
constexpr int kMaxLinkHops = 40;

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// The path the write will reach: links followed, even a chain whose end does
// not exist yet (a write through a dangling link creates the file it names),
// the folder made canonical.
std::expected<fs::path, std::string> resolve(const fs::path& given) {
  std::error_code ec;
  fs::path path = fs::absolute(given, ec);
  if (ec) return Failure{ec.message()};
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    // A device's magic link ("/dev/stdout" to a pipe) has no canonical form;
    // it is written where it is.
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
  }
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (hops == kMaxLinkHops) return Failure{std::strerror(ELOOP)};
    fs::path link = fs::read_symlink(path, ec);
    if (ec) return Failure{ec.message()};
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  // "x/.." or "x/." names a folder, never a new file: resolve it whole.
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    fs::path whole = fs::weakly_canonical(path, ec);
    return ec ? path : whole;
  }
  fs::path folder = fs::canonical(path.parent_path(), ec);
  // A folder that is not there: the write fails by itself and creates nothing.
  if (ec) return path;
  return folder / name;
}

// True when `folder` or one of the folders above it is `images`.
bool within(const fs::path& folder, const Identity& images) {
  for (fs::path at = folder;; at = at.parent_path()) {
    if (identity_of(at) == images) return true;
    if (at == at.root_path() || !at.has_relative_path()) return false;
  }
}

// A second name of an image file, made with a hard link outside the folder.
bool is_linked_image(const struct stat& target, const fs::path& images) {
  if (!S_ISREG(target.st_mode) || target.st_nlink < 2) return false;
  std::error_code ec;
  for (fs::directory_iterator it{images, ec}, end; !ec && it != end; it.increment(ec)) {
    if (identity_of(it->path()) == Identity{target.st_dev, target.st_ino}) return true;
  }
  return false;
}

}  // namespace

fs::path database_path(const fs::path& data_dir) {
  return data_dir / "tavrin_app.db";
}

std::expected<fs::path, std::string> output_path(const fs::path& data_dir, const fs::path& path) {
  // A page can send any bytes; a path cut short at a NUL would name another file.
  if (path.native().find('\0') != std::string::npos)
    return Failure{std::string{"导出路径无效: 含有 NUL 字节"}};
  auto target = resolve(path);
  if (!target) return Failure{fmt::format("导出失败: {}", target.error())};

  const fs::path db_file = database_path(data_dir);
  const std::array<fs::path, 4> history = {
      db_file, db_file.native() + "-wal", db_file.native() + "-shm", db_file.native() + "-journal"};
  const auto refuse_history = [&] {
    return Failure{fmt::format("不能导出到历史数据库文件: {}", path.native())};
  };
  const auto refuse_images = [&] {
    return Failure{fmt::format("不能导出到历史的图片文件夹: {}", path.native())};
  };
  const std::optional<Identity> images = identity_of(data_dir / "images");

  struct stat target_stat {};
  if (::stat(target->c_str(), &target_stat) == 0) {
    const Identity found{target_stat.st_dev, target_stat.st_ino};
    if (std::ranges::any_of(history, [&](const fs::path& f) { return identity_of(f) == found; }))
      return refuse_history();
    if (images && (within(target->parent_path(), *images) || found == *images ||
                   is_linked_image(target_stat, data_dir / "images")))
      return refuse_images();
    return *target;
  }
  // Not there yet: a -wal or -shm of that name would be taken for the
  // history's own at its next opening, and a new file in the images folder is
  // removed as a leftover or stands where the next picture goes.
  const std::optional<Identity> folder = identity_of(target->parent_path());
  if (!folder) return *target;
  if (folder == identity_of(data_dir) && std::ranges::any_of(history, [&](const fs::path& f) {
        return f.filename() == target->filename();
      }))
    return refuse_history();
  if (images && within(target->parent_path(), *images)) return refuse_images();
  return *target;
}

}  // namespace db
