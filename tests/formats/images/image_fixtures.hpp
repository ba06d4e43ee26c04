// Pictures for the image tests, written with the libraries directly: JPEG and WebP encodings,
// interlaced PNGs, and GIFs with the frame settings the share writer never uses (offsets, transparency,
// disposal, interlacing).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/images/rgba_image.hpp"

namespace telvo::formats::testing {

std::string write_jpeg(const RgbaImage& image, int quality = 90);
std::string write_webp_lossless(const RgbaImage& image);
// An RGBA PNG in Adam7 interlacing, which the system's own encoder never writes.
std::string write_interlaced_png(const RgbaImage& image);
// A WebP header that announces an animation (VP8X with the animation flag), nothing more.
std::string animated_webp_header(std::uint32_t width, std::uint32_t height);

struct GifFrameSpec {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<std::uint8_t> indices;  // width × height
  int disposal = 0;                   // 0 unspecified, 1 keep, 2 background, 3 previous
  int transparent = -1;
  bool interlace = false;
  bool local_palette = false;         // a local copy of the global palette
};

// A GIF with a 4-colour global palette: 0 black, 1 red, 2 green, 3 blue.
std::string write_gif(int screen_width, int screen_height, const std::vector<GifFrameSpec>& frames);

// A picture with a pattern of `seed`, opaque.
RgbaImage pattern_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace telvo::formats::testing
