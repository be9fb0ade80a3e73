#pragma once
// An image as the clipboard carries it between the platform layer and the core:
// the picture record of the image codec, under the interfaces' own name.

#include "kit/shared_kit/image_codec.hpp"

namespace platform {

using image_codec::RgbaImage;

}  // namespace platform
