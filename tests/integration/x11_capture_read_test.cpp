// The clipboard read the way capture reads a new copy: the text asked for
// together with the targets, then the text, then a picture. Large contents
// come in chunks, and xclip answers any target with its data.

#include <gtest/gtest.h>

#include <random>

#include "kit/shared_kit/image_codec.hpp"
#include "platform/x11/x11_services.hpp"
#include "tests/integration/x11_test_support.hpp"

namespace {

using namespace x11_test;
using platform::RgbaImage;

// Pixels that no compression shrinks much: its PNG is about as large as the picture.
RgbaImage noise(std::size_t width, std::size_t height) {
  std::mt19937 random(7);
  RgbaImage image{width, height, std::vector<std::uint8_t>(width * height * 4)};
  for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(random());
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

struct Copy {
  const char* what;
  std::string text;                  // copied as UTF8_STRING when not empty
  std::optional<RgbaImage> picture;  // copied as image/png otherwise
};

TEST(CaptureRead, TakesEveryCopyWhateverItsSize) {
  const std::vector<Copy> copies = {
      {"a short text", "a short text", std::nullopt},
      {"a text of 1 MiB, in chunks", large_text(1024 * 1024 + 17), std::nullopt},
      {"a small picture", "", noise(40, 30)},
      {"a picture whose PNG takes 3 MiB, in chunks", "", noise(1024, 768)},
  };
  auto service = platform::x11::make_clipboard_service(platform::x11::Mode::LongLived);
  auto clipboard = service->open();
  ASSERT_TRUE(clipboard) << clipboard.error();
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.what);
    std::optional<ChildProcess> owner;
    if (copy.picture) {
      auto png = image_codec::encode_png(*copy.picture);
      ASSERT_TRUE(png);
      owner = xclip_copy(std::string(png->begin(), png->end()), "image/png");
    } else {
      owner = xclip_copy(copy.text, "UTF8_STRING");
    }
    ASSERT_TRUE(owner);
    (*clipboard)->begin_read();
    auto text = (*clipboard)->read_text();
    ASSERT_TRUE(text) << text.error();
    if (!copy.picture) {
      ASSERT_TRUE(*text);
      EXPECT_TRUE(**text == copy.text);
      continue;
    }
    EXPECT_FALSE(*text);
    auto image = (*clipboard)->read_image();
    ASSERT_TRUE(image) << image.error();
    ASSERT_TRUE(*image);
    EXPECT_EQ((*image)->width, copy.picture->width);
    EXPECT_TRUE((*image)->pixels == copy.picture->pixels);
  }
}

}  // namespace
