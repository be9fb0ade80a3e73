// Timings of the image store and the image codec on photo-like pictures (smooth shapes with
// sensor-like noise, which compress the way camera pictures and screenshots of photos do).
//
// Usage: bench_storage [rounds]   (default: 15)

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "src/image_codec.hpp"
#include "src/storage.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(int rounds, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

platform::RgbaImage photo_like(std::size_t width, std::size_t height) {
  std::mt19937 rng(42);
  std::normal_distribution<double> noise(0.0, 4.0);
  platform::RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const auto dir =
      std::filesystem::temp_directory_path() / ("bench-storage-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  std::printf("image store and codec, median of %d rounds (ms)\n", rounds);
  struct Shape {
    std::size_t width, height;
    const char* what;
  };
  for (const Shape& shape :
       {Shape{1920, 1080, "thumbnail only"}, Shape{1280, 1024, "thumbnail + full"},
        Shape{4000, 300, "thumbnail + resized full"}}) {
    const platform::RgbaImage image = photo_like(shape.width, shape.height);
    const std::optional<platform::RgbaImage> payload = image;
    const double store = median_ms(rounds, [&] { storage::store_image(dir, payload); });
    const double thumb = median_ms(
        rounds, [&] { image_codec::thumbnail(image.pixels, image.width, image.height, 160, 160); });
    const auto png = image_codec::encode_png(image);
    const double encode = median_ms(rounds, [&] { image_codec::encode_png(image); });
    const double decode = median_ms(rounds, [&] { image_codec::decode_image(*png); });
    std::printf(
        "  %4zux%-4zu %-26s store_image %7.2f   thumbnail %6.2f   encode_png %7.2f   "
        "decode_image %6.2f   png %.0f%% of raw\n",
        shape.width, shape.height, shape.what, store, thumb, encode, decode,
        100.0 * static_cast<double>(png->size()) / static_cast<double>(image.pixels.size()));
  }
  {
    const platform::RgbaImage wide = photo_like(4000, 300);
    const double resize =
        median_ms(rounds, [&] { image_codec::resize_triangle(wide.pixels, 4000, 300, 2048, 300); });
    std::printf("  resize_triangle 4000x300 -> 2048x300 %.2f\n", resize);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
