#include "kelm/share_image/share_reading.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "formats/barcodes/data_matrix.hpp"
#include "formats/images/gif_reader.hpp"
#include "kelm/share_image/share_code.hpp"

namespace telvo::kelm {

namespace {

constexpr std::size_t kMaxPanelCandidates = 32;
constexpr std::uint8_t kMapThreshold = 127;  // the detector's fixed threshold: this and darker is dark
// A row crossing a symbol alternates many times; a flat field or a quiet zone not at all.
constexpr std::uint32_t kMinRowTransitions = 8;
constexpr std::size_t kMaxViewsPerRegion = 24;
// Views along a band taller than a symbol can be: 12 modules of 32 pixels and the quiet zone.
constexpr std::uint32_t kTallestSymbol = 16 * 32;
constexpr std::uint32_t kViewSpacing = 20;  // below the 24 rows of a symbol with 2-pixel modules

bool is_panel_pixel(const std::uint8_t* p) {
  const std::uint8_t hi = std::max({p[0], p[1], p[2]});
  const std::uint8_t lo = std::min({p[0], p[1], p[2]});
  return p[3] >= 128 && p[0] >= 228 && p[0] <= 252 && hi - lo <= 12;
}

std::uint32_t sample_at(double position, std::uint32_t limit) {
  const double rounded = std::round(position);  // halves away from zero
  if (rounded < 0) return 0;
  if (rounded > static_cast<double>(limit - 1)) return limit - 1;
  return static_cast<std::uint32_t>(rounded);
}

// Samples the module grid of the panel rectangle at one offset and decodes it.
std::optional<std::string> sample_panel(const SharePicture& picture, std::uint32_t x0, std::uint32_t y0,
                                        std::uint32_t w, std::uint32_t h, int dx, int dy) {
  formats::ModuleMatrix matrix{kShareSymbolColumns, kShareSymbolRows,
                               std::vector<bool>(kShareSymbolColumns * kShareSymbolRows)};
  for (std::uint32_t r = 0; r < kShareSymbolRows; ++r) {
    const std::uint32_t y = sample_at((r + 2.5) * h / 16.0 + y0 + dy, picture.height);
    for (std::uint32_t c = 0; c < kShareSymbolColumns; ++c) {
      const std::uint32_t x = sample_at((c + 10.5) * w / 38.0 + x0 + dx, picture.width);
      const std::uint8_t* p = picture.at(x, y);
      matrix.dark[r * kShareSymbolColumns + c] = p[0] + p[1] + p[2] < 720;
    }
  }
  std::optional<std::string> payload = formats::decode_data_matrix_modules(matrix);
  if (!payload) return std::nullopt;
  return share_code_of_payload(*payload);
}

// The panel search; nothing when no candidate gives a code.
std::optional<std::string> panel_search(const SharePicture& picture) {
  const std::uint32_t width = picture.width;
  const std::uint32_t height = picture.height;
  const std::uint32_t step = std::max<std::uint32_t>(1, height / 200);
  const std::uint32_t min_run = std::max<std::uint32_t>(38, width / 6);
  std::vector<std::array<std::uint32_t, 4>> keys;
  auto panel = [&](std::uint32_t x, std::uint32_t y) { return is_panel_pixel(picture.at(x, y)); };
  for (std::uint32_t y = 0; y < height; y += step) {
    std::uint32_t x = 0;
    while (x < width) {
      if (!panel(x, y)) {
        ++x;
        continue;
      }
      const std::uint32_t x0 = x;
      std::uint32_t x1 = x0 + 1;
      while (x1 < width && panel(x1, y)) ++x1;
      x = x1;
      const std::uint32_t w = x1 - x0;
      if (w < min_run) continue;
      const std::uint32_t t = x0 + w / 2;
      std::uint32_t y0 = y;
      while (y0 > 0 && panel(t, y0 - 1)) --y0;
      std::uint32_t y1 = y + 1;
      while (y1 < height && panel(t, y1)) ++y1;
      const std::uint32_t h = y1 - y0;
      if (h < 16 || 218ULL * h > 100ULL * w || 100ULL * w > 255ULL * h) continue;
      const std::array<std::uint32_t, 4> key = {x0 / 4, y0 / 4, w / 4, h / 4};
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      if (keys.size() == kMaxPanelCandidates) return std::nullopt;
      keys.push_back(key);
      for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
          if (auto code = sample_panel(picture, x0, y0, w, h, dx, dy)) return code;
        }
      }
    }
  }
  return std::nullopt;
}

struct Region {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

struct ViewRow {
  std::uint32_t centre = 0;  // the view's middle row, in map rows
  std::uint32_t reach = 0;   // rows taken above and below it
};

// Where the views over a region go: the middle of each band of rows that alternate between dark
// and light, reaching a little further than the band; along a band too tall for one symbol,
// every kViewSpacing rows, reaching as far as the tallest symbol. At most kMaxViewsPerRegion,
// top to bottom.
std::vector<ViewRow> view_rows(const std::vector<std::uint8_t>& map, std::uint32_t map_width, const Region& region) {
  std::vector<ViewRow> rows;
  std::uint32_t band_start = 0;
  bool in_band = false;
  auto close_band = [&](std::uint32_t end) {
    const std::uint32_t height = end - band_start;
    if (height <= kTallestSymbol) {
      rows.push_back({band_start + height / 2, height + 16});
    } else {
      for (std::uint32_t r = band_start + kViewSpacing / 2; r < end; r += kViewSpacing) {
        rows.push_back({r, kTallestSymbol});
      }
    }
  };
  for (std::uint32_t r = 0; r < region.h && rows.size() < kMaxViewsPerRegion; ++r) {
    const std::uint8_t* row = map.data() + static_cast<std::size_t>(region.y + r) * map_width + region.x;
    std::uint32_t transitions = 0;
    for (std::uint32_t x = 1; x < region.w; ++x) {
      transitions += (row[x] <= kMapThreshold) != (row[x - 1] <= kMapThreshold);
    }
    const bool alternating = transitions >= kMinRowTransitions;
    if (alternating && !in_band) {
      band_start = r;
      in_band = true;
    } else if (!alternating && in_band) {
      close_band(r);
      in_band = false;
    }
  }
  if (in_band) close_band(region.h);
  if (rows.size() > kMaxViewsPerRegion) rows.resize(kMaxViewsPerRegion);
  for (ViewRow& r : rows) r.centre += region.y;
  return rows;
}

// The region's columns, rows centre - reach to centre + reach of the map; rows outside the
// region are white, so the view's middle row is the centre row.
std::vector<std::uint8_t> centred_view(const std::vector<std::uint8_t>& map, std::uint32_t map_width,
                                       const Region& region, std::uint32_t centre, std::uint32_t reach) {
  const std::uint32_t rows = 2 * reach + 1;
  std::vector<std::uint8_t> view(static_cast<std::size_t>(rows) * region.w, 255);
  for (std::uint32_t i = 0; i < rows; ++i) {
    const std::int64_t y = static_cast<std::int64_t>(centre) - reach + i;
    if (y < region.y || y >= static_cast<std::int64_t>(region.y) + region.h) continue;
    const std::uint8_t* from = map.data() + static_cast<std::size_t>(y) * map_width + region.x;
    std::copy_n(from, region.w, view.data() + static_cast<std::size_t>(i) * region.w);
  }
  return view;
}

std::optional<std::string> detect_in_region(const std::vector<std::uint8_t>& map, std::uint32_t map_width,
                                            const Region& region) {
  for (const ViewRow& row : view_rows(map, map_width, region)) {
    const std::uint32_t reach = std::min(row.reach, region.h);
    const std::vector<std::uint8_t> view = centred_view(map, map_width, region, row.centre, reach);
    const formats::GreyView grey{view.data(), region.w, 2 * reach + 1, region.w};
    if (auto text = formats::detect_data_matrix(grey)) {
      if (auto code = share_code_of_payload(*text)) return code;
    }
  }
  return std::nullopt;
}

std::optional<std::string> contrast_search(const SharePicture& picture) {
  const std::vector<std::uint8_t> map = build_contrast_map(picture);
  const std::uint32_t w = picture.width;
  const std::uint32_t h = picture.height;
  std::vector<Region> regions = {{0, 0, w, h}};
  const std::uint32_t t = std::min(h, 2 * w / 5);
  if (3ULL * w >= 132 && t >= 17) {
    const std::uint32_t x = 3 * w / 4;
    regions.push_back({0, 0, x, t});
    regions.push_back({0, h - t, x, t});
    regions.push_back({w - x, 0, x, t});
    regions.push_back({w - x, h - t, x, t});
  }
  for (const Region& region : regions) {
    if (auto code = detect_in_region(map, w, region)) return code;
  }
  return std::nullopt;
}

bool is_gif(std::span<const std::uint8_t> bytes) {
  return formats::identify_image_format(bytes) == formats::ImageFormat::gif;
}

Result<ShareCodeFound, ShareFailure> read_gif(std::span<const std::uint8_t> bytes) {
  auto reader = formats::GifReader::open(bytes, share_decode_limits());
  if (!reader) {
    return unexpected(reader.error().kind == formats::DecodeErrc::Limit ? ShareFailure::too_large
                                                                        : ShareFailure::invalid);
  }
  std::uint64_t pixels = 0;
  for (std::uint32_t number = 0;; ++number) {
    auto frame = reader->next_frame();
    // A 121st frame ends the search before its content counts.
    if (!frame) return unexpected(number >= kMaxShareGifFrames ? ShareFailure::too_large : ShareFailure::invalid);
    if (!*frame) return unexpected(ShareFailure::no_code);
    if (number >= kMaxShareGifFrames) return unexpected(ShareFailure::too_large);
    pixels += static_cast<std::uint64_t>((*frame)->width) * (*frame)->height;
    if (pixels > kMaxShareGifPixels) return unexpected(ShareFailure::too_large);
    if (auto code = find_share_code(**frame)) return ShareCodeFound{std::move(*code), std::move(**frame)};
  }
}

}  // namespace

std::vector<std::uint8_t> build_contrast_map(const SharePicture& picture) {
  std::vector<std::uint8_t> map(static_cast<std::size_t>(picture.width) * picture.height, 255);
  const std::uint8_t* p = picture.pixels.data();
  for (std::size_t i = 0; i < map.size(); ++i, p += 4) {
    const int r = p[0], g = p[1], b = p[2];
    if (p[3] < 128 || std::max({r, g, b}) - std::min({r, g, b}) > 12) continue;
    int tone = 240;
    if (std::abs(r - 158) < std::abs(r - tone)) tone = 158;
    if (std::abs(r - 206) < std::abs(r - tone)) tone = 206;
    if (std::abs(r - tone) > 16) continue;
    map[i] = static_cast<std::uint8_t>(std::clamp(128 + 24 * ((r + g + b) / 3 - tone), 0, 255));
  }
  return map;
}

Result<std::string, ShareFailure> find_share_code(const SharePicture& picture) {
  if (static_cast<std::uint64_t>(picture.width) * picture.height > kMaxSharePixels) {
    return unexpected(ShareFailure::too_large);
  }
  if (picture.width == 0 || picture.height == 0) return unexpected(ShareFailure::no_code);
  if (auto code = panel_search(picture)) return std::move(*code);
  if (auto code = contrast_search(picture)) return std::move(*code);
  return unexpected(ShareFailure::no_code);
}

Result<ShareCodeFound, ShareFailure> read_share_code(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxShareInputBytes) return unexpected(ShareFailure::too_large);
  if (is_gif(bytes)) return read_gif(bytes);
  TELVO_TRY(SharePicture picture, decode_share_picture(bytes));
  TELVO_TRY(std::string code, find_share_code(picture));
  return ShareCodeFound{std::move(code), std::move(picture)};
}

}  // namespace telvo::kelm
