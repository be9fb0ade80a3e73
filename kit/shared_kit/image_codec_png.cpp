// PNG through libpng: encoding and decoding.

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"
#include "kit/shared_kit/image_codec_internal.hpp"

namespace image_codec {
namespace {

using detail::kMaxDecodedBytes;
using detail::MemoryReader;
using detail::rgba_size;

// libpng reports errors by longjmp. Every function that calls setjmp below keeps its state in
// the caller's objects, so nothing of the jumping frame is left indeterminate.

void png_on_error(png_structp png, png_const_charp message) {
  if (auto* text = static_cast<std::string*>(png_get_error_ptr(png)); text && text->empty())
    *text = message != nullptr ? message : "unknown error";
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

struct PngWriteJob {
  std::size_t width;
  std::size_t height;
  std::span<const std::uint8_t> rgba;
  Bytes* out;
};

void png_write_to_bytes(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    out->insert(out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  if (!grown) png_error(png, "out of memory");
}

void png_flush_nothing(png_structp) {}

bool run_png_write(png_structp png, png_infop info, const PngWriteJob& job) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, job.out, png_write_to_bytes, png_flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(job.width), static_cast<png_uint_32>(job.height),
               8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_compression_level(png, 1);
  // libpng picks the better of Sub and Up for each row: on screenshots and
  // photos that compresses within a few percent of trying all five filters at
  // about two thirds of the time (a full-HD picture is encoded on every copy).
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP);
  png_write_info(png, info);
  const std::size_t stride = job.width * 4;
  for (std::size_t y = 0; y < job.height; ++y)
    png_write_row(png, const_cast<png_bytep>(job.rgba.data() + y * stride));
  png_write_end(png, nullptr);
  return true;
}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

void png_read_from_memory(png_structp png, png_bytep out, std::size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (reader->data.size() - reader->position < length) png_error(png, "unexpected end of data");
  std::memcpy(out, reader->data.data() + reader->position, length);
  reader->position += length;
}

struct PngReadJob {
  MemoryReader* reader;
  RgbaImage* image;
  std::vector<png_bytep>* rows;
};

bool run_png_read(png_structp png, png_infop info, const PngReadJob& job) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, job.reader, png_read_from_memory);
  png_read_info(png, info);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  // Only plain values live in this frame: png_error jumps over it without
  // running destructors.
  const std::size_t size = rgba_size(width, height).value_or(0);
  if (size == 0 || size > kMaxDecodedBytes) png_error(png, "image is too large");

  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns)
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4)
    png_error(png, "unexpected row layout after conversion");

  job.image->width = width;
  job.image->height = height;
  job.image->pixels.resize(size);
  job.rows->resize(height);
  for (std::size_t y = 0; y < height; ++y)
    (*job.rows)[y] = job.image->pixels.data() + y * std::size_t{width} * 4;
  png_read_image(png, job.rows->data());
  return true;
}

struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

}  // namespace

std::expected<Bytes, std::string> encode_png(const RgbaImage& image) {
  return encode_png(image.width, image.height, image.pixels);
}

std::expected<Bytes, std::string> encode_png(std::size_t width, std::size_t height,
                                             std::span<const std::uint8_t> rgba) {
  auto size = rgba_size(width, height);
  if (!size) return std::unexpected("PNG encode failed: " + size.error());
  if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX)
    return std::unexpected(std::string("PNG encode failed: image is too large"));
  if (rgba.size() != *size)
    return std::unexpected("PNG encode failed: " + std::to_string(rgba.size()) +
                           " pixel bytes for " + std::to_string(width) + "x" +
                           std::to_string(height));
  try {
    std::string error;
    PngWriter writer;
    writer.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_on_error, png_on_warning);
    if (writer.png == nullptr)
      return std::unexpected(std::string("PNG encode failed: out of memory"));
    writer.info = png_create_info_struct(writer.png);
    if (writer.info == nullptr)
      return std::unexpected(std::string("PNG encode failed: out of memory"));
    // Level 1 output of photos is roughly half the raw size; reserving avoids most regrowth.
    Bytes out;
    out.reserve(*size / 2 + 1024);
    if (!run_png_write(writer.png, writer.info, {width, height, rgba, &out}))
      return std::unexpected("PNG encode failed: " + error);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("PNG encode failed: out of memory"));
  }
}

bool is_plain_png(std::span<const std::uint8_t> png, std::size_t width, std::size_t height) {
  static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P',  'N',  'G',
                                                          '\r', '\n', 0x1a, '\n'};
  if (png.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), png.begin()))
    return false;
  const auto be32 = [](const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
  };
  bool header = false;
  bool data = false;
  // Each chunk: length, type, body, CRC of type and body.
  for (std::size_t at = kSignature.size(); png.size() - at >= 12;) {
    const std::uint32_t length = be32(png.data() + at);
    if (length > PNG_UINT_31_MAX || length > png.size() - at - 12) return false;
    const std::uint8_t* type = png.data() + at + 4;
    const std::uint8_t* body = type + 4;
    if (crc32(crc32(0, nullptr, 0), type, length + 4) != be32(body + length)) return false;
    at += 12 + std::size_t{length};
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    if (!header) {
      // Width, height, bit depth 8, colour type 6, compression, filter and interlace 0.
      if (name != "IHDR" || length != 13 || be32(body) != width || be32(body + 4) != height ||
          body[8] != 8 || body[9] != 6 || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return false;
      header = true;
    } else if (name == "IDAT") {
      data = true;
    } else {
      return name == "IEND" && data && length == 0 && at == png.size();
    }
  }
  return false;
}

namespace detail {

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> data) {
  std::string error;
  PngReader reader;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, png_on_error, png_on_warning);
  if (reader.png == nullptr)
    return std::unexpected(std::string("PNG decode failed: out of memory"));
  reader.info = png_create_info_struct(reader.png);
  if (reader.info == nullptr)
    return std::unexpected(std::string("PNG decode failed: out of memory"));

  MemoryReader source{data, 0};
  RgbaImage image;
  std::vector<png_bytep> rows;
  if (!run_png_read(reader.png, reader.info, {&source, &image, &rows}))
    return std::unexpected("PNG decode failed: " + error);
  return image;
}

}  // namespace detail
}  // namespace image_codec
