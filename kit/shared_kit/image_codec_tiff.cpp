// TIFF through libtiff (JPEG-compressed TIFF included), decoding only.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"
#include "kit/shared_kit/image_codec_internal.hpp"

namespace image_codec {
namespace {

using detail::kMaxDecodedBytes;
using detail::MemoryReader;
using detail::rgba_size;

// Copies at most `size` bytes from the in-memory buffer at the current position and advances it. A
// zero or negative size, or a position at or past the end, answers 0, which libtiff takes as end
// of data. For example, with a 100-byte buffer at position 90, a request for 32 copies 10 bytes
// and leaves the position at 100.
tsize_t tiff_read(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* reader = static_cast<MemoryReader*>(handle);
  if (size <= 0 || reader->position >= reader->data.size()) return 0;
  const std::size_t count =
      std::min(static_cast<std::size_t>(size), reader->data.size() - reader->position);
  std::memcpy(buffer, reader->data.data() + reader->position, count);
  reader->position += count;
  return static_cast<tsize_t>(count);
}

// Writing always answers 0 bytes, because the image is opened for reading only.
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) {
  return 0;
}

// SEEK_SET, and any whence other than SEEK_CUR or SEEK_END, counts from 0. The sum is checked
// before it is formed, so a base of 100 with an offset near 2^64 answers the error value -1
// instead of wrapping around.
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

// The size is that of the whole buffer, whatever the current position.
toff_t tiff_size(thandle_t handle) {
  return static_cast<MemoryReader*>(handle)->data.size();
}

// Answering 0 tells libtiff there is no mapping, so every byte goes through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) {
  return 0;
}

void tiff_unmap(thandle_t, tdata_t, toff_t) {}

// Keeps only the first error, so `fail` reports the earliest cause and later messages return
// early. The message is cut to 511 characters and prefixed with the module name when there is one.
int tiff_on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
  auto* text = static_cast<std::string*>(user_data);
  if (!text->empty()) return 1;
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  *text = module != nullptr && *module != '\0' ? std::string(module) + ": " + buffer : buffer;
  return 1;
}

// Warnings are dropped.
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Frees the options on every return. `options` is null when the allocation fails, and decode_tiff
// checks for that first.
struct TiffOptions {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  ~TiffOptions() { TIFFOpenOptionsFree(options); }
};

// Closes the handle on every return path, the early failures included.
struct TiffHandle {
  TIFF* tiff = nullptr;
  ~TiffHandle() {
    if (tiff != nullptr) TIFFClose(tiff);
  }
};

// Needs `alpha` from 1 to 254, as the caller guarantees. The result is rounded to the nearest
// value and clamped: channel 100 with alpha 128 gives (25500+64)/128 = 199, and channel 200 with
// alpha 128 gives 398, clamped to 255.
std::uint8_t unpremultiply(std::uint32_t channel, std::uint32_t alpha) {
  return static_cast<std::uint8_t>(
      std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
}

}  // namespace

namespace detail {

std::expected<RgbaImage, std::string> decode_tiff(std::span<const std::uint8_t> data) {
  std::string error;
  // Prefers the first error libtiff recorded over the fallback text.
  auto fail = [&error](std::string_view fallback) {
    return std::unexpected("TIFF decode failed: " +
                           (error.empty() ? std::string(fallback) : error));
  };

  TiffOptions options;
  if (options.options == nullptr) return fail("out of memory");
  // `error` is declared before `handle`, so it still exists when TIFFClose reports into it during
  // destruction.
  TIFFOpenOptionsSetErrorHandlerExtR(options.options, tiff_on_error, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options.options, tiff_on_warning, nullptr);
  // Caps every single allocation libtiff makes at the same limit as the decoded image.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.options, static_cast<tmsize_t>(kMaxDecodedBytes));

  MemoryReader source{data, 0};
  TiffHandle handle;
  // The mode "rm" means read-only, with memory mapping disabled.
  handle.tiff =
      TIFFClientOpenExt("clipboard image", "rm", &source, tiff_read, tiff_write, tiff_seek,
                        tiff_close, tiff_size, tiff_map, tiff_unmap, options.options);
  if (handle.tiff == nullptr) return fail("cannot open image");

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Return values are not checked: a missing tag leaves 0 for rgba_size to judge.
  TIFFGetField(handle.tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(handle.tiff, TIFFTAG_IMAGELENGTH, &height);
  auto size = rgba_size(width, height);
  if (!size) return fail(size.error());
  // The size is checked before the raster is allocated.
  if (*size > kMaxDecodedBytes) return fail("image is too large");

  char message[1024] = {};
  // TIFFRGBAImageOK writes the reason why the layout cannot be converted into `message`.
  if (TIFFRGBAImageOK(handle.tiff, message) == 0) return fail(message);

  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  // ORIENTATION_TOPLEFT puts row 0 at the top. The final 1 stops on the first error, so one
  // damaged strip fails the whole decode.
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
    // At alpha 0 the division would be by zero, and at 255 it would return each channel unchanged,
    // so both cases copy the channels as they are.
    const std::uint32_t alpha = TIFFGetA(pixel);
    std::uint32_t channels[3] = {TIFFGetR(pixel), TIFFGetG(pixel), TIFFGetB(pixel)};
    for (std::uint32_t channel : channels)
      *out++ = alpha == 0 || alpha == 255 ? static_cast<std::uint8_t>(channel)
                                          : unpremultiply(channel, alpha);
    *out++ = static_cast<std::uint8_t>(alpha);
  }
  return image;
}

}  // namespace detail
}  // namespace image_codec
