#include "src/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

#include "kit/shared_kit/private_files.hpp"
#include "kit/shared_kit/text.hpp"
#include "src/image_codec.hpp"

namespace storage {
namespace {

constexpr std::size_t kThumbSide = 160;
constexpr std::size_t kMaxFullBytes = 5'242'880;
constexpr std::size_t kMaxSide = 2048;
// Far more than one writer thread can store in a millisecond; only a broken folder gets here.
constexpr int kMaxStampTries = 1000;

std::uint64_t stamp_of(std::chrono::system_clock::time_point now) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

enum class Claim { claimed, taken, failed };

// Exclusive creation reserves a name; an existing file is never replaced.
Claim claim(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_files::kFileMode);
  if (fd >= 0) {
    ::close(fd);
    return Claim::claimed;
  }
  return errno == EEXIST ? Claim::taken : Claim::failed;
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

struct Names {
  std::filesystem::path full;
  std::filesystem::path thumb;
};

// The first stamp from `stamp` on whose two names are both free, with both names reserved.
std::optional<Names> reserve_names(const std::filesystem::path& folder, std::uint64_t stamp) {
  for (int tries = 0; tries < kMaxStampTries; ++tries, ++stamp) {
    Names names{folder / (std::to_string(stamp) + ".png"),
                folder / (std::to_string(stamp) + "_thumb.png")};
    const Claim thumb = claim(names.thumb);
    if (thumb == Claim::taken) continue;
    if (thumb == Claim::failed) return std::nullopt;
    const Claim full = claim(names.full);
    if (full == Claim::claimed) return names;
    remove_quietly(names.thumb);
    if (full == Claim::failed) return std::nullopt;
  }
  return std::nullopt;
}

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

// Writes one file of a reserved name; the reservation goes away when the write fails.
std::optional<std::string> write_reserved(const std::filesystem::path& path, std::size_t width,
                                          std::size_t height, std::span<const std::uint8_t> rgba) {
  auto written =
      write_png(path, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), rgba);
  if (!written) remove_quietly(path);
  return written;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return text::decode_utf8_lossy(path.native());
}

std::optional<std::string> write_png(const std::filesystem::path& path, std::uint32_t width,
                                     std::uint32_t height, std::span<const std::uint8_t> rgba) {
  const auto png = image_codec::encode_png(width, height, rgba);
  if (!png) return std::nullopt;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_files::kFileMode);
  if (fd < 0) return std::nullopt;
  const bool written = write_all(fd, *png);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    remove_quietly(path);  // a cut-off PNG is of no use to anyone
    return std::nullopt;
  }
  return path_text(path);
}

StoredImage store_image(const std::filesystem::path& data_dir,
                        const std::optional<platform::RgbaImage>& image) {
  return store_image(data_dir, image, std::chrono::system_clock::now());
}

StoredImage store_image(const std::filesystem::path& data_dir,
                        const std::optional<platform::RgbaImage>& image,
                        std::chrono::system_clock::time_point now) {
  if (!image) return {};
  const std::filesystem::path folder = data_dir / "images";
  if (private_files::make_dir(folder)) return {};
  const std::uint64_t stamp = stamp_of(now);

  constexpr std::size_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  const std::size_t width = image->width;
  const std::size_t height = image->height;
  if (width == 0 || height == 0 || width > kU32Max || height > kU32Max) return {};
  if (width > std::numeric_limits<std::size_t>::max() / 4 / height) return {};
  const std::size_t bytes = width * height * 4;
  if (image->pixels.size() < bytes) return {};
  const std::span<const std::uint8_t> pixels(image->pixels.data(), bytes);

  const std::optional<Names> names = reserve_names(folder, stamp);
  if (!names) return {};

  StoredImage stored;
  // The thumbnail comes first, so every stored picture has one even when the full one is dropped.
  const platform::RgbaImage thumb =
      image_codec::thumbnail(pixels, width, height, kThumbSide, kThumbSide);
  stored.thumb_path = write_reserved(names->thumb, kThumbSide, kThumbSide, thumb.pixels);

  if (bytes > kMaxFullBytes) {
    remove_quietly(names->full);
    return stored;
  }
  if (width <= kMaxSide && height <= kMaxSide) {
    stored.image_path = write_reserved(names->full, width, height, pixels);
    return stored;
  }
  const auto resized = image_codec::resize_triangle(
      pixels, width, height, std::min(width, kMaxSide), std::min(height, kMaxSide));
  if (!resized) {
    remove_quietly(names->full);
    return stored;
  }
  stored.image_path = write_reserved(names->full, resized->width, resized->height, resized->pixels);
  return stored;
}

}  // namespace storage
