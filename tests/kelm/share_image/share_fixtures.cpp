#include "kelm/share_image/share_fixtures.hpp"

#include "formats/images/png_encode.hpp"

namespace telvo::testing {

kelm::SharePicture turntable_frame(std::uint32_t size, std::uint8_t background, std::uint32_t seed) {
  kelm::SharePicture frame(size, size, background, background, background, 255);
  std::uint32_t state = seed * 747796405U + 1;
  for (std::uint32_t y = size / 3; y < 2 * size / 3; ++y) {
    for (std::uint32_t x = size / 3; x < 2 * size / 3; ++x) {
      state = state * 1664525U + 1013904223U;
      std::uint8_t* p = frame.at(x, y);
      p[0] = static_cast<std::uint8_t>(40 + (x * 3) % 120);
      p[1] = static_cast<std::uint8_t>(60 + (state >> 26));
      p[2] = static_cast<std::uint8_t>(90 + (y * 5) % 100);
    }
  }
  return frame;
}

std::string png_of(const kelm::SharePicture& picture) { return *formats::encode_png(picture); }

}  // namespace telvo::testing
