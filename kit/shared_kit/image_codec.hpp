#pragma once
// PNG encoding and PNG/TIFF decoding between encoded bytes and 8-bit RGBA pixels.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace image_codec {

using Bytes = std::vector<std::uint8_t>;

// 8-bit red, green, blue, alpha per pixel, rows top to bottom, no padding:
// pixels.size() == width * height * 4.
struct RgbaImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// RGBA, 8 bits per channel, libdeflate's fastest level, per-row choice of the Sub or Up filter, no
// interlace, no ancillary chunks. Fails when the pixel count does not match width x height x 4.
std::expected<Bytes, std::string> encode_png(const RgbaImage& image);
std::expected<Bytes, std::string> encode_png(std::size_t width, std::size_t height,
                                             std::span<const std::uint8_t> rgba);

// Whether `png` is a whole, intact PNG of a width x height picture in the form encode_png
// writes: 8-bit RGBA, no interlace, only the IHDR, IDAT and IEND chunks, every checksum right
// and nothing after the end. Such bytes can stand in for encode_png's output of their pixels.
bool is_plain_png(std::span<const std::uint8_t> png, std::size_t width, std::size_t height);

// Decodes by content: a PNG or a TIFF (JPEG-compressed TIFF included) becomes 8-bit
// straight-alpha RGBA; any other format is refused with "unsupported image format".
std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> data);

// Area-averaging reduction to width x height, aspect ratio not kept: the source is cut into a
// width x height grid of cells (edges rounded up to whole pixels) and each result pixel is the
// per-channel mean of its cell. Along a side shorter than the target, neighbouring source
// pixels are mixed linearly. `rgba` holds at least src_width x src_height x 4 bytes.
RgbaImage thumbnail(std::span<const std::uint8_t> rgba, std::size_t src_width,
                    std::size_t src_height, std::size_t width, std::size_t height);

// Triangle-filter resampling (the kernel widened by the reduction factor), each channel on its
// own, rounded and clamped. Fails only when the sizes are out of range.
std::expected<RgbaImage, std::string> resize_triangle(std::span<const std::uint8_t> rgba,
                                                      std::size_t src_width, std::size_t src_height,
                                                      std::size_t width, std::size_t height);

}  // namespace image_codec
