// Pictures for the share image tests: turntable-like frames (a flat background and a textured
// figure), and their PNG bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kelm/share_image/share_picture.hpp"

namespace telvo::testing {

// A frame of `size` square: flat grey `background` with a textured figure in its middle third.
kelm::SharePicture turntable_frame(std::uint32_t size, std::uint8_t background, std::uint32_t seed = 1);

std::string png_of(const kelm::SharePicture& picture);

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline bool is_grey(const kelm::SharePicture& p, std::uint32_t x, std::uint32_t y, std::uint8_t v) {
  const std::uint8_t* px = p.at(x, y);
  return px[0] == v && px[1] == v && px[2] == v && px[3] == 255;
}

}  // namespace telvo::testing
