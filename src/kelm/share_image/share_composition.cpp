#include "kelm/share_image/share_composition.hpp"

#include <algorithm>
#include <array>

#include "formats/images/image_scale.hpp"

namespace telvo::kelm {

namespace {

constexpr std::uint32_t kMinWidth = 512;
constexpr std::uint32_t kMinHeight = 256;
constexpr std::uint8_t kCopyTones[] = {206, 158};
constexpr std::array<std::uint8_t, 4> kWordMarkColour = {45, 40, 62, 255};

// The glyphs of "inside", seven rows of five bits (0x10 is the left column).
constexpr std::uint8_t kWordMark[6][7] = {
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E},  // s
    {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E},  // i
    {0x01, 0x01, 0x0F, 0x11, 0x11, 0x11, 0x0F},  // d
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0F},  // e
};

void set_grey(SharePicture& picture, std::uint32_t x, std::uint32_t y, std::uint8_t v) {
  std::uint8_t* p = picture.at(x, y);
  p[0] = p[1] = p[2] = v;
  p[3] = 255;
}

void fill_rect(SharePicture& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
               const std::array<std::uint8_t, 4>& colour) {
  for (std::uint32_t y = y0; y < y0 + h; ++y) {
    for (std::uint32_t x = x0; x < x0 + w; ++x) std::copy(colour.begin(), colour.end(), picture.at(x, y));
  }
}

// The symbol and its quiet zone in the 30 × 16 module area at (x0, y0).
void draw_symbol(SharePicture& picture, const ShareCodeSymbol& symbol, std::uint32_t x0, std::uint32_t y0,
                 std::uint32_t module, std::uint8_t dark, std::uint8_t light) {
  const std::uint32_t w = (symbol.columns + 4) * module;
  const std::uint32_t h = (symbol.rows + 4) * module;
  for (std::uint32_t py = 0; py < h; ++py) {
    const std::uint32_t r = py / module;
    for (std::uint32_t px = 0; px < w; ++px) {
      const std::uint32_t c = px / module;
      const bool inside = c >= 2 && c < symbol.columns + 2 && r >= 2 && r < symbol.rows + 2;
      set_grey(picture, x0 + px, y0 + py, inside && symbol.at(r - 2, c - 2) ? dark : light);
    }
  }
}

bool is_flat_grey(const SharePicture& picture, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                  std::uint8_t v) {
  for (std::uint32_t y = y0; y < y0 + h; ++y) {
    const std::uint8_t* p = picture.at(x0, y);
    for (std::uint32_t x = 0; x < w; ++x, p += 4) {
      if (p[0] != v || p[1] != v || p[2] != v || p[3] != 255) return false;
    }
  }
  return true;
}

std::uint32_t panel_scale(std::uint32_t width) { return std::max<std::uint32_t>(1, width / 1024); }
std::uint32_t panel_margin(std::uint32_t width, std::uint32_t height) { return 8 * (std::min(width, height) / 100); }

bool is_right(ShareCorner corner) { return corner == ShareCorner::top_right || corner == ShareCorner::bottom_right; }
bool is_bottom(ShareCorner corner) {
  return corner == ShareCorner::bottom_left || corner == ShareCorner::bottom_right;
}

// The logo scaled to `side` square.
Result<SharePicture, ShareFailure> logo_at(std::uint32_t side) {
  auto logo = formats::decode_image(share_logo_png(), share_decode_limits());
  if (!logo) return unexpected(ShareFailure::encode);
  auto scaled = formats::scale_image(*logo, side, side, formats::ScaleFilter::lanczos3);
  if (!scaled) return unexpected(ShareFailure::encode);
  return std::move(*scaled);
}

}  // namespace

std::optional<SharePanelGeometry> share_panel_geometry(std::uint32_t width, std::uint32_t height, ShareCorner corner) {
  SharePanelGeometry g;
  g.scale = panel_scale(width);
  g.module = 8 * g.scale;
  g.margin = panel_margin(width, height);
  g.width = 304 * g.scale;
  g.height = 128 * g.scale;
  const std::uint64_t margins = 16ULL * (std::min(width, height) / 100);
  if (g.width + margins > width || g.height + margins > height) return std::nullopt;
  g.x = is_right(corner) ? width - g.margin - g.width : g.margin;
  g.y = is_bottom(corner) ? height - g.margin - g.height : g.margin;
  return g;
}

Result<SharePicture, ShareFailure> place_share_code_panel(SharePicture picture, std::string_view code,
                                                          ShareCorner corner, std::uint32_t strength) {
  if (picture.width < kMinWidth || picture.height < kMinHeight || strength < 1 || strength > 16) {
    return unexpected(ShareFailure::dimensions);
  }
  TELVO_TRY(ShareCodeSymbol symbol, encode_share_code_symbol(code));
  const std::optional<SharePanelGeometry> g = share_panel_geometry(picture.width, picture.height, corner);
  if (!g) return unexpected(ShareFailure::dimensions);
  SharePicture out = std::move(picture);
  fill_rect(out, g->x, g->y, g->width, g->height, {kPanelTone, kPanelTone, kPanelTone, 255});
  // At strength 16 the light tone 256 does not fit a byte: it is stored as 255.
  const auto light = static_cast<std::uint8_t>(std::min<std::uint32_t>(kPanelTone + strength, 255));
  const auto dark = static_cast<std::uint8_t>(kPanelTone - strength);
  draw_symbol(out, symbol, g->x + 64 * g->scale, g->y, g->module, dark, light);
  return out;
}

Result<SharePicture, ShareFailure> compose_share_image(SharePicture picture, const std::optional<std::string>& code,
                                                       ShareCorner corner) {
  const std::uint32_t width = picture.width;
  const std::uint32_t height = picture.height;
  if (width < kMinWidth || height < kMinHeight) return unexpected(ShareFailure::dimensions);
  const std::uint32_t s = panel_scale(width);
  const std::uint32_t m = panel_margin(width, height);
  SharePicture out;
  std::uint32_t logo_x = 0;
  std::uint32_t logo_y = 0;
  if (code) {
    TELVO_TRY(out, place_share_code_panel(std::move(picture), *code, corner, kShareStrength));
    TELVO_TRY(ShareCodeSymbol symbol, encode_share_code_symbol(*code));
    const std::optional<SharePanelGeometry> g = share_panel_geometry(width, height, corner);
    const std::uint32_t area_w = 240 * s;
    const std::uint32_t area_h = 128 * s;
    const std::uint32_t regions[2][2] = {{m, m}, {width - m - area_w, m}};
    for (const auto& region : regions) {
      const std::uint8_t v = out.at(region[0], region[1])[0];
      if (std::find(std::begin(kCopyTones), std::end(kCopyTones), v) == std::end(kCopyTones)) continue;
      if (!is_flat_grey(out, region[0], region[1], area_w, area_h, v)) continue;
      draw_symbol(out, symbol, region[0], region[1], g->module, static_cast<std::uint8_t>(v - 2),
                  static_cast<std::uint8_t>(v + 2));
    }
    logo_x = g->x + 8 * s;
    logo_y = g->y + 24 * s;
  } else {
    out = std::move(picture);
    logo_x = is_right(corner) ? width - m - 48 * s : m;
    logo_y = is_bottom(corner) ? height - m - 48 * s : m;
  }
  TELVO_TRY(SharePicture logo, logo_at(48 * s));
  if (!formats::composite_over(out, logo, static_cast<std::int32_t>(logo_x), static_cast<std::int32_t>(logo_y))) {
    return unexpected(ShareFailure::encode);
  }
  if (code) {
    const SharePanelGeometry g = *share_panel_geometry(width, height, corner);
    for (std::uint32_t glyph = 0; glyph < 6; ++glyph) {
      for (std::uint32_t r = 0; r < 7; ++r) {
        for (std::uint32_t k = 0; k < 5; ++k) {
          if ((kWordMark[glyph][r] & (0x10 >> k)) == 0) continue;
          fill_rect(out, g.x + (14 + 6 * glyph + k) * s, g.y + (88 + r) * s, s, s, kWordMarkColour);
        }
      }
    }
  }
  return out;
}

Result<std::string, ShareFailure> export_share_still(std::span<const std::uint8_t> frame,
                                                     const std::optional<std::string>& code) {
  TELVO_TRY(SharePicture picture, decode_share_picture(frame));
  auto scaled = formats::scale_image(picture, kShareStillSize, kShareStillSize, formats::ScaleFilter::lanczos3);
  if (!scaled) return unexpected(ShareFailure::invalid);
  TELVO_TRY(SharePicture composed, compose_share_image(std::move(*scaled), code, ShareCorner::bottom_right));
  return encode_share_png(composed);
}

}  // namespace telvo::kelm
