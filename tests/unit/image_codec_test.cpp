// The codec's PNG encoder, and its decoder of every PNG layout and of TIFF, on
// files built byte by byte where the encoder alone would not make them.
#include "kit/shared_kit/image_codec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "tests/support/png_chunks.hpp"

namespace {

using image_codec::Bytes;
using image_codec::RgbaImage;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each channel is a different linear function of the pixel index, cast to 8 bits so it wraps.
// Pixel 0 is (0, 5, 255, 1) and pixel 1 is (7, 18, 252, 30). Neighbours differ and alpha varies,
// so a lost channel, a swapped channel or premultiplied alpha shows up.
RgbaImage pattern(std::size_t width, std::size_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::size_t i = 0; i < width * height; ++i) {
    image.pixels[i * 4 + 0] = static_cast<std::uint8_t>(i * 7);
    image.pixels[i * 4 + 1] = static_cast<std::uint8_t>(i * 13 + 5);
    image.pixels[i * 4 + 2] = static_cast<std::uint8_t>(255 - i * 3);
    image.pixels[i * 4 + 3] = static_cast<std::uint8_t>(i * 29 + 1);
  }
  return image;
}

using test_support::append_chunk;
using test_support::be32;
using test_support::Chunk;
using test_support::chunks_of;

// A PNG in any colour type, depth and interlace, written with libpng's full interface.
struct RawPng {
  // Colour type as a PNG_COLOR_TYPE_* value.
  png_uint_32 width;
  png_uint_32 height;
  int colour;
  // Bits per sample, 1 to 16, as libpng accepts it for the colour type.
  int depth;
  int interlace;
  // One entry per row, already packed as libpng expects for the colour and depth: for example, 8
  // pixels per byte at depth 1 and two big-endian bytes per sample at depth 16.
  std::vector<Bytes> rows;
  std::vector<png_color> palette = {};
  // tRNS alphas for the first palette entries; entries beyond its length stay opaque.
  Bytes palette_alpha = {};
  // The default lets libpng pick a filter per row; a single PNG_FILTER_* forces that one type on
  // every row.
  int filters = PNG_ALL_FILTERS;
  // The tRNS colour for gray or RGB images; pixels of exactly this colour decode as transparent.
  std::optional<png_color_16> colour_key = {};
  // Adds sRGB with its matching gAMA and cHRM, plus pHYs, so a decoder has to skip chunks it does
  // not use.
  bool ancillary_chunks = false;
};

// The libpng write callback: it appends each piece of output to the Bytes that png_set_write_fn
// registered as the I/O pointer.
void collect(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Takes the RawPng by non-const reference because libpng's row pointers are non-const png_bytep
// into raw.rows.
Bytes write_raw_png(RawPng& raw) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Any libpng error longjmps here and aborts the test binary, so a caller never receives a
  // half-written file.
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, collect, nullptr);
  png_set_IHDR(png, info, raw.width, raw.height, raw.depth, raw.colour, raw.interlace,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (!raw.palette.empty())
    png_set_PLTE(png, info, raw.palette.data(), static_cast<int>(raw.palette.size()));
  // This follows png_set_PLTE, so the palette exists before its alphas are attached.
  if (!raw.palette_alpha.empty())
    png_set_tRNS(png, info, raw.palette_alpha.data(), static_cast<int>(raw.palette_alpha.size()),
                 nullptr);
  if (raw.colour_key) png_set_tRNS(png, info, nullptr, 0, &*raw.colour_key);
  if (raw.ancillary_chunks) {
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
  }
  // Filter choice and compression level must be set before png_write_info, because rows are
  // filtered and deflated as they are written.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, raw.filters);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  // The pointers refer into raw.rows, which must stay unchanged until png_write_image returns.
  std::vector<png_bytep> rows;
  for (auto& row : raw.rows) rows.push_back(row.data());
  png_write_image(png, rows.data());
  // Passing no info struct writes only the IEND chunk after the image data.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// What libpng itself makes of a PNG, as 8-bit RGBA: the reference the codec's output is held to.
std::optional<RgbaImage> read_with_libpng(const Bytes& data) {
  // The simplified API needs a zeroed struct with version set before begin_read fills in the
  // width, height and source format.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data.data(), data.size()) == 0) return std::nullopt;
  // The output format is chosen only after the header is read, so libpng converts any source
  // layout to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  // PNG_IMAGE_SIZE uses the format just set, which gives width × height × 4 bytes.
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A stride of 0 means rows are packed tightly, and the null background keeps alpha in the output
  // rather than compositing it away.
  if (png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) == 0)
    return std::nullopt;
  return out;
}

// Smooth ramps with noise on top: every row filter wins somewhere and the deflate stream is long.
RgbaImage noisy(std::size_t width, std::size_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    // The linear congruential step starts from a fixed seed, so every run produces the same image.
    seed = seed * 1103515245 + 12345;
    const std::size_t x = i / 4 % width, y = i / 4 / width;
    // The value is a diagonal ramp (x + 2y), plus 60 per channel, plus noise from 0 to 8 taken
    // from the seed's high bits. For byte 0 the seed becomes 1103527590, and (1103527590 >> 16) %
    // 9 = 8, so the byte is 8.
    image.pixels[i] = static_cast<std::uint8_t>(x + y * 2 + i % 4 * 60 + (seed >> 16) % 9);
  }
  return image;
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes; a file that fails to open gives an empty Bytes.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class TempDir {
 public:
  // mkdtemp rewrites the XXXXXX in place, so it is handed the string's own mutable buffer.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "codec-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  // Removes the directory together with everything written into it, so anything needed from it
  // must be read before the TempDir goes out of scope.
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A TIFF written by libtiff itself: samples per pixel 3 or 4 (extra sample unassociated alpha).
struct RawTiff {
  std::uint32_t width;
  std::uint32_t height;
  // 3 for RGB, or 4 for RGB plus unassociated alpha.
  int samples;
  // A libtiff COMPRESSION_* value.
  std::uint16_t compression;
  // Chooses the "wb" or "wl" open mode, that is, big-endian or little-endian byte order in the
  // file.
  bool big_endian;
  Bytes pixels;  // samples bytes per pixel
};

// Writes through libtiff into a temporary file, because TIFFOpen works on a path, and returns the
// file's bytes.
Bytes write_tiff(const RawTiff& raw) {
  TempDir dir;
  const auto path = dir.path() / "image.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), raw.big_endian ? "wb" : "wl");
  if (tiff == nullptr) std::abort();
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, raw.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, raw.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, raw.samples);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, raw.compression);
  // One strip holds the whole image, except for JPEG, which resets this to 16 rows below.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, raw.height);
  // The fourth sample is declared as straight (unassociated) alpha, so a reader must not treat the
  // colour as already multiplied by alpha.
  if (raw.samples == 4) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // JPEG data is stored as YCbCr. JPEGCOLORMODE_RGB makes libtiff convert the RGB scanlines given
  // to it, so the caller still supplies RGB.
  if (raw.compression == COMPRESSION_JPEG) {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  } else {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  // Bytes per row. For example, 9 pixels × 3 samples = 27.
  const std::size_t stride = std::size_t{raw.width} * raw.samples;
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    // Copies row y out of the packed pixel buffer into its own buffer for TIFFWriteScanline.
    Bytes row(raw.pixels.begin() + y * stride, raw.pixels.begin() + (y + 1) * stride);
    if (TIFFWriteScanline(tiff, row.data(), y, 0) < 0) std::abort();
  }
  // Closing flushes the strips and writes the directory; the file is only readable after this.
  TIFFClose(tiff);
  // Read while `dir` is still alive, since its destructor deletes the file.
  return read_file(path);
}

TEST(ImageCodecEncode, RoundTripsEveryPixelExactly) {
  // Sizes include a single pixel and odd widths, so the row length is not a multiple of any block
  // size.
  for (auto [width, height] : {std::pair{1, 1}, {3, 2}, {17, 5}, {256, 64}}) {
    const RgbaImage image = pattern(width, height);
    auto png = image_codec::encode_png(image);
    ASSERT_TRUE(png) << png.error();
    auto decoded = image_codec::decode_image(*png);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, image.width);
    EXPECT_EQ(decoded->height, image.height);
    // PNG RGBA at depth 8 is lossless, so the comparison is exact, alpha included.
    EXPECT_EQ(decoded->pixels, image.pixels) << width << "x" << height;
  }
}

// libpng serves as an independent reader, so the output is held to libpng's reading and not only
// to the codec's own decoder.
TEST(ImageCodecEncode, LibpngReadsBackTheSamePixels) {
  // 600 x 600 of noise deflates to more than one IDAT chunk.
  for (const RgbaImage& image : {pattern(17, 5), noisy(600, 600)}) {
    auto png = image_codec::encode_png(image);
    ASSERT_TRUE(png) << png.error();
    const auto read = read_with_libpng(*png);
    ASSERT_TRUE(read) << image.width << "x" << image.height;
    EXPECT_EQ(read->width, image.width);
    EXPECT_EQ(read->height, image.height);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing two 1,440,000-byte
    // buffers.
    EXPECT_TRUE(read->pixels == image.pixels) << image.width << "x" << image.height;
  }
}

TEST(ImageCodecEncode, WritesPlainRgba8WithFastDeflateAndNoAncillaryChunks) {
  auto png = image_codec::encode_png(pattern(40, 30));
  ASSERT_TRUE(png) << png.error();
  const auto chunks = chunks_of(*png);
  ASSERT_FALSE(chunks.empty());
  // IHDR data holds the width at offset 0, the height at offset 4, the bit depth at 8, the colour
  // type at 9 and the interlace method at 12.
  ASSERT_EQ(chunks.front().type, "IHDR");
  const Bytes& ihdr = chunks.front().data;
  EXPECT_EQ(be32(ihdr, 0), 40u);
  EXPECT_EQ(be32(ihdr, 4), 30u);
  EXPECT_EQ(ihdr[8], 8) << "bit depth";
  EXPECT_EQ(ihdr[9], 6) << "colour type RGBA";
  EXPECT_EQ(ihdr[12], 0) << "no interlace";
  for (const auto& chunk : chunks)
    EXPECT_THAT((std::set<std::string>{"IHDR", "IDAT", "IEND"}), ::testing::Contains(chunk.type))
        << "unexpected chunk " << chunk.type;
  // Only the first IDAT begins with the zlib header, so the check looks at that chunk.
  const auto idat =
      std::find_if(chunks.begin(), chunks.end(), [](const Chunk& c) { return c.type == "IDAT"; });
  ASSERT_NE(idat, chunks.end());
  // The zlib header's FLEVEL bits are 0 only for the fastest levels.
  EXPECT_EQ(idat->data.at(1) >> 6, 0) << "compression level above 1";
}

TEST(ImageCodecEncode, ChoosesTheFilterRowByRow) {
  // Ramps favour Sub, repeated rows favour Up: a fixed filter would use one type throughout.
  const std::size_t width = 64, height = 16;
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  // Even rows are ramps, and each odd row repeats the row above it. For example, rows 2 and 3 both
  // start at 22 in channel 0, so Up leaves zeros there while Sub suits the ramp.
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t c = 0; c < 4; ++c)
        image.pixels[(y * width + x) * 4 + c] = static_cast<std::uint8_t>(
            y % 2 == 0 ? x * 3 + c * 50 + y * 11 : (y - 1) * 11 + x * 3 + c * 50);
  auto png = image_codec::encode_png(image);
  ASSERT_TRUE(png) << png.error();
  Bytes compressed;
  for (const auto& chunk : chunks_of(*png))
    if (chunk.type == "IDAT")
      compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  // Each row is one filter-type byte plus 64 × 4 pixel bytes, 257 bytes in all, so 16 rows inflate
  // to 4112 bytes.
  Bytes raw(height * (width * 4 + 1));
  uLongf raw_size = raw.size();
  // The IDAT payloads together form one zlib stream, so they are joined before inflating.
  ASSERT_EQ(uncompress(raw.data(), &raw_size, compressed.data(), compressed.size()), Z_OK);
  ASSERT_EQ(raw_size, raw.size());
  std::set<int> filters;
  // The filter type is the first byte of each 257-byte row.
  for (std::size_t y = 0; y < height; ++y) filters.insert(raw[y * (width * 4 + 1)]);
  EXPECT_GT(filters.size(), 1u);
}

TEST(ImageCodecEncode, RefusesPixelBuffersThatDoNotMatchTheSize) {
  struct Case {
    std::size_t width, height, bytes;
  };
  // 15 and 17 bytes miss the 16 that 2 × 2 needs, and a zero side is refused even when the buffer
  // is empty. The last case's byte count does not fit in a size_t, so a wrapped product must not
  // pass as a match for its 16 bytes.
  for (const Case& c : {Case{2, 2, 15}, Case{2, 2, 17}, Case{0, 5, 0}, Case{5, 0, 0},
                        Case{std::size_t{1} << 62, 8, 16}}) {
    std::vector<std::uint8_t> pixels(c.bytes, 0x80);
    auto png = image_codec::encode_png(c.width, c.height, pixels);
    ASSERT_FALSE(png) << c.width << "x" << c.height << " with " << c.bytes << " bytes";
    EXPECT_THAT(png.error(), StartsWith("PNG encode failed: "));
  }
}

// The bytes a copy came as stand in for encode_png's output only in exactly
// its form; anything else would change what the stored file holds.
TEST(ImageCodecPlainPng, TakesOnlyWholeRgba8PngsWithTheThreeChunks) {
  const RgbaImage image = pattern(5, 3);
  const Bytes ours = *image_codec::encode_png(image);
  // Three rows of five pixels, with every byte set to 0x40.
  const auto rows_of = [&](std::size_t bytes_per_pixel) {
    std::vector<Bytes> rows;
    for (std::size_t y = 0; y < 3; ++y) rows.emplace_back(5 * bytes_per_pixel, 0x40);
    return rows;
  };
  const auto written = [&](int colour, int depth, int interlace, std::size_t bytes_per_pixel) {
    RawPng raw{5, 3, colour, depth, interlace, rows_of(bytes_per_pixel)};
    return write_raw_png(raw);
  };
  // Rebuilt chunk by chunk, `extra` placed before IEND.
  const auto rebuilt = [&](const std::vector<Chunk>& extra) {
    std::vector<Chunk> chunks = chunks_of(ours);
    // Inserts before the last chunk, which is IEND.
    chunks.insert(chunks.end() - 1, extra.begin(), extra.end());
    return test_support::png_of(ours, chunks);
  };
  Bytes flipped = ours;
  // Flips the low bit of a byte in the middle of the file, so a CRC no longer matches.
  flipped[ours.size() / 2] ^= 0x01;
  Bytes trailing = ours;
  trailing.push_back(0);
  // Drops exactly the IEND chunk: 4 bytes of length, 4 of type and 4 of CRC, with no data.
  const Bytes cut(ours.begin(), ours.end() - 12);

  struct Case {
    const char* name;
    Bytes png;
    std::size_t width, height;
    bool plain;
  };
  // Another encoder's RGBA 8 file passes, so the check judges the layout and chunk set rather than
  // byte identity with encode_png. The same bytes fail when the expected size differs.
  const std::vector<Case> cases = {
      {"encode_png's own", ours, 5, 3, true},
      {"another encoder's RGBA 8", written(PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_NONE, 4), 5, 3,
       true},
      {"rebuilt chunk by chunk", rebuilt({}), 5, 3, true},
      {"another width", ours, 4, 3, false},
      {"another height", ours, 5, 4, false},
      {"RGB", written(PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, 3), 5, 3, false},
      {"RGBA 16", written(PNG_COLOR_TYPE_RGBA, 16, PNG_INTERLACE_NONE, 8), 5, 3, false},
      {"interlaced", written(PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_ADAM7, 4), 5, 3, false},
      {"a text chunk", rebuilt({{"tEXt", {'a', 0, 'b'}}}), 5, 3, false},
      {"a gamma chunk", rebuilt({{"gAMA", {0, 0, 0xb1, 0x8f}}}), 5, 3, false},
      {"a damaged byte", flipped, 5, 3, false},
      {"a byte after the end", trailing, 5, 3, false},
      {"cut before the end", cut, 5, 3, false},
      {"nothing", {}, 5, 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(image_codec::is_plain_png(c.png, c.width, c.height), c.plain) << c.name;
}

TEST(ImageCodecDecode, ConvertsEveryPngLayoutToRgba8) {
  struct Case {
    const char* name;
    RawPng png;
    std::vector<std::uint8_t> expected;  // 2 x 1 pixels, RGBA
  };
  // Gray 1 packs both pixels in one byte, high bit first, and 1 expands to 255. Depth 16 keeps the
  // high byte, so 0x8000 gives 128. The palette rows use indices 1 and 0; only entry 0 has a tRNS
  // alpha (99), so entry 1 stays at 255.
  std::vector<Case> cases = {
      {"gray 8",
       {2, 1, PNG_COLOR_TYPE_GRAY, 8, PNG_INTERLACE_NONE, {{10, 200}}},
       {10, 10, 10, 255, 200, 200, 200, 255}},
      {"gray 1",
       {2, 1, PNG_COLOR_TYPE_GRAY, 1, PNG_INTERLACE_NONE, {{0b0100'0000}}},
       {0, 0, 0, 255, 255, 255, 255, 255}},
      {"gray 16",
       {2, 1, PNG_COLOR_TYPE_GRAY, 16, PNG_INTERLACE_NONE, {{0xff, 0xff, 0x80, 0x00}}},
       {255, 255, 255, 255, 128, 128, 128, 255}},
      {"gray alpha",
       {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, PNG_INTERLACE_NONE, {{7, 0, 9, 128}}},
       {7, 7, 7, 0, 9, 9, 9, 128}},
      {"rgb 8",
       {2, 1, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE, {{1, 2, 3, 4, 5, 6}}},
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgba 16",
       {2,
        1,
        PNG_COLOR_TYPE_RGBA,
        16,
        PNG_INTERLACE_NONE,
        {{0, 0, 0xff, 0xff, 0, 0, 0x80, 0, 0xff, 0xff, 0, 0, 0xff, 0xff, 0, 0}}},
       {0, 255, 0, 128, 255, 0, 255, 0}},
      {"palette with transparency",
       {2,
        1,
        PNG_COLOR_TYPE_PALETTE,
        8,
        PNG_INTERLACE_NONE,
        {{1, 0}},
        {{10, 20, 30}, {40, 50, 60}},
        {99}},
       {40, 50, 60, 255, 10, 20, 30, 99}},
      {"interlaced rgba",
       {2, 1, PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_ADAM7, {{1, 2, 3, 4, 5, 6, 7, 8}}},
       {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (auto& c : cases) {
    const Bytes png = write_raw_png(c.png);
    auto decoded = image_codec::decode_image(png);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 2u) << c.name;
    EXPECT_EQ(decoded->height, 1u) << c.name;
    EXPECT_EQ(decoded->pixels, c.expected) << c.name;
  }
}

TEST(ImageCodecDecode, Rgb8AndRgba8DecodeAsLibpngDoesWithEveryFilterAndInterlace) {
  // Sides that are no multiple of 8 leave the last Adam7 cells partly outside the picture.
  constexpr std::size_t kWidth = 117, kHeight = 37;
  const RgbaImage source = noisy(kWidth, kHeight);
  struct Case {
    const char* name;
    int colour;
    int filters;
    bool ancillary_chunks;
    std::optional<png_color_16> colour_key;
    int interlace = PNG_INTERLACE_NONE;
  };
  // The colour key is the first pixel's colour: libpng makes that pixel (and its twins) clear.
  const png_color_16 key{0, source.pixels[0], source.pixels[1], source.pixels[2], 0};
  const std::vector<Case> cases = {
      {"rgba none", PNG_COLOR_TYPE_RGBA, PNG_FILTER_NONE, false, {}},
      {"rgba sub", PNG_COLOR_TYPE_RGBA, PNG_FILTER_SUB, false, {}},
      {"rgba up", PNG_COLOR_TYPE_RGBA, PNG_FILTER_UP, false, {}},
      {"rgba average", PNG_COLOR_TYPE_RGBA, PNG_FILTER_AVG, false, {}},
      {"rgba paeth", PNG_COLOR_TYPE_RGBA, PNG_FILTER_PAETH, false, {}},
      {"rgba adaptive, ancillary chunks", PNG_COLOR_TYPE_RGBA, PNG_ALL_FILTERS, true, {}},
      {"rgb average", PNG_COLOR_TYPE_RGB, PNG_FILTER_AVG, false, {}},
      {"rgb paeth", PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH, false, {}},
      {"rgb adaptive, ancillary chunks", PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, true, {}},
      {"rgb with a colour key", PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS, false, key},
      {"rgba interlaced", PNG_COLOR_TYPE_RGBA, PNG_ALL_FILTERS, false, {}, PNG_INTERLACE_ADAM7},
      {"rgb interlaced, paeth",
       PNG_COLOR_TYPE_RGB,
       PNG_FILTER_PAETH,
       true,
       {},
       PNG_INTERLACE_ADAM7},
  };
  for (const Case& c : cases) {
    // RGB cases take the first three bytes of each source pixel and drop its alpha.
    const std::size_t channels = c.colour == PNG_COLOR_TYPE_RGB ? 3 : 4;
    RawPng raw{kWidth, kHeight, c.colour, 8, c.interlace, {}};
    raw.filters = c.filters;
    raw.ancillary_chunks = c.ancillary_chunks;
    raw.colour_key = c.colour_key;
    for (std::size_t y = 0; y < kHeight; ++y) {
      Bytes& row = raw.rows.emplace_back();
      for (std::size_t x = 0; x < kWidth; ++x)
        row.insert(row.end(), source.pixels.begin() + (y * kWidth + x) * 4,
                   source.pixels.begin() + (y * kWidth + x) * 4 + channels);
    }
    const Bytes png = write_raw_png(raw);
    // The expectation comes from libpng rather than the source image, because RGB decodes as
    // opaque and the colour key turns matching pixels clear.
    const auto expected = read_with_libpng(png);
    ASSERT_TRUE(expected) << c.name;
    auto decoded = image_codec::decode_image(png);
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, kWidth) << c.name;
    EXPECT_EQ(decoded->height, kHeight) << c.name;
    EXPECT_TRUE(decoded->pixels == expected->pixels) << c.name;
    if (c.colour_key) {
      // Pixel 0 matches the key by construction, so its alpha byte must be 0.
      EXPECT_EQ(decoded->pixels[3], 0) << c.name;
    }
  }
}

TEST(ImageCodecDecode, InterlacedPngOfSeveralPassesKeepsPixelOrder) {
  const RgbaImage image = pattern(13, 11);
  // A 13 × 11 image has more than 4 columns and 4 rows, so each of the seven Adam7 passes holds
  // pixels. Each row is 13 × 4 = 52 bytes.
  RawPng raw{13, 11, PNG_COLOR_TYPE_RGBA, 8, PNG_INTERLACE_ADAM7, {}};
  for (std::size_t y = 0; y < 11; ++y)
    raw.rows.emplace_back(image.pixels.begin() + y * 52, image.pixels.begin() + (y + 1) * 52);
  auto decoded = image_codec::decode_image(write_raw_png(raw));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST(ImageCodecDecode, ReadsTiffInBothByteOrdersAndCompressions) {
  struct Case {
    const char* name;
    int samples;
    std::uint16_t compression;
    bool big_endian;
  };
  for (const Case& c : {Case{"rgb little-endian", 3, COMPRESSION_NONE, false},
                        Case{"rgb big-endian lzw", 3, COMPRESSION_LZW, true},
                        Case{"opaque rgba deflate", 4, COMPRESSION_ADOBE_DEFLATE, false}}) {
    RawTiff raw{9, 4, c.samples, c.compression, c.big_endian, {}};
    RgbaImage expected = pattern(9, 4);
    // 9 × 4 = 36 pixels. Alpha is forced to 255 because the RGB cases decode as opaque and the
    // 4-sample case stores 255. Only the first `samples` bytes of each pixel go into the TIFF.
    for (std::size_t i = 0; i < 36; ++i) {
      expected.pixels[i * 4 + 3] = 255;
      for (int s = 0; s < c.samples; ++s) raw.pixels.push_back(expected.pixels[i * 4 + s]);
    }
    auto decoded = image_codec::decode_image(write_tiff(raw));
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 9u);
    EXPECT_EQ(decoded->height, 4u);
    EXPECT_EQ(decoded->pixels, expected.pixels) << c.name;
  }
}

TEST(ImageCodecDecode, TiffWithAlphaComesBackAsStraightAlpha) {
  // 200/255 of alpha: a premultiplied answer would darken the colour to about 157.
  RawTiff raw{1, 1, 4, COMPRESSION_NONE, false, {200, 100, 50, 200}};
  auto decoded = image_codec::decode_image(write_tiff(raw));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->pixels.size(), 4u);
  EXPECT_NEAR(decoded->pixels[0], 200, 1);
  EXPECT_NEAR(decoded->pixels[1], 100, 1);
  EXPECT_NEAR(decoded->pixels[2], 50, 1);
  EXPECT_EQ(decoded->pixels[3], 200);
}

TEST(ImageCodecDecode, ReadsJpegCompressedTiff) {
  const std::uint32_t width = 32, height = 32;
  // JPEG is lossy, hence the tolerance of 12 below. The channels are an x ramp and a y ramp in
  // steps of 8, plus a constant 128.
  RawTiff raw{width, height, 3, COMPRESSION_JPEG, false, {}};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint8_t v :
           {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), std::uint8_t{128}})
        raw.pixels.push_back(v);
  auto decoded = image_codec::decode_image(write_tiff(raw));
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->width, width);
  ASSERT_EQ(decoded->height, height);
  for (std::size_t i = 0; i < width * height; ++i) {
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(decoded->pixels[i * 4 + c], raw.pixels[i * 3 + c], 12) << "pixel " << i;
    // With no alpha sample in the file, every pixel must decode as opaque.
    ASSERT_EQ(decoded->pixels[i * 4 + 3], 255);
  }
}

TEST(ImageCodecDecode, RefusesOtherFormatsByContent) {
  // Each case is refused by its bytes, with one fixed message. This includes the first 4 bytes of
  // a PNG signature and the BigTIFF form, whose version word is 43 instead of 42.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"jpeg", {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0}},
      {"gif", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}},
      {"bmp", {'B', 'M', 0x3a, 0, 0, 0, 0, 0, 0, 0}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"half a png signature", {0x89, 'P', 'N', 'G'}},
      {"bigtiff", {'I', 'I', 43, 0, 8, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) {
    auto decoded = image_codec::decode_image(bytes);
    ASSERT_FALSE(decoded) << name;
    EXPECT_EQ(decoded.error(), "unsupported image format") << name;
  }
}

TEST(ImageCodecDecode, BrokenFilesFailWithTheDecoderText) {
  const Bytes png = *image_codec::encode_png(pattern(32, 32));
  Bytes bad_crc = png;
  // 8 signature bytes, plus IHDR's 4-byte length and 4-byte type, plus its 13 data bytes, lands on
  // the first CRC byte.
  bad_crc[8 + 8 + 13] ^= 0xff;  // IHDR's CRC
  RawTiff raw{4, 4, 3, COMPRESSION_NONE, false, Bytes(48, 7)};
  const Bytes tiff = write_tiff(raw);

  const std::vector<std::tuple<const char*, Bytes, const char*>> cases = {
      {"png cut in the header", Bytes(png.begin(), png.begin() + 20), "PNG decode failed: "},
      {"png cut in the data", Bytes(png.begin(), png.begin() + png.size() / 2),
       "PNG decode failed: "},
      {"png with a bad crc", bad_crc, "PNG decode failed: "},
      {"tiff header only", Bytes(tiff.begin(), tiff.begin() + 8), "TIFF decode failed: "},
      {"tiff without its directory", Bytes{'I', 'I', 42, 0, 0xff, 0xff, 0, 0},
       "TIFF decode failed: "},
  };
  for (const auto& [name, bytes, prefix] : cases) {
    auto decoded = image_codec::decode_image(bytes);
    ASSERT_FALSE(decoded) << name;
    EXPECT_THAT(decoded.error(), StartsWith(prefix)) << name;
    // The prefix must be followed by the underlying decoder's reason.
    EXPECT_GT(decoded.error().size(), std::string_view(prefix).size()) << name << " has no reason";
  }
}

TEST(ImageCodecDecode, RefusesAHugePictureBeforeAllocatingIt) {
  // 100000 x 100000 RGBA would be 40 GB; the file is a few dozen bytes.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr = {0, 1, 0x86, 0xa0, 0, 1, 0x86, 0xa0, 8, 6, 0, 0, 0};
  append_chunk(png, "IHDR", ihdr);
  append_chunk(png, "IDAT", {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  append_chunk(png, "IEND", {});
  // The header alone must cause the refusal, with a "too large" message, instead of the decoder
  // trying to allocate the image.
  auto decoded = image_codec::decode_image(png);
  ASSERT_FALSE(decoded);
  EXPECT_THAT(decoded.error(), HasSubstr("too large"));
}

}  // namespace
