// A picture in memory: width, height and row-major RGBA bytes, 8 bits per channel, straight
// (not premultiplied) alpha, width × height × 4 bytes. The one pixel form that the image
// readers, writers and scalers here take and give.
//
// Plain data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace telvo::formats {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  RgbaImage() = default;
  // A picture of the given size filled with one colour.
  RgbaImage(std::uint32_t w, std::uint32_t h, std::uint8_t r = 0, std::uint8_t g = 0, std::uint8_t b = 0,
            std::uint8_t a = 0);

  std::size_t offset(std::uint32_t x, std::uint32_t y) const {
    return (static_cast<std::size_t>(y) * width + x) * 4;
  }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + offset(x, y); }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return pixels.data() + offset(x, y); }

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace telvo::formats
