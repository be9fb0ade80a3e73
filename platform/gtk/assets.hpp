#pragma once
// The pages embedded in the executable, sorted by path.

#include <cstdint>
#include <span>
#include <string_view>

namespace platform::gtk {

struct Asset {
  std::string_view path;  // relative, such as "index.html" or "assets/frame-x.js"
  std::string_view mime;
  std::span<const unsigned char> bytes;
};

std::span<const Asset> embedded_assets();

// nullptr when no page has that path.
const Asset* find_asset(std::string_view path);

}  // namespace platform::gtk
