#pragma once
// A PNG file taken apart into its chunks and put together again, for tests
// that need a PNG of a particular shape: a chunk added, split or left out.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using PngBytes = std::vector<std::uint8_t>;

inline std::uint32_t be32(const PngBytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Chunk {
  std::string type;
  PngBytes data;
};

// The chunks after the signature, in file order.
inline std::vector<Chunk> chunks_of(const PngBytes& png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(png, at);
    Chunk chunk{std::string(png.begin() + at + 4, png.begin() + at + 8),
                PngBytes(png.begin() + at + 8, png.begin() + at + 8 + length)};
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

// Appends one chunk with its length and CRC.
inline void append_chunk(PngBytes& png, std::string_view type, const PngBytes& data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<std::uint8_t>(length >> shift));
  PngBytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, body.data(), body.size()));
  for (int shift : {24, 16, 8, 0}) png.push_back(static_cast<std::uint8_t>(crc >> shift));
}

// The signature of `png` followed by `chunks`.
inline PngBytes png_of(const PngBytes& png, const std::vector<Chunk>& chunks) {
  PngBytes out(png.begin(), png.begin() + 8);
  for (const Chunk& c : chunks) append_chunk(out, c.type, c.data);
  return out;
}

}  // namespace test_support
