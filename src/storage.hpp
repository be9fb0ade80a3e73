#pragma once
// The image store: turns a captured picture into PNG files in the folder "images" of the data
// directory: a 160 x 160 thumbnail and the full picture at its own size and shape.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/image.hpp"

namespace storage {

struct StoredImage {
  std::optional<std::string> image_path;  // "{stamp}.png"
  std::optional<std::string> thumb_path;  // "{stamp}_thumb.png"
  // The errno of a folder or file that could not be made (ENOSPC on a full
  // disk), 0 when none failed that way.
  int error = 0;
};

// Stores the picture under the wall-clock millisecond of the call; the next free stamp is taken
// when an earlier call already used it. With no image nothing is created. `png` may hold the
// PNG bytes the picture was decoded from: when they already have the form of the stored files,
// they are written as they are instead of encoding the pixels again.
StoredImage store_image(const std::filesystem::path& data_dir,
                        const std::optional<platform::RgbaImage>& image,
                        std::span<const std::uint8_t> png = {});
StoredImage store_image(const std::filesystem::path& data_dir,
                        const std::optional<platform::RgbaImage>& image,
                        std::chrono::system_clock::time_point now,
                        std::span<const std::uint8_t> png = {});

// Encodes RGBA pixels as PNG in memory and writes the file in one piece (created or
// replaced whole). Answers the path as text, none on any failure.
std::optional<std::string> write_png(const std::filesystem::path& path, std::uint32_t width,
                                     std::uint32_t height, std::span<const std::uint8_t> rgba);

// Removes from the folder "images" what a crash left behind: partial files, and
// picture files ("{stamp}.png", "{stamp}_thumb.png") whose file name is not in
// `names_in_use`. Other files are left alone. Run it before the writer stores
// anything.
void remove_leftovers(const std::filesystem::path& data_dir,
                      const std::set<std::string>& names_in_use);

// Removes the image and thumbnail files of the entries a prune deleted, when it
// deleted any; empty paths and failures are skipped.
void remove_pruned_files(std::uint64_t deleted, const std::vector<std::string>& paths);

// The path as UTF-8 text, bytes that are not valid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace storage
