// Composition of a share image: the light grey code panel (logo column and a 12 × 26 Data
// Matrix symbol of the share code in tones 240 ± s), the copies of the symbol hidden in flat
// grey 206 or 158 backgrounds (tones v ± 2), the built-in logo and the word mark "inside"; and
// the still export (a turntable frame scaled to 1024 × 1024, composed, encoded as PNG).
//
// Geometry for a W × H picture (integer arithmetic): scale S = max(1, W / 1024), module
// u = 8 S, margin M = 8 × (min(W, H) / 100), panel 304 S × 128 S (a 64 S logo column and the
// symbol area of 240 S × 128 S: the symbol with two quiet modules on every side).
//
// Pure functions; any thread. No operation changes its caller's picture: pictures are taken by
// value, so a caller that no longer needs one moves it in instead of having it copied.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "kelm/share_image/share_code.hpp"
#include "kelm/share_image/share_picture.hpp"

namespace telvo::kelm {

enum class ShareCorner : std::uint8_t { top_left = 0, top_right = 1, bottom_left = 2, bottom_right = 3 };

inline constexpr std::uint8_t kPanelTone = 240;
inline constexpr std::uint8_t kShareStrength = 2;
inline constexpr std::uint32_t kShareStillSize = 1024;

struct SharePanelGeometry {
  std::uint32_t scale = 1;   // S
  std::uint32_t module = 8;  // u
  std::uint32_t margin = 0;  // M
  std::uint32_t x = 0;       // panel's top-left corner
  std::uint32_t y = 0;
  std::uint32_t width = 0;   // 304 S
  std::uint32_t height = 0;  // 128 S
};

// The panel's measures at the corner, or nothing when the panel and two margins do not fit.
std::optional<SharePanelGeometry> share_panel_geometry(std::uint32_t width, std::uint32_t height, ShareCorner corner);

// A copy of the picture with the code panel at the corner, symbol tones 240 - s and 240 + s
// (255 at strength 16). Needs W >= 512, H >= 256, strength 1 to 16 and room for the panel
// (dimensions); the symbol's failure is passed on.
Result<SharePicture, ShareFailure> place_share_code_panel(SharePicture picture, std::string_view code,
                                                          ShareCorner corner, std::uint32_t strength);

// The whole share image: with a code the panel, the background copies, the logo in the panel
// and the word mark; without one only the logo, 48 S square, at the corner.
Result<SharePicture, ShareFailure> compose_share_image(SharePicture picture, const std::optional<std::string>& code,
                                                       ShareCorner corner);

// The still export of one turntable frame: decoded, scaled to 1024 × 1024 with the 3-lobe
// Lanczos filter, composed with the code at the bottom-right corner, encoded as PNG.
Result<std::string, ShareFailure> export_share_still(std::span<const std::uint8_t> frame,
                                                     const std::optional<std::string>& code);

// The PNG bytes of the built-in 32 × 32 logo.
std::span<const std::uint8_t> share_logo_png();

}  // namespace telvo::kelm
