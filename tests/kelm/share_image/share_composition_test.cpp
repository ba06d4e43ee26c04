#include <gtest/gtest.h>

#include "formats/images/image_decode.hpp"
#include "kelm/share_image/share_composition.hpp"
#include "kelm/share_image/share_fixtures.hpp"

namespace telvo::kelm {
namespace {

using testing::is_grey;

const std::string kCode = "ABCDEFGHJKMN";

TEST(SharePanelGeometry, FollowsThePictureSize) {
  struct Case {
    std::uint32_t w, h;
    ShareCorner corner;
    bool fits;
    SharePanelGeometry g;
  };
  const Case cases[] = {
      {1024, 1024, ShareCorner::bottom_right, true, {1, 8, 80, 640, 816, 304, 128}},
      {512, 512, ShareCorner::bottom_right, true, {1, 8, 40, 168, 344, 304, 128}},
      {512, 256, ShareCorner::top_left, true, {1, 8, 16, 16, 16, 304, 128}},
      {2048, 2048, ShareCorner::bottom_right, true, {2, 16, 160, 1280, 1632, 608, 256}},
      {2048, 2048, ShareCorner::top_right, true, {2, 16, 160, 1280, 160, 608, 256}},
      {1024, 300, ShareCorner::bottom_left, true, {1, 8, 24, 24, 148, 304, 128}},
      {330, 600, ShareCorner::top_left, false, {}},
      {1024, 140, ShareCorner::top_left, false, {}},
  };
  for (const Case& c : cases) {
    const auto g = share_panel_geometry(c.w, c.h, c.corner);
    ASSERT_EQ(g.has_value(), c.fits) << c.w << "x" << c.h;
    if (!g) continue;
    EXPECT_EQ(g->scale, c.g.scale);
    EXPECT_EQ(g->module, c.g.module);
    EXPECT_EQ(g->margin, c.g.margin);
    EXPECT_EQ(g->x, c.g.x) << c.w << "x" << c.h;
    EXPECT_EQ(g->y, c.g.y) << c.w << "x" << c.h;
    EXPECT_EQ(g->width, c.g.width);
    EXPECT_EQ(g->height, c.g.height);
  }
}

TEST(ShareCodePanel, RefusesSmallPicturesAndStrengthsOutOfRange) {
  const SharePicture wide(511, 512, 10, 10, 10, 255);
  const SharePicture low(512, 255, 10, 10, 10, 255);
  const SharePicture fine(512, 256, 10, 10, 10, 255);
  EXPECT_EQ(place_share_code_panel(wide, kCode, ShareCorner::bottom_right, 2).error(), ShareFailure::dimensions);
  EXPECT_EQ(place_share_code_panel(low, kCode, ShareCorner::bottom_right, 2).error(), ShareFailure::dimensions);
  EXPECT_EQ(place_share_code_panel(fine, kCode, ShareCorner::bottom_right, 0).error(), ShareFailure::dimensions);
  EXPECT_EQ(place_share_code_panel(fine, kCode, ShareCorner::bottom_right, 17).error(), ShareFailure::dimensions);
  EXPECT_EQ(place_share_code_panel(fine, "ABCDEFGHJKMI", ShareCorner::bottom_right, 2).error(),
            ShareFailure::code_invalid);
  EXPECT_TRUE(place_share_code_panel(fine, kCode, ShareCorner::bottom_right, 2));
}

TEST(ShareCodePanel, DrawsTheSymbolInModulesOfEightPixels) {
  const SharePicture picture(1024, 1024, 30, 30, 30, 255);
  auto panel = place_share_code_panel(picture, kCode, ShareCorner::bottom_right, 2);
  ASSERT_TRUE(panel);
  const ShareCodeSymbol symbol = *encode_share_code_symbol(kCode);
  for (std::uint32_t r = 0; r < 12; ++r) {
    for (std::uint32_t c = 0; c < 26; ++c) {
      const std::uint8_t tone = symbol.at(r, c) ? 238 : 242;
      EXPECT_TRUE(is_grey(*panel, 720 + 8 * c, 832 + 8 * r, tone));
      EXPECT_TRUE(is_grey(*panel, 727 + 8 * c, 839 + 8 * r, tone));
    }
  }
  EXPECT_TRUE(is_grey(*panel, 704, 816, 242));  // quiet zone
  EXPECT_TRUE(is_grey(*panel, 640, 816, 240));  // logo column
  EXPECT_TRUE(is_grey(*panel, 943, 943, 242));
  EXPECT_TRUE(is_grey(*panel, 639, 816, 30));
  EXPECT_TRUE(is_grey(*panel, 944, 943, 30));
  EXPECT_TRUE(is_grey(picture, 700, 900, 30));  // the input is unchanged

  auto strong = place_share_code_panel(picture, kCode, ShareCorner::bottom_right, 16);
  ASSERT_TRUE(strong);
  EXPECT_TRUE(is_grey(*strong, 704, 816, 255));  // 240 + 16 stored as 255
}

// Whether the 240 × 128 region at (x, y) holds the symbol in tones dark / light.
bool holds_copy(const SharePicture& p, std::uint32_t x, std::uint32_t y, std::uint8_t dark, std::uint8_t light) {
  const ShareCodeSymbol symbol = *encode_share_code_symbol(kCode);
  for (std::uint32_t py = 0; py < 128; py += 4) {
    for (std::uint32_t px = 0; px < 240; px += 4) {
      const std::uint32_t r = py / 8, c = px / 8;
      const bool dark_module = r >= 2 && r < 14 && c >= 2 && c < 28 && symbol.at(r - 2, c - 2);
      if (!is_grey(p, x + px, y + py, dark_module ? dark : light)) return false;
    }
  }
  return true;
}

TEST(ShareImage, HidesCopiesInFlatGreyBackgroundsOnly) {
  struct Case {
    std::uint8_t background;
    bool odd_pixel;
    bool copies;
  };
  const Case cases[] = {{158, false, true}, {206, false, true}, {157, false, false}, {158, true, false}};
  for (const Case& c : cases) {
    SharePicture picture(1024, 1024, c.background, c.background, c.background, 255);
    if (c.odd_pixel) {
      picture.at(200, 100)[1] = static_cast<std::uint8_t>(c.background + 1);
      picture.at(900, 100)[1] = static_cast<std::uint8_t>(c.background + 1);
    }
    auto composed = compose_share_image(picture, kCode, ShareCorner::bottom_right);
    ASSERT_TRUE(composed);
    const auto dark = static_cast<std::uint8_t>(c.background - 2);
    const auto light = static_cast<std::uint8_t>(c.background + 2);
    EXPECT_EQ(holds_copy(*composed, 80, 80, dark, light), c.copies) << int(c.background);
    EXPECT_EQ(holds_copy(*composed, 1024 - 80 - 240, 80, dark, light), c.copies) << int(c.background);
    EXPECT_TRUE(holds_copy(*composed, 720 - 16, 816, 238, 242));
  }
}

TEST(ShareImage, DrawsTheLogoAndTheWordMarkInThePanel) {
  const SharePicture picture(1024, 1024, 30, 30, 30, 255);
  auto composed = compose_share_image(picture, kCode, ShareCorner::bottom_right);
  ASSERT_TRUE(composed);
  // "i": row 0 sets column 2 only; the dot of the first glyph.
  const std::uint8_t* dot = composed->at(640 + 16, 816 + 88);
  EXPECT_EQ(std::vector<int>(dot, dot + 4), (std::vector<int>{45, 40, 62, 255}));
  EXPECT_TRUE(is_grey(*composed, 640 + 15, 816 + 88, 240));
  // The logo covers the middle of its 48-pixel box at (648, 840).
  EXPECT_FALSE(is_grey(*composed, 648 + 24, 840 + 4, 240));
  EXPECT_TRUE(is_grey(*composed, 646, 838, 240));
}

TEST(ShareImage, WithoutACodeHasOnlyTheLogo) {
  const SharePicture picture = testing::turntable_frame(1024, 158);
  auto composed = compose_share_image(picture, std::nullopt, ShareCorner::bottom_right);
  ASSERT_TRUE(composed);
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < 1024; ++y) {
    for (std::uint32_t x = 0; x < 1024; ++x) {
      if (!std::equal(picture.at(x, y), picture.at(x, y) + 4, composed->at(x, y))) {
        ++changed;
        EXPECT_TRUE(x >= 1024 - 80 - 48 && x < 1024 - 80 && y >= 1024 - 80 - 48 && y < 1024 - 80) << x << "," << y;
      }
    }
  }
  EXPECT_GT(changed, 1000U);
  EXPECT_EQ(compose_share_image(SharePicture(511, 600), std::nullopt, ShareCorner::top_left).error(),
            ShareFailure::dimensions);
}

TEST(ShareStill, IsA1024SquarePng) {
  auto png = export_share_still(testing::bytes_of(testing::png_of(testing::turntable_frame(512, 158))), kCode);
  ASSERT_TRUE(png);
  auto decoded = formats::decode_image(testing::bytes_of(*png), {});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1024U);
  EXPECT_EQ(decoded->height, 1024U);
  // The flat background stays exactly 158 through the scaling, so the copies are drawn.
  EXPECT_TRUE(holds_copy(*decoded, 80, 80, 156, 160));
  EXPECT_EQ(export_share_still(testing::bytes_of(std::string("BM....")), kCode).error(), ShareFailure::invalid);
}

}  // namespace
}  // namespace telvo::kelm
