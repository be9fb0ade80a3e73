// Timings of the image store and the image codec on photo-like pictures (smooth shapes with
// sensor-like noise, which compress the way camera pictures and screenshots of photos do).
//
// Usage: bench_storage [rounds]   (default: 15)

#include <png.h>
#include <tiffio.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"
#include "src/storage.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread only, in ms; for example, 1 s and 500000 ns give 1000.5. Work
// done on other threads is not counted.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One median result: elapsed time and this thread's CPU time, both in ms.
struct Cost {
  double wall_ms, cpu_ms;
};

// Medians of the elapsed and the CPU time of this thread.
Cost median_cost(int rounds, const std::function<void()>& body) {
  // Every round is timed on both clocks around the same call of `body`.
  std::vector<double> wall, cpu;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    body();
    cpu.push_back(thread_cpu_ms() - cpu_start);
    wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // The two lists are sorted separately, so the elapsed and the CPU median can come from different
  // rounds.
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  // Takes the upper middle for an even count: 4 rounds give index 2, the third smallest. `rounds`
  // must be at least 1, or this indexes an empty vector; `main` keeps it at 1 or more.
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

double median_ms(int rounds, const std::function<void()>& body) {
  return median_cost(rounds, body).wall_ms;
}

// Flat panels, a title bar and lines of "text": what a screenshot of a desktop holds.
platform::RgbaImage screenshot_like(std::size_t width, std::size_t height) {
  // Four bytes per pixel (R, G, B, A), zero-filled until the loop sets every byte.
  platform::RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + (y * width + x) * 4;
      // Tiles 300 px wide and 200 px high cycle through three grounds. For example, x=350, y=50
      // gives 1+0 = 1, a ground of 40.
      const std::size_t panel = (x / 300 + y / 200) % 3;
      const std::uint8_t ground = panel == 0 ? 240 : panel == 1 ? 40 : 200;
      // Ink appears in 12 of every 20 rows and 5 of every 9 columns, thinned by a scatter pattern.
      // It is never in columns 0–20 of each 300 px panel. Ink inverts the ground, so 240 becomes
      // 15.
      const bool ink = y % 20 < 12 && x % 9 < 5 && (x * 7 + y * 3) % 11 < 6 && x % 300 > 20;
      const std::uint8_t grey = ink ? static_cast<std::uint8_t>(255 - ground) : ground;
      p[0] = p[1] = p[2] = grey;
      // The top 30 rows become a solid colour bar, drawn over the panels.
      if (y < 30) p[0] = 30, p[1] = 90, p[2] = 200;
      p[3] = 255;
    }
  return image;
}

platform::RgbaImage photo_like(std::size_t width, std::size_t height) {
  // A fixed seed makes every call and every run produce the same picture, so the rounds and runs
  // compare alike.
  std::mt19937 rng(42);
  std::normal_distribution<double> noise(0.0, 4.0);
  platform::RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      // u and v run from 0 up to just below 1 across the picture, so the shapes scale with its
      // size.
      const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
      const double base[3] = {
          128 + 90 * std::sin(u * 5.1 + v * 2.3),
          120 + 80 * std::cos(u * 3.7 - v * 4.1),
          110 + 70 * std::sin(u * 1.3 * v * 9.0 + 1.0),
      };
      std::uint8_t* p = image.pixels.data() + (y * width + x) * 4;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(rng), 0.0, 255.0));
      p[3] = 255;
    }
  return image;
}

// libpng's write callback: each block of encoded bytes is appended to the vector registered as the
// io pointer.
void append_png_bytes(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// A PNG as image editors and browsers write one through libpng with its defaults: zlib level 6,
// the adaptive choice among all five filters, a few ancillary chunks; RGB drops the alpha.
// Errors end the bench: libpng only fails here on a fault of this code.
std::vector<std::uint8_t> png_as_programs_write(const platform::RgbaImage& image, bool rgb,
                                                bool interlaced) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error; the bench then aborts.
  if (setjmp(png_jmpbuf(png))) std::abort();
  // Output goes to `out` through `append_png_bytes` rather than to a file.
  png_set_write_fn(png, &out, append_png_bytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_compression_level(png, 6);
  png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<char*>("Software");
  text.text = const_cast<char*>("bench");
  png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  // For RGB output, libpng drops the fourth byte of each pixel, so the RGBA rows can be handed
  // over unchanged.
  if (rgb) png_set_filler(png, 0, PNG_FILLER_AFTER);
  // Each row pointer points into the image itself, with a stride of width × 4; the const_cast only
  // fits libpng's non-const row type.
  std::vector<png_bytep> rows(image.height);
  for (std::size_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data() + y * image.width * 4);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An LZW-compressed RGB TIFF, the way screenshot tools and scanners write one.
std::vector<std::uint8_t> tiff_as_programs_write(const platform::RgbaImage& image,
                                                 const std::filesystem::path& path) {
  // libtiff writes to a file here; the bytes are read back from `path` after closing.
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) std::abort();
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
  std::vector<std::uint8_t> row(image.width * 3);
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < image.width; ++x)
      std::copy_n(image.pixels.data() + (y * image.width + x) * 4, 3, row.data() + x * 3);
    if (TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) < 0) std::abort();
  }
  TIFFClose(tiff);
  // Reading only after TIFFClose makes sure the whole file has been written.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // A directory per process id keeps parallel runs apart; it is removed at the end.
  const auto dir =
      std::filesystem::temp_directory_path() / ("bench-storage-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  std::printf("image store and codec, median of %d rounds (ms)\n", rounds);
  // What storing one copied picture costs the clip writer, thumbnail and files included.
  for (const auto& [what, make] :
       {std::pair{"screenshot", &screenshot_like}, std::pair{"photo", &photo_like}}) {
    for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
      // The payload is built once and stored again in every round, into the same directory.
      const std::optional<platform::RgbaImage> payload = make(width, height);
      const Cost cost = median_cost(rounds, [&] { storage::store_image(dir, payload); });
      std::printf("  store_image %4dx%-4d %-10s %7.1f ms elapsed %7.1f ms CPU\n", width, height,
                  what, cost.wall_ms, cost.cpu_ms);
    }
  }
  struct Shape {
    std::size_t width, height;
    const char* what;
  };
  for (const Shape& shape : {Shape{1920, 1080, "full HD"}, Shape{1280, 1024, "5 MiB of pixels"},
                             Shape{4000, 300, "one long side"}}) {
    const platform::RgbaImage image = photo_like(shape.width, shape.height);
    const std::optional<platform::RgbaImage> payload = image;
    const double store = median_ms(rounds, [&] { storage::store_image(dir, payload); });
    const double thumb = median_ms(
        rounds, [&] { image_codec::thumbnail(image.pixels, image.width, image.height, 160, 160); });
    // Encoded once outside the timing, then reused for storing with its bytes and for decoding;
    // the code assumes the encode succeeded.
    const auto png = image_codec::encode_png(image);
    // A copy that came as a PNG of the stored form: its bytes are written as they are.
    const double store_copied =
        median_ms(rounds, [&] { storage::store_image(dir, payload, *png); });
    const double encode = median_ms(rounds, [&] { image_codec::encode_png(image); });
    const double decode = median_ms(rounds, [&] { image_codec::decode_image(*png); });
    std::printf(
        "  %4zux%-4zu %-26s store_image %7.2f (with its PNG %6.2f)   thumbnail %6.2f   "
        "encode_png %7.2f   decode_image %6.2f   png %.0f%% of raw\n",
        shape.width, shape.height, shape.what, store, store_copied, thumb, encode, decode,
        100.0 * static_cast<double>(png->size()) / static_cast<double>(image.pixels.size()));
  }
  {
    const platform::RgbaImage wide = photo_like(4000, 300);
    const double resize =
        median_ms(rounds, [&] { image_codec::resize_triangle(wide.pixels, 4000, 300, 2048, 300); });
    std::printf("  resize_triangle 4000x300 -> 2048x300 %.2f\n", resize);
  }
  {
    // A full-HD picture another program hands over in a form other than the stored one: what
    // the clipboard reader decodes plus what the writer stores (thumbnail, encode, files).
    constexpr double kGoalCpuMs = 150;
    const platform::RgbaImage photo = photo_like(1920, 1080);
    struct Kind {
      const char* what;
      std::vector<std::uint8_t> bytes;
    };
    // The four encodings are built once, before any timing, so encoding cost is not in the
    // figures.
    const Kind kinds[] = {
        {"PNG RGBA, level 6, all filters, ancillary chunks",
         png_as_programs_write(photo, false, false)},
        {"PNG RGB, level 6, all filters", png_as_programs_write(photo, true, false)},
        {"PNG RGBA, interlaced", png_as_programs_write(photo, false, true)},
        {"TIFF RGB, LZW", tiff_as_programs_write(photo, dir / "copied.tiff")},
    };
    for (const Kind& kind : kinds) {
      bool same = true;
      // Each round decodes and then stores, so the cost covers both. `same` stays true only if
      // every round decodes to exactly the original pixels.
      const Cost cost = median_cost(rounds, [&] {
        auto decoded = image_codec::decode_image(kind.bytes);
        same = same && decoded && decoded->pixels == photo.pixels;
        const std::optional<platform::RgbaImage> payload = std::move(*decoded);
        // The original bytes are passed along with the decoded pixels.
        storage::store_image(dir, payload, kind.bytes);
      });
      // The ratio is CPU time over the goal; for example, 120 ms gives 0.80, and any value above 1
      // misses the goal.
      std::printf(
          "  copied 1920x1080 %-50s to stored %7.1f ms elapsed %7.1f ms CPU (goal at most %.0f "
          "ms CPU, ratio %.2f)%s\n",
          kind.what, cost.wall_ms, cost.cpu_ms, kGoalCpuMs, cost.cpu_ms / kGoalCpuMs,
          same ? "" : "  PIXELS DIFFER");
    }
  }
  // A failed removal is ignored and does not change the exit status.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
