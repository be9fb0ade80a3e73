// Decoding by content: the format's signature chooses the decoder.

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <new>

#include "kit/shared_kit/image_codec.hpp"
#include "kit/shared_kit/image_codec_internal.hpp"

namespace image_codec {
namespace {

// Returned for data that matches no signature below, including empty data or data shorter than a
// signature.
constexpr std::string_view kUnsupported = "unsupported image format";

// True only if data holds at least the prefix's bytes and begins with them; the size test comes
// first, so std::equal never reads past a short span.
bool starts_with(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

}  // namespace

namespace detail {

std::expected<std::size_t, std::string> rgba_size(std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) return std::unexpected(std::string("image is empty"));
  // Dividing instead of multiplying keeps the test itself from overflowing; height is nonzero
  // here, so the division is defined.
  if (width > std::numeric_limits<std::size_t>::max() / 4 / height)
    return std::unexpected(std::string("image is too large"));
  return width * height * 4;
}

}  // namespace detail

std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> data) {
  try {
    if (starts_with(data, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}))
      return detail::decode_png(data);
    // Both byte orders of the TIFF header are accepted.
    if (starts_with(data, {'I', 'I', 42, 0}) || starts_with(data, {'M', 'M', 0, 42}))
      return detail::decode_tiff(data);
    return std::unexpected(std::string(kUnsupported));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("image decode failed: out of memory"));
  }
}

}  // namespace image_codec
