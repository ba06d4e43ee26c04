// Reading a share code back out of a picture. First the panel search: scan every (H / 200)-th
// row for runs of light grey panel pixels shaped like the code panel (2.18 to 2.55 times as wide
// as high), and sample its 12 × 26 module grid in proportion to the measured rectangle at nine
// small offsets, whatever the picture's scale. Then the contrast search: a grey map that
// stretches the ±2 modulation around the tones 240, 158 and 206, given to a Data Matrix detector
// over the whole map and four corner strips. An animated GIF is searched frame by frame.
//
// The detector only finds a symbol that the middle row of its view crosses, so each region is
// searched with a bounded number of views centred on the bands of rows where the map alternates
// between dark and light.
//
// Pure functions; any thread. Nothing is written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "kelm/share_image/share_failure.hpp"
#include "kelm/share_image/share_picture.hpp"

namespace telvo::kelm {

inline constexpr std::uint32_t kMaxShareGifFrames = 120;
inline constexpr std::uint64_t kMaxShareGifPixels = 67108864;

struct ShareCodeFound {
  std::string code;       // normalized
  SharePicture picture;   // the picture, or GIF frame, that carries it
};

// too_large, invalid or no_code.
Result<ShareCodeFound, ShareFailure> read_share_code(std::span<const std::uint8_t> bytes);

// too_large (more than 16,777,216 pixels) or no_code.
Result<std::string, ShareFailure> find_share_code(const SharePicture& picture);

// The contrast map: 255 for pixels that are not an opaque near-grey close to 240, 158 or 206,
// else 128 + 24 × (their grey - the tone), clamped.
std::vector<std::uint8_t> build_contrast_map(const SharePicture& picture);

}  // namespace telvo::kelm
