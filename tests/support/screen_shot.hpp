#pragma once
// A picture of the whole X screen as a PNG file, for a person to look at what
// a session test left on the screen. Tests call it at the moments worth a
// look; it writes only when TAVRIN_TEST_SHOTS names a folder, so a normal run
// costs nothing.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/shared_kit/image_codec.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavrin_test {

// Writes the screen to TAVRIN_TEST_SHOTS/<name>.png; false when the folder is
// not set or the picture could not be taken.
inline bool save_screen_shot(const std::string& name) {
  const char* folder = std::getenv("TAVRIN_TEST_SHOTS");
  if (folder == nullptr || *folder == '\0') return false;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  const ::Window root = DefaultRootWindow(dpy);
  XWindowAttributes attributes{};
  XGetWindowAttributes(dpy, root, &attributes);
  XImage* image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  bool saved = false;
  if (image != nullptr) {
    const auto width = static_cast<std::size_t>(attributes.width);
    const auto height = static_cast<std::size_t>(attributes.height);
    std::vector<std::uint8_t> rgba(width * height * 4);
    for (std::size_t y = 0; y < height; ++y) {
      for (std::size_t x = 0; x < width; ++x) {
        const unsigned long pixel =
            XGetPixel(image, static_cast<int>(x), static_cast<int>(y));  // 0xRRGGBB on TrueColor
        std::uint8_t* out = &rgba[(y * width + x) * 4];
        out[0] = static_cast<std::uint8_t>(pixel >> 16);
        out[1] = static_cast<std::uint8_t>(pixel >> 8);
        out[2] = static_cast<std::uint8_t>(pixel);
        out[3] = 0xFF;
      }
    }
    XDestroyImage(image);
    if (auto png = image_codec::encode_png(width, height, rgba)) {
      std::filesystem::create_directories(folder);
      std::ofstream file(std::filesystem::path(folder) / (name + ".png"), std::ios::binary);
      file.write(reinterpret_cast<const char*>(png->data()),
                 static_cast<std::streamsize>(png->size()));
      saved = static_cast<bool>(file);
    }
  }
  XCloseDisplay(dpy);
  return saved;
}

}  // namespace tavrin_test
