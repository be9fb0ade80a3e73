/*
 * Converts RGBA images to and from encoded bytes; the image overload hands its width, height and
 * pixels to the size-based encoder, so both overloads answer alike.
 */
#include "src/image_codec.hpp"

namespace image_codec {

std::expected<Bytes, std::string> encode_png(const platform::RgbaImage& image) {
  return encode_png(image.width, image.height, image.pixels);
}

std::expected<Bytes, std::string> encode_png(std::size_t, std::size_t,
                                             std::span<const std::uint8_t>) {
  return std::unexpected(std::string("PNG encoding is not available yet"));
}

std::expected<platform::RgbaImage, std::string> decode_image(std::span<const std::uint8_t>) {
  return std::unexpected(std::string("unsupported image format"));
}

}  // namespace image_codec
