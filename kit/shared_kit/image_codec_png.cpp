// PNG: encoding with libdeflate and chunks written here, decoding through libpng.

#include <libdeflate.h>
#include <png.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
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

// A whole-picture scratch buffer, left uninitialised. Where it is large it asks for huge pages:
// faulting in a full-HD picture's megabytes 4 KiB at a time costs more than deflating a
// screenshot.
struct FreeScratch {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using Scratch = std::unique_ptr<std::uint8_t[], FreeScratch>;

Scratch scratch(std::size_t size) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (size < kHuge) return Scratch(static_cast<std::uint8_t*>(std::malloc(size)));
  const std::size_t rounded = (size + kHuge - 1) / kHuge * kHuge;
  Scratch bytes(static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, rounded)));
  if (bytes) ::madvise(bytes.get(), rounded, MADV_HUGEPAGE);
  return bytes;
}

// Sub and Up turn each byte into its difference from the left neighbour (the byte one pixel
// earlier) or from the byte above. The smaller sum of the differences as signed magnitudes
// predicts the smaller compressed row, the way libpng's adaptive choice does.
constexpr std::uint8_t kFilterSub = 1;
constexpr std::uint8_t kFilterUp = 2;

// The sum of the bytes' magnitudes, each byte read as a signed difference.
std::uint32_t signed_magnitudes(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i)
    sum +=
        static_cast<std::uint32_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(bytes[i]))));
  return sum;
}

// `above` is the previous row, or zeros for the first. Each loop runs straight over the row so
// that the compiler turns it into vector code: filtering is most of the encoder's own work.
void filter_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t stride,
                std::uint8_t* sub, std::uint8_t* out) {
  std::memcpy(sub, row, 4);
  for (std::size_t i = 4; i < stride; ++i) sub[i] = static_cast<std::uint8_t>(row[i] - row[i - 4]);
  std::uint8_t* up = out + 1;
  for (std::size_t i = 0; i < stride; ++i) up[i] = static_cast<std::uint8_t>(row[i] - above[i]);
  out[0] = kFilterUp;
  if (signed_magnitudes(sub, stride) < signed_magnitudes(up, stride)) {
    out[0] = kFilterSub;
    std::memcpy(up, sub, stride);
  }
}

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void put_be32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(Bytes& out, std::string_view type, std::span<const std::uint8_t> body) {
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t typed_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, libdeflate_crc32(0, out.data() + typed_at, out.size() - typed_at));
}

struct Compressor {
  libdeflate_compressor* handle = nullptr;
  ~Compressor() { libdeflate_free_compressor(handle); }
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

// Undoes one row's filter in place; `above` is the previous unfiltered row, or zeros for the
// first. `bpp` is the byte count of one pixel.
bool unfilter_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* above,
                  std::size_t length, std::size_t bpp) {
  switch (type) {
    case 0:
      return true;
    case 1:
      for (std::size_t i = bpp; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
      return true;
    case 2:
      for (std::size_t i = 0; i < length; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + above[i]);
      return true;
    case 3:
      for (std::size_t i = 0; i < length; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        row[i] = static_cast<std::uint8_t>(row[i] + ((left + above[i]) >> 1));
      }
      return true;
    case 4:
      for (std::size_t i = 0; i < length; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above[i];
        const int c = i >= bpp ? above[i - bpp] : 0;
        const int p = b - c;
        const int q = a - c;
        const int pa = p < 0 ? -p : p;
        const int pb = q < 0 ? -q : q;
        const int pc = (p + q) < 0 ? -(p + q) : p + q;
        const int predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        row[i] = static_cast<std::uint8_t>(row[i] + predictor);
      }
      return true;
    default:
      return false;
  }
}

// The common form programs hand over, 8-bit RGB or RGBA (interlaced or not), decoded here:
// libdeflate inflates the whole stream several times faster than zlib does through libpng.
// Returns nothing when the PNG is of another form (or damaged), for libpng to decode or refuse.
std::optional<RgbaImage> decode_png_rgb8(std::span<const std::uint8_t> png) {
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t bpp = 0;
  bool interlaced = false;
  Bytes compressed;
  compressed.reserve(png.size());
  bool ended = false;
  for (std::size_t at = kSignature.size(); !ended;) {
    if (png.size() - at < 12) return std::nullopt;
    const std::uint32_t length = be32(png.data() + at);
    if (length > PNG_UINT_31_MAX || length > png.size() - at - 12) return std::nullopt;
    const std::uint8_t* type = png.data() + at + 4;
    const std::uint8_t* body = type + 4;
    at += 12 + std::size_t{length};
    const std::string_view name(reinterpret_cast<const char*>(type), 4);
    const bool ancillary = (type[0] & 0x20) != 0;
    // A colour key turns into alpha; libpng handles it along with every other variant.
    if (ancillary && name != "tRNS") continue;
    if (libdeflate_crc32(0, type, length + 4) != be32(body + length)) return std::nullopt;
    if (width == 0) {
      // Bit depth 8, colour type RGB (2) or RGBA (6), compression and filter method 0, no
      // interlace (0) or Adam7 (1).
      if (name != "IHDR" || length != 13 || body[8] != 8 || (body[9] != 2 && body[9] != 6) ||
          body[10] != 0 || body[11] != 0 || body[12] > 1)
        return std::nullopt;
      interlaced = body[12] == 1;
      width = be32(body);
      height = be32(body + 4);
      bpp = body[9] == 6 ? 4 : 3;
      const std::size_t size = rgba_size(width, height).value_or(0);
      if (size == 0 || size > kMaxDecodedBytes || width > PNG_UINT_31_MAX ||
          height > PNG_UINT_31_MAX)
        return std::nullopt;
    } else if (name == "IDAT") {
      compressed.insert(compressed.end(), body, body + length);
    } else if (name == "IEND") {
      ended = true;
    } else {
      return std::nullopt;
    }
  }
  if (compressed.empty()) return std::nullopt;

  // Adam7 stores seven reduced pictures one after the other, each with its own filtered rows:
  // first column, first row, and the steps between their pixels in the whole picture.
  struct Pass {
    std::size_t x0, y0, dx, dy;
  };
  static constexpr std::array<Pass, 7> kAdam7{{{0, 0, 8, 8},
                                               {4, 0, 8, 8},
                                               {0, 4, 4, 8},
                                               {2, 0, 4, 4},
                                               {0, 2, 2, 4},
                                               {1, 0, 2, 2},
                                               {0, 1, 1, 2}}};
  static constexpr std::array<Pass, 1> kWhole{{{0, 0, 1, 1}}};
  const std::span<const Pass> passes = interlaced ? std::span<const Pass>(kAdam7) : kWhole;
  const auto extent = [](std::size_t size, std::size_t start, std::size_t step) {
    return size > start ? (size - start + step - 1) / step : 0;
  };
  std::size_t filtered_size = 0;
  for (const Pass& pass : passes) {
    const std::size_t columns = extent(width, pass.x0, pass.dx);
    if (columns > 0) filtered_size += extent(height, pass.y0, pass.dy) * (columns * bpp + 1);
  }
  // Left uninitialised: every byte is written before it is read, and a full-HD picture would
  // otherwise fault in megabytes of zeros first.
  const auto filtered = scratch(filtered_size);
  if (!filtered) return std::nullopt;
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (inflater == nullptr) return std::nullopt;
  std::size_t inflated = 0;
  const libdeflate_result result = libdeflate_zlib_decompress(
      inflater, compressed.data(), compressed.size(), filtered.get(), filtered_size, &inflated);
  libdeflate_free_decompressor(inflater);
  // Short or long data is for libpng to judge, as it judges everything else.
  if (result != LIBDEFLATE_SUCCESS || inflated != filtered_size) return std::nullopt;

  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  const Bytes zeros(width * bpp);
  std::uint8_t* row = filtered.get();
  for (const Pass& pass : passes) {
    const std::size_t columns = extent(width, pass.x0, pass.dx);
    const std::size_t stride = columns * bpp;
    const std::uint8_t* above = zeros.data();
    for (std::size_t y = pass.y0; columns > 0 && y < height; y += pass.dy, row += stride + 1) {
      if (!unfilter_row(row[0], row + 1, above, stride, bpp)) return std::nullopt;
      above = row + 1;
      std::uint8_t* out = image.pixels.data() + (y * width + pass.x0) * 4;
      if (bpp == 4 && pass.dx == 1) {
        std::memcpy(out, row + 1, stride);
        continue;
      }
      for (std::size_t x = 0; x < columns; ++x) {
        std::uint8_t* pixel = out + x * pass.dx * 4;
        std::memcpy(pixel, row + 1 + x * bpp, bpp);
        if (bpp == 3) pixel[3] = 0xff;
      }
    }
  }
  return image;
}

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
    // Rows filtered into one buffer, then deflated whole: libdeflate's fastest level is several
    // times quicker than zlib's and compresses photos a little smaller (a full-HD picture is
    // encoded on every copy that did not come in the stored form).
    const std::size_t stride = width * 4;
    // Both buffers are left uninitialised: the filters write every byte of the first, and of
    // the second only the compressed bytes are ever touched (pages faulted in for nothing cost
    // more than the deflating of a screenshot).
    const std::size_t filtered_size = (stride + 1) * height;
    const auto filtered = scratch(filtered_size);
    if (!filtered) return std::unexpected(std::string("PNG encode failed: out of memory"));
    std::vector<std::uint8_t> sub(stride);
    const std::vector<std::uint8_t> zeros(stride);
    for (std::size_t y = 0; y < height; ++y)
      filter_row(rgba.data() + y * stride, y > 0 ? rgba.data() + (y - 1) * stride : zeros.data(),
                 stride, sub.data(), filtered.get() + y * (stride + 1));

    Compressor compressor{libdeflate_alloc_compressor(1)};
    if (compressor.handle == nullptr)
      return std::unexpected(std::string("PNG encode failed: out of memory"));
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.handle, filtered_size);
    const auto deflated = scratch(bound);
    if (!deflated) return std::unexpected(std::string("PNG encode failed: out of memory"));
    const std::size_t deflated_size = libdeflate_zlib_compress(
        compressor.handle, filtered.get(), filtered_size, deflated.get(), bound);
    if (deflated_size == 0) return std::unexpected(std::string("PNG encode failed: deflate"));

    // IDAT chunks of at most 1 MiB: the length field holds 31 bits, and readers that stream
    // never need more than one chunk at hand.
    constexpr std::size_t kIdatBytes = std::size_t{1} << 20;
    Bytes out;
    out.reserve(deflated_size + deflated_size / kIdatBytes * 12 + 64);
    out.insert(out.end(), kSignature.begin(), kSignature.end());
    Bytes header;
    put_be32(header, static_cast<std::uint32_t>(width));
    put_be32(header, static_cast<std::uint32_t>(height));
    // Bit depth 8, colour type RGBA, compression, filter method and interlace 0.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    put_chunk(out, "IHDR", header);
    for (std::size_t at = 0; at < deflated_size; at += kIdatBytes)
      put_chunk(out, "IDAT",
                std::span(deflated.get() + at, std::min(kIdatBytes, deflated_size - at)));
    put_chunk(out, "IEND", {});
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("PNG encode failed: out of memory"));
  }
}

bool is_plain_png(std::span<const std::uint8_t> png, std::size_t width, std::size_t height) {
  if (png.size() < kSignature.size() ||
      !std::equal(kSignature.begin(), kSignature.end(), png.begin()))
    return false;
  bool header = false;
  bool data = false;
  // Each chunk: length, type, body, CRC of type and body.
  for (std::size_t at = kSignature.size(); png.size() - at >= 12;) {
    const std::uint32_t length = be32(png.data() + at);
    if (length > PNG_UINT_31_MAX || length > png.size() - at - 12) return false;
    const std::uint8_t* type = png.data() + at + 4;
    const std::uint8_t* body = type + 4;
    if (libdeflate_crc32(0, type, length + 4) != be32(body + length)) return false;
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
  if (auto image = decode_png_rgb8(data)) return std::move(*image);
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
