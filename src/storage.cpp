#include "src/storage.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "kit/shared_kit/image_codec.hpp"
#include "kit/shared_kit/private_files.hpp"
#include "kit/shared_kit/text.hpp"

namespace storage {
namespace {

constexpr std::size_t kThumbSide = 160;
// Far more than one writer thread can store in a millisecond; only a broken folder gets here.
constexpr int kMaxStampTries = 1000;

std::uint64_t stamp_of(std::chrono::system_clock::time_point now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Files in the making carry this prefix until they are complete; whatever
// carries it at start-up was cut off by a crash.
constexpr std::string_view kPartialPrefix = ".partial-";

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes `bytes` to a new partial file of `folder` and answers its path; like
// every file of the data folder it is private to its user (mkostemp's 0600).
std::optional<std::filesystem::path> write_partial(const std::filesystem::path& folder,
                                                   std::span<const std::uint8_t> bytes,
                                                   int& error) {
  std::string name = (folder / (std::string(kPartialPrefix) + "XXXXXX")).native();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  bool written = write_all(fd, bytes);
  if (!written) error = errno;
  if (::close(fd) != 0 && written) {
    error = errno;
    written = false;
  }
  if (!written) {
    remove_quietly(name);
    return std::nullopt;
  }
  return std::filesystem::path(name);
}

enum class Placed { placed, taken, failed };

// Renames a complete file to its final name, never over an existing file.
Placed place(const std::filesystem::path& partial, const std::filesystem::path& final_path) {
  if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0)
    return Placed::placed;
  if (errno == EEXIST) return Placed::taken;
  // A file system without the no-replace form: the single writer checked the name is free.
  std::error_code ec;
  if ((errno == EINVAL || errno == ENOSYS) && !std::filesystem::exists(final_path, ec) && !ec &&
      ::rename(partial.c_str(), final_path.c_str()) == 0) {
    return Placed::placed;
  }
  return Placed::failed;
}

std::optional<std::filesystem::path> encode_partial(const std::filesystem::path& folder,
                                                    std::size_t width, std::size_t height,
                                                    std::span<const std::uint8_t> rgba,
                                                    int& error) {
  const auto png = image_codec::encode_png(width, height, rgba);
  if (!png) return std::nullopt;
  return write_partial(folder, *png, error);
}

bool is_stamp_name(std::string_view name) {
  if (name.ends_with("_thumb.png")) {
    name.remove_suffix(10);
  } else if (name.ends_with(".png")) {
    name.remove_suffix(4);
  } else {
    return false;
  }
  return !name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void remove_pruned_files(std::uint64_t deleted, const std::vector<std::string>& paths) {
  if (deleted == 0) return;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

std::string path_text(const std::filesystem::path& path) {
  return text::decode_utf8_lossy(path.native());
}

std::optional<std::string> write_png(const std::filesystem::path& path, std::uint32_t width,
                                     std::uint32_t height, std::span<const std::uint8_t> rgba) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  int ignored = 0;
  const auto partial = encode_partial(folder, width, height, rgba, ignored);
  if (!partial) return std::nullopt;
  // Renamed into place whole: a reader or a crash never meets a cut-off PNG.
  if (::rename(partial->c_str(), path.c_str()) != 0) {
    remove_quietly(*partial);
    return std::nullopt;
  }
  return path_text(path);
}

StoredImage store_image(const std::filesystem::path& data_dir,
                        const std::optional<platform::RgbaImage>& image,
                        std::span<const std::uint8_t> png) {
  return store_image(data_dir, image, std::chrono::system_clock::now(), png);
}

StoredImage store_image(const std::filesystem::path& data_dir,
                        const std::optional<platform::RgbaImage>& image,
                        std::chrono::system_clock::time_point now,
                        std::span<const std::uint8_t> png) {
  if (!image) return {};
  const std::filesystem::path folder = data_dir / "images";
  if (const std::error_code made = private_files::make_dir(folder)) return {.error = made.value()};

  constexpr std::size_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  const std::size_t width = image->width;
  const std::size_t height = image->height;
  if (width == 0 || height == 0 || width > kU32Max || height > kU32Max) return {};
  if (width > std::numeric_limits<std::size_t>::max() / 4 / height) return {};
  const std::size_t bytes = width * height * 4;
  if (image->pixels.size() < bytes) return {};
  const std::span<const std::uint8_t> pixels(image->pixels.data(), bytes);

  // Both files are written whole under partial names first, then renamed to
  // their final names: a crash leaves only partial files, never a final name
  // with a cut-off picture.
  const platform::RgbaImage thumb =
      image_codec::thumbnail(pixels, width, height, kThumbSide, kThumbSide);
  StoredImage stored;
  std::optional<std::filesystem::path> thumb_file =
      encode_partial(folder, kThumbSide, kThumbSide, thumb.pixels, stored.error);
  // The picture as it was copied, whatever its size: paste and export give back
  // exactly that (the clipboard reader already bounds what a copy may hold).
  // Encoding a full-HD picture takes the writer a few hundred milliseconds;
  // bytes that already have the stored form are kept as they came.
  std::optional<std::filesystem::path> full_file =
      image_codec::is_plain_png(png, width, height)
          ? write_partial(folder, png, stored.error)
          : encode_partial(folder, width, height, pixels, stored.error);

  // The first stamp from now on whose two names are both free; a file stored
  // earlier in the same millisecond is never replaced.
  std::uint64_t stamp = stamp_of(now);
  for (int tries = 0; tries < kMaxStampTries && (thumb_file || full_file); ++tries, ++stamp) {
    const std::filesystem::path thumb_name = folder / (std::to_string(stamp) + "_thumb.png");
    const std::filesystem::path full_name = folder / (std::to_string(stamp) + ".png");
    std::error_code ec;
    if (std::filesystem::exists(thumb_name, ec) || std::filesystem::exists(full_name, ec)) continue;
    if (thumb_file) {
      const Placed placed = place(*thumb_file, thumb_name);
      if (placed == Placed::taken) continue;
      if (placed == Placed::placed) stored.thumb_path = path_text(thumb_name);
      if (placed == Placed::failed) remove_quietly(*thumb_file);
      thumb_file.reset();
    }
    if (full_file) {
      const Placed placed = place(*full_file, full_name);
      // Taken meanwhile: the full picture gives way rather than pair with another thumbnail.
      if (placed == Placed::placed) stored.image_path = path_text(full_name);
      if (placed != Placed::placed) remove_quietly(*full_file);
      full_file.reset();
    }
  }
  if (thumb_file) remove_quietly(*thumb_file);
  if (full_file) remove_quietly(*full_file);
  return stored;
}

void remove_leftovers(const std::filesystem::path& data_dir,
                      const std::set<std::string>& names_in_use) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it{data_dir / "images", ec}, end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    const bool partial = name.starts_with(kPartialPrefix);
    if (partial || (is_stamp_name(name) && !names_in_use.contains(name))) {
      remove_quietly(it->path());
    }
  }
}

}  // namespace storage
