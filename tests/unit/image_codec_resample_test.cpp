// The codec's resampling: thumbnails and the triangle-filter resize, on
// pictures built in memory.
#include "kit/shared_kit/image_codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using image_codec::RgbaImage;

RgbaImage solid(std::size_t width, std::size_t height, std::array<std::uint8_t, 4> rgba) {
  RgbaImage image{width, height, {}};
  image.pixels.reserve(width * height * 4);
  for (std::size_t i = 0; i < width * height; ++i)
    image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  return image;
}

std::array<std::uint8_t, 4> pixel_at(const RgbaImage& image, std::size_t x, std::size_t y) {
  const std::uint8_t* p = image.pixels.data() + (y * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(ImageCodecThumbnail, KeepsASolidColourAtEveryShape) {
  // Weights that do not sum to one show up as a drifting colour.
  const std::array<std::uint8_t, 4> colour = {12, 250, 99, 7};
  for (auto [w, h] :
       {std::pair{1, 1}, {100, 50}, {160, 160}, {161, 159}, {1920, 1080}, {4000, 300}, {3, 2000}}) {
    const RgbaImage source = solid(w, h, colour);
    const RgbaImage thumb = image_codec::thumbnail(source.pixels, w, h, 160, 160);
    ASSERT_EQ(thumb.width, 160u);
    ASSERT_EQ(thumb.height, 160u);
    ASSERT_EQ(thumb.pixels.size(), 160u * 160 * 4);
    for (std::size_t i = 0; i < 160 * 160; ++i)
      ASSERT_EQ(pixel_at(thumb, i % 160, i / 160), colour) << w << "x" << h << " pixel " << i;
  }
}

TEST(ImageCodecThumbnail, AveragesEachCellRatherThanSampling) {
  // A one-pixel checkerboard of 0 and 200 at exactly 2:1 averages to 100 in every cell.
  RgbaImage board{320, 320, std::vector<std::uint8_t>(320 * 320 * 4)};
  for (std::size_t y = 0; y < 320; ++y)
    for (std::size_t x = 0; x < 320; ++x)
      for (std::size_t c = 0; c < 4; ++c)
        board.pixels[(y * 320 + x) * 4 + c] = (x + y) % 2 == 0 ? 0 : 200;
  const RgbaImage thumb = image_codec::thumbnail(board.pixels, 320, 320, 160, 160);
  for (std::size_t i = 0; i < 160 * 160; ++i)
    ASSERT_EQ(pixel_at(thumb, i % 160, i / 160), (std::array<std::uint8_t, 4>{100, 100, 100, 100}));
}

TEST(ImageCodecThumbnail, CellEdgesAreRoundedUpToWholePixels) {
  // 400 columns into 160 cells: edges at 0, 2.5, 5, 7.5 ... rounded up give cells of 3 and 2
  // columns ([0,3), [3,5), [5,8), ...). Red is the column number.
  RgbaImage ramp{400, 2, std::vector<std::uint8_t>(400 * 2 * 4, 255)};
  for (std::size_t y = 0; y < 2; ++y)
    for (std::size_t x = 0; x < 400; ++x)
      ramp.pixels[(y * 400 + x) * 4] = static_cast<std::uint8_t>(x % 256);
  const RgbaImage thumb = image_codec::thumbnail(ramp.pixels, 400, 2, 160, 160);
  const std::vector<std::pair<std::size_t, int>> expected = {
      {0, 1},  // mean of 0, 1, 2
      {1, 4},  // mean of 3, 4 = 3.5, rounded
      {2, 6},  // mean of 5, 6, 7
      {3, 9},  // mean of 8, 9 = 8.5, rounded
  };
  for (auto [cell, red] : expected) EXPECT_EQ(pixel_at(thumb, cell, 0)[0], red) << "cell " << cell;
}

TEST(ImageCodecThumbnail, EnlargesByMixingNeighbours) {
  // Two source columns stretched over 160: a monotone ramp from the first colour to the second.
  RgbaImage two{2, 1, {0, 0, 0, 255, 200, 100, 50, 255}};
  const RgbaImage thumb = image_codec::thumbnail(two.pixels, 2, 1, 160, 160);
  EXPECT_EQ(pixel_at(thumb, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel_at(thumb, 159, 0), (std::array<std::uint8_t, 4>{200, 100, 50, 255}));
  const auto middle = pixel_at(thumb, 80, 0)[0];
  EXPECT_GT(middle, 80);
  EXPECT_LT(middle, 120);
  for (std::size_t x = 1; x < 160; ++x)
    ASSERT_GE(pixel_at(thumb, x, 0)[0], pixel_at(thumb, x - 1, 0)[0]) << "column " << x;
  for (std::size_t y = 1; y < 160; ++y)
    ASSERT_EQ(pixel_at(thumb, 37, y), pixel_at(thumb, 37, 0)) << "row " << y;
}

TEST(ImageCodecResize, ShrinksEachSideOnItsOwnAndKeepsChannelsApart) {
  // Rows of distinct colours must survive a purely horizontal shrink untouched, and a fully
  // transparent colour must keep its colour (no alpha weighting).
  RgbaImage rows{4000, 300, std::vector<std::uint8_t>(4000 * 300 * 4)};
  for (std::size_t y = 0; y < 300; ++y)
    for (std::size_t x = 0; x < 4000; ++x) {
      std::uint8_t* p = rows.pixels.data() + (y * 4000 + x) * 4;
      p[0] = static_cast<std::uint8_t>(y);
      p[1] = 200;
      p[2] = static_cast<std::uint8_t>(255 - y % 256);
      p[3] = y % 2 == 0 ? 0 : 255;
    }
  auto resized = image_codec::resize_triangle(rows.pixels, 4000, 300, 2048, 300);
  ASSERT_TRUE(resized) << resized.error();
  ASSERT_EQ(resized->width, 2048u);
  ASSERT_EQ(resized->height, 300u);
  for (std::size_t y = 0; y < 300; ++y)
    for (std::size_t x : {std::size_t{0}, std::size_t{1000}, std::size_t{2047}})
      ASSERT_EQ(pixel_at(*resized, x, y), pixel_at(rows, x, y)) << x << "," << y;
}

TEST(ImageCodecResize, TriangleFilterBlendsAcrossTheWidenedKernel) {
  // A hard vertical edge: after halving, the columns next to the edge mix both sides, the
  // rest keep their side's value, and nothing overshoots (a triangle kernel has no lobes).
  RgbaImage edge{400, 1, std::vector<std::uint8_t>(400 * 4, 255)};
  for (std::size_t x = 0; x < 400; ++x) edge.pixels[x * 4] = x < 200 ? 0 : 240;
  auto resized = image_codec::resize_triangle(edge.pixels, 400, 1, 200, 1);
  ASSERT_TRUE(resized) << resized.error();
  EXPECT_EQ(pixel_at(*resized, 0, 0)[0], 0);
  EXPECT_EQ(pixel_at(*resized, 199, 0)[0], 240);
  EXPECT_EQ(pixel_at(*resized, 90, 0)[0], 0);
  EXPECT_EQ(pixel_at(*resized, 110, 0)[0], 240);
  const int left = pixel_at(*resized, 99, 0)[0], right = pixel_at(*resized, 100, 0)[0];
  EXPECT_GT(left, 0);
  EXPECT_LT(right, 240);
  EXPECT_LT(left, right);
  for (std::size_t x = 1; x < 200; ++x)
    ASSERT_GE(pixel_at(*resized, x, 0)[0], pixel_at(*resized, x - 1, 0)[0]) << x;
}

TEST(ImageCodecResize, RefusesSizesOutOfRange) {
  const std::vector<std::uint8_t> pixels(16, 1);
  EXPECT_FALSE(image_codec::resize_triangle(pixels, 2, 2, 0, 1));
  EXPECT_FALSE(image_codec::resize_triangle(pixels, 2, 3, 1, 1)) << "short buffer";
  EXPECT_FALSE(image_codec::resize_triangle(pixels, std::size_t{1} << 40, 1, 1, 1));
}

}  // namespace
