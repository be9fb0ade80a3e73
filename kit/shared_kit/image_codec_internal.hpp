#pragma once
// What the sources of the image codec share; not part of its interface.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kit/shared_kit/image_codec.hpp"

namespace image_codec::detail {

// A decoded picture larger than this is refused: a small compressed file must not be able to
// make us allocate (and zero-fill) tens of gigabytes.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 30;

// The byte count of a width x height RGBA picture; fails for an empty or oversized one.
std::expected<std::size_t, std::string> rgba_size(std::size_t width, std::size_t height);

// Encoded bytes read front to back by the decoders' callbacks.
struct MemoryReader {
  std::span<const std::uint8_t> data;
  std::size_t position = 0;
};

// The decoders behind decode_image, for data already known to be of their format.
std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> data);
std::expected<RgbaImage, std::string> decode_tiff(std::span<const std::uint8_t> data);

}  // namespace image_codec::detail
