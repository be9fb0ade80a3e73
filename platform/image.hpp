#pragma once
// An image as the clipboard carries it between the platform layer and the core:
// the picture record of the image codec, under the interfaces' own name.

#include <cstdint>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"

namespace platform {

using image_codec::RgbaImage;

// A picture read from the clipboard: its pixels, and the PNG bytes they were
// decoded from when the clipboard offered a PNG (empty otherwise), so that a
// store of PNG files need not encode the same picture again.
struct CopiedImage : RgbaImage {
  std::vector<std::uint8_t> png;
};

}  // namespace platform
