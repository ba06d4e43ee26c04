#include "formats/images/rgba_image.hpp"

namespace telvo::formats {

RgbaImage::RgbaImage(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                     std::uint8_t a)
    : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4) {
  if (r == 0 && g == 0 && b == 0 && a == 0) return;  // already zero
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = a;
  }
}

}  // namespace telvo::formats
