// Resampling: the area-averaging thumbnail and the triangle-filter resize (stb_image_resize).

#include <stb_image_resize.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"

namespace image_codec {
namespace {

// The source pixels (and their weights, summing to 1) that make up one result pixel on an axis.
struct Tap {
  std::size_t index;
  float weight;
};
// One result pixel's taps: count consecutive entries of the shared Tap list, starting at first.
struct Taps {
  std::size_t first;  // index into the shared list
  std::size_t count;
};

// Appends every target pixel's taps to `taps` and returns where each run starts and how long it
// is, so one list serves the whole axis. For source 10 and target 4 the cells are [0,3), [3,5),
// [5,8) and [8,10), each tap weighted 1/3 or 1/2.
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
      // Clamping puts the outer result pixels on the edge pixel. For source 2 and target 4, pixel
      // 0's centre of -0.25 becomes 0, giving taps 0 (weight 1) and 1 (weight 0), while pixel 1's
      // centre of 0.25 mixes 0.75 and 0.25.
      const double clamped = std::clamp(centre, 0.0, static_cast<double>(source - 1));
      const auto left = static_cast<std::size_t>(std::floor(clamped));
      const std::size_t right = std::min(left + 1, source - 1);
      const auto t = static_cast<float>(clamped - static_cast<double>(left));
      taps.push_back({left, 1.0f - t});
      // With a one-pixel source, left equals right and t is 0, so a single tap of weight 1 is
      // kept.
      if (right != left) taps.push_back({right, t});
    }
    result[i].count = taps.size() - result[i].first;
  }
  return result;
}

std::uint8_t to_channel(float value) {
  // Rounds to the nearest value and clamps, since float sums of weights near 1 can land just
  // outside 0 to 255.
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

RgbaImage thumbnail(std::span<const std::uint8_t> rgba, std::size_t src_width,
                    std::size_t src_height, std::size_t width, std::size_t height) {
  RgbaImage out{width, height, std::vector<std::uint8_t>(width * height * 4)};
  // The result buffer is sized first, so a zero source size yields a zero-filled image of the
  // requested size.
  if (src_width == 0 || src_height == 0 || width == 0 || height == 0) return out;
  std::vector<Tap> x_list, y_list;
  const std::vector<Taps> columns = axis_taps(src_width, width, x_list);
  const std::vector<Taps> rows = axis_taps(src_height, height, y_list);

  // Vertical pass into one float row, then the horizontal pass straight into the result.
  std::vector<float> mixed(src_width * 4);
  const std::size_t stride = src_width * 4;
  for (std::size_t y = 0; y < height; ++y) {
    // Each result row accumulates afresh into mixed, the weighted sum of its source rows per
    // channel.
    std::fill(mixed.begin(), mixed.end(), 0.0f);
    for (std::size_t k = 0; k < rows[y].count; ++k) {
      const Tap tap = y_list[rows[y].first + k];
      // Reads whole source rows, relying on rgba holding src_width x src_height x 4 bytes.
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
  // stb takes sizes and strides as int, so widths are capped at a quarter of INT_MAX to keep width
  // * 4 representable. The last test checks that the buffer holds src_height rows without a
  // product that could overflow.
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
  // stb reports failure by returning zero.
  if (done == 0) return std::unexpected(std::string("resize failed"));
  return out;
}

}  // namespace image_codec
