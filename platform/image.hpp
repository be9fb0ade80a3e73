#pragma once
// An image as the clipboard carries it between the platform layer and the core.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

// 8-bit red, green, blue, alpha per pixel, rows top to bottom, no padding:
// pixels.size() == width * height * 4.
struct RgbaImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace platform
