#include "kit/shared_kit/image_codec.hpp"

#include <png.h>
#include <stb_image_resize.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace image_codec {
namespace {

// A decoded picture larger than this is refused: a small compressed file must not be able to
// make us allocate (and zero-fill) tens of gigabytes.
constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 30;

constexpr std::string_view kUnsupported = "unsupported image format";

std::expected<std::size_t, std::string> rgba_size(std::size_t width, std::size_t height) {
  if (width == 0 || height == 0) return std::unexpected(std::string("image is empty"));
  if (width > std::numeric_limits<std::size_t>::max() / 4 / height)
    return std::unexpected(std::string("image is too large"));
  return width * height * 4;
}

// ---- libpng ---------------------------------------------------------------------------------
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

struct MemoryReader {
  std::span<const std::uint8_t> data;
  std::size_t position = 0;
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

// ---- libtiff --------------------------------------------------------------------------------

tsize_t tiff_read(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* reader = static_cast<MemoryReader*>(handle);
  if (size <= 0 || reader->position >= reader->data.size()) return 0;
  const std::size_t count =
      std::min(static_cast<std::size_t>(size), reader->data.size() - reader->position);
  std::memcpy(buffer, reader->data.data() + reader->position, count);
  reader->position += count;
  return static_cast<tsize_t>(count);
}

tsize_t tiff_write(thandle_t, tdata_t, tsize_t) {
  return 0;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = reader->position;
  if (whence == SEEK_END) base = reader->data.size();
  if (offset > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
  const std::uint64_t target = base + offset;
  // Seeking past the end is allowed, as with a file; reads there answer nothing.
  if (target > std::numeric_limits<std::size_t>::max()) return static_cast<toff_t>(-1);
  reader->position = static_cast<std::size_t>(target);
  return target;
}

int tiff_close(thandle_t) {
  return 0;
}

toff_t tiff_size(thandle_t handle) {
  return static_cast<MemoryReader*>(handle)->data.size();
}

int tiff_map(thandle_t, tdata_t*, toff_t*) {
  return 0;
}

void tiff_unmap(thandle_t, tdata_t, toff_t) {}

int tiff_on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* text = static_cast<std::string*>(user_data);
  if (!text->empty()) return 1;
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  *text = module != nullptr && *module != '\0' ? std::string(module) + ": " + buffer : buffer;
  return 1;
}

int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffOptions {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  ~TiffOptions() { TIFFOpenOptionsFree(options); }
};

struct TiffHandle {
  TIFF* tiff = nullptr;
  ~TiffHandle() {
    if (tiff != nullptr) TIFFClose(tiff);
  }
};

std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(
      std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

std::expected<RgbaImage, std::string> decode_tiff(std::span<const std::uint8_t> data) {
  std::string error;
  auto fail = [&error](std::string_view fallback) {
    return std::unexpected("TIFF decode failed: " +
                           (error.empty() ? std::string(fallback) : error));
  };

  TiffOptions options;
  if (options.options == nullptr) return fail("out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.options, tiff_on_error, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options.options, tiff_on_warning, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.options, static_cast<tmsize_t>(kMaxDecodedBytes));

  MemoryReader source{data, 0};
  TiffHandle handle;
  handle.tiff =
      TIFFClientOpenExt("clipboard image", "rm", &source, tiff_read, tiff_write, tiff_seek,
                        tiff_close, tiff_size, tiff_map, tiff_unmap, options.options);
  if (handle.tiff == nullptr) return fail("cannot open image");

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(handle.tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(handle.tiff, TIFFTAG_IMAGELENGTH, &height);
  auto size = rgba_size(width, height);
  if (!size) return fail(size.error());
  if (*size > kMaxDecodedBytes) return fail("image is too large");

  char message[1024] = {};
  if (TIFFRGBAImageOK(handle.tiff, message) == 0) return fail(message);

  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  if (TIFFReadRGBAImageOriented(handle.tiff, width, height, raster.data(), ORIENTATION_TOPLEFT,
                                1) == 0)
    return fail("cannot read image");

  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(*size);
  std::uint8_t* out = image.pixels.data();
  // The RGBA interface answers associated (premultiplied) alpha; ours is straight alpha.
  for (const std::uint32_t pixel : raster) {
    const std::uint32_t alpha = TIFFGetA(pixel);
    std::uint32_t channels[3] = {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel)};
    for (std::uint32_t channel : channels)
      *out++ = alpha == 0 || alpha == 255 ? static_cast<std::uint8_t>(channel)
                                          : unpremultiply(channel, alpha);
    *out++ = static_cast<std::uint8_t>(alpha);
  }
  return image;
}

// ---- resampling ------------------------------------------------------------------------------

// The source pixels (and their weights, summing to 1) that make up one result pixel on an axis.
struct Tap {
  std::size_t index;
  float weight;
};
struct Taps {
  std::size_t first;  // index into the shared list
  std::size_t count;
};

std::vector<Taps> axis_taps(std::size_t source, std::size_t target, std::vector<Tap>& taps) {
  std::vector<Taps> result(target);
  for (std::size_t i = 0; i < target; ++i) {
    result[i].first = taps.size();
    if (source >= target) {
      // Cell [ceil(i*S/N), ceil((i+1)*S/N)): never empty when S >= N.
      const std::size_t begin = (i * source + target - 1) / target;
      const std::size_t end = ((i + 1) * source + target - 1) / target;
      const float weight = 1.0f / static_cast<float>(end - begin);
      for (std::size_t x = begin; x < end; ++x) taps.push_back({x, weight});
    } else {
      // Too few source pixels for whole cells: linear mix between the two nearest pixel centres.
      const double centre = (static_cast<double>(i) + 0.5) * static_cast<double>(source) /
                                static_cast<double>(target) -
                            0.5;
      const double clamped = std::clamp(centre, 0.0, static_cast<double>(source - 1));
      const auto left = static_cast<std::size_t>(std::floor(clamped));
      const std::size_t right = std::min(left + 1, source - 1);
      const auto t = static_cast<float>(clamped - static_cast<double>(left));
      taps.push_back({left, 1.0f - t});
      if (right != left) taps.push_back({right, t});
    }
    result[i].count = taps.size() - result[i].first;
  }
  return result;
}

std::uint8_t to_channel(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

bool starts_with(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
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

RgbaImage thumbnail(std::span<const std::uint8_t> rgba, std::size_t src_width,
                    std::size_t src_height, std::size_t width, std::size_t height) {
  RgbaImage out{width, height, std::vector<std::uint8_t>(width * height * 4)};
  if (src_width == 0 || src_height == 0 || width == 0 || height == 0) return out;
  std::vector<Tap> x_list, y_list;
  const std::vector<Taps> columns = axis_taps(src_width, width, x_list);
  const std::vector<Taps> rows = axis_taps(src_height, height, y_list);

  // Vertical pass into one float row, then the horizontal pass straight into the result.
  std::vector<float> mixed(src_width * 4);
  const std::size_t stride = src_width * 4;
  for (std::size_t y = 0; y < height; ++y) {
    std::fill(mixed.begin(), mixed.end(), 0.0f);
    for (std::size_t k = 0; k < rows[y].count; ++k) {
      const Tap tap = y_list[rows[y].first + k];
      const std::uint8_t* line = rgba.data() + tap.index * stride;
      for (std::size_t i = 0; i < stride; ++i) mixed[i] += tap.weight * line[i];
    }
    std::uint8_t* target = out.pixels.data() + y * width * 4;
    for (std::size_t x = 0; x < width; ++x) {
      float sum[4] = {};
      for (std::size_t k = 0; k < columns[x].count; ++k) {
        const Tap tap = x_list[columns[x].first + k];
        for (std::size_t c = 0; c < 4; ++c) sum[c] += tap.weight * mixed[tap.index * 4 + c];
      }
      for (std::size_t c = 0; c < 4; ++c) target[x * 4 + c] = to_channel(sum[c]);
    }
  }
  return out;
}

std::expected<RgbaImage, std::string> resize_triangle(std::span<const std::uint8_t> rgba,
                                                      std::size_t src_width, std::size_t src_height,
                                                      std::size_t width, std::size_t height) {
  constexpr std::size_t kIntMax = std::numeric_limits<int>::max();
  if (src_width == 0 || src_height == 0 || width == 0 || height == 0 || src_width > kIntMax / 4 ||
      width > kIntMax / 4 || src_height > kIntMax || height > kIntMax ||
      rgba.size() / 4 / src_width < src_height)
    return std::unexpected(std::string("resize failed: sizes out of range"));
  RgbaImage out{width, height, std::vector<std::uint8_t>(width * height * 4)};
  // Each channel on its own (no alpha weighting), linear values, edges clamped.
  const int done = stbir_resize_uint8_generic(
      rgba.data(), static_cast<int>(src_width), static_cast<int>(src_height),
      static_cast<int>(src_width * 4), out.pixels.data(), static_cast<int>(width),
      static_cast<int>(height), static_cast<int>(width * 4), 4, STBIR_ALPHA_CHANNEL_NONE, 0,
      STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  if (done == 0) return std::unexpected(std::string("resize failed"));
  return out;
}

std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> data) {
  try {
    if (data.size() >= 8 && png_sig_cmp(data.data(), 0, 8) == 0) return decode_png(data);
    if (starts_with(data, {'I', 'I', 42, 0}) || starts_with(data, {'M', 'M', 0, 42}))
      return decode_tiff(data);
    return std::unexpected(std::string(kUnsupported));
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("image decode failed: out of memory"));
  }
}

}  // namespace image_codec
