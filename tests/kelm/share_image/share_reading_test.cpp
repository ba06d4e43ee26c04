#include <gtest/gtest.h>

#include "formats/images/gif_writer.hpp"
#include "formats/images/image_scale.hpp"
#include "kelm/share_image/share_code.hpp"
#include "kelm/share_image/share_composition.hpp"
#include "kelm/share_image/share_fixtures.hpp"
#include "kelm/share_image/share_gif.hpp"
#include "kelm/share_image/share_reading.hpp"

namespace telvo::kelm {
namespace share_reading_test {

using testing::bytes_of;
using testing::png_of;
using testing::turntable_frame;

const std::string kCode = "7QWERTYZ0123";

SharePicture composed(std::uint32_t size, std::uint8_t background) {
  return *compose_share_image(turntable_frame(size, background), kCode, ShareCorner::bottom_right);
}

TEST(ShareReading, FindsThePanelAtEveryScale) {
  for (std::uint32_t size : {1024U, 512U, 2048U}) {
    auto found = read_share_code(bytes_of(png_of(composed(size, 90))));
    ASSERT_TRUE(found) << size << ": " << share_failure_code(found.error());
    EXPECT_EQ(found->code, kCode);
    EXPECT_EQ(found->picture.width, size);
  }
}

TEST(ShareReading, FindsThePanelOfAScaledShareImage) {
  for (std::uint32_t to : {512U, 700U, 1500U}) {
    auto scaled = formats::scale_image(composed(1024, 90), to, to, formats::ScaleFilter::lanczos3);
    ASSERT_TRUE(scaled);
    auto code = find_share_code(*scaled);
    ASSERT_TRUE(code) << to;
    EXPECT_EQ(*code, kCode);
  }
  // A 512 × 256 share image (M = 16) carries a panel the reader finds.
  SharePicture wide(512, 256, 60, 70, 80, 255);
  auto code = find_share_code(*compose_share_image(wide, kCode, ShareCorner::bottom_right));
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, kCode);
}

TEST(ShareReading, ReadsAHiddenCopyWhenThePanelIsGone) {
  for (std::uint8_t background : {std::uint8_t{158}, std::uint8_t{206}}) {
    SharePicture picture = composed(1024, background);
    // The panel is painted over: only the copies in the background remain.
    for (std::uint32_t y = 816; y < 944; ++y) {
      for (std::uint32_t x = 640; x < 944; ++x) std::fill_n(picture.at(x, y), 3, std::uint8_t{20});
    }
    auto code = find_share_code(picture);
    ASSERT_TRUE(code) << int(background);
    EXPECT_EQ(*code, kCode);
  }
}

TEST(ShareReading, IgnoresATransparentPanel) {
  SharePicture picture = composed(1024, 90);
  for (std::uint32_t y = 816; y < 944; ++y) {
    for (std::uint32_t x = 640; x < 944; ++x) picture.at(x, y)[3] = 100;
  }
  const std::vector<std::uint8_t> map = build_contrast_map(picture);
  EXPECT_EQ(map[850 * 1024 + 750], 255);
  auto code = find_share_code(picture);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), ShareFailure::no_code);
}

TEST(ContrastMap, StretchesTheModulationAroundEachTone) {
  for (std::uint8_t v : {std::uint8_t{158}, std::uint8_t{206}, std::uint8_t{240}}) {
    SharePicture picture(3, 1, v, v, v, 255);
    std::fill_n(picture.at(0, 0), 3, static_cast<std::uint8_t>(v - 2));
    std::fill_n(picture.at(2, 0), 3, static_cast<std::uint8_t>(v + 2));
    EXPECT_EQ(build_contrast_map(picture), (std::vector<std::uint8_t>{80, 128, 176})) << int(v);
  }
  SharePicture other(4, 1, 100, 100, 100, 255);
  other.at(1, 0)[0] = 200;              // not grey
  std::fill_n(other.at(2, 0), 3, 182);  // between 158 and 206, beyond 16 of both
  std::fill_n(other.at(3, 0), 3, 199);  // 206 - 7
  other.at(3, 0)[3] = 127;              // transparent
  EXPECT_EQ(build_contrast_map(other), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  SharePicture near(2, 1, 199, 199, 199, 255);
  std::fill_n(near.at(1, 0), 3, 230);
  EXPECT_EQ(build_contrast_map(near), (std::vector<std::uint8_t>{0, 0}));
}

// A flat 158 picture with the symbol and quiet zone in 156 / 160 at (x, y), `module` pixels a
// module.
SharePicture hidden_symbol(std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0, std::uint32_t module) {
  SharePicture picture(w, h, 158, 158, 158, 255);
  const ShareCodeSymbol symbol = *encode_share_code_symbol(kCode);
  for (std::uint32_t py = 0; py < 16 * module; ++py) {
    for (std::uint32_t px = 0; px < 30 * module; ++px) {
      const std::uint32_t r = py / module, c = px / module;
      const bool dark = r >= 2 && r < 14 && c >= 2 && c < 28 && symbol.at(r - 2, c - 2);
      std::fill_n(picture.at(x0 + px, y0 + py), 3, dark ? 156 : 160);
    }
  }
  return picture;
}

TEST(ShareReading, DetectsSymbolsAtTopMiddleAndBottomOfTheRegions) {
  for (std::uint32_t module : {2U, 5U, 8U, 16U, 32U}) {
    const std::uint32_t w = std::max(1000U, 30 * module + 40);
    const std::uint32_t h = 1000;
    const std::uint32_t sh = 16 * module;
    const std::uint32_t sw = 30 * module;
    const std::uint32_t places[][2] = {{0, 0}, {(w - sw) / 2, (h - sh) / 2}, {w - sw, h - sh}, {0, h - sh},
                                       {w - sw, 0}, {(w - sw) / 3, 7}};
    for (const auto& place : places) {
      auto code = find_share_code(hidden_symbol(w, h, place[0], place[1], module));
      ASSERT_TRUE(code) << "module " << module << " at " << place[0] << "," << place[1];
      EXPECT_EQ(*code, kCode);
    }
  }
}

std::string gif_of(const std::vector<SharePicture>& frames) {
  auto writer = formats::GifWriter::start(static_cast<std::uint16_t>(frames[0].width),
                                          static_cast<std::uint16_t>(frames[0].height), 0);
  for (const SharePicture& frame : frames) {
    const QuantizedFrame q = quantize_share_frame(frame);
    EXPECT_TRUE(writer->add_frame(q.indices, q.palette, 8));
  }
  return *writer->finish();
}

TEST(ShareReading, SearchesAGifFrameByFrame) {
  const SharePicture plain(512, 256, 60, 70, 80, 255);
  const SharePicture marked = *compose_share_image(plain, kCode, ShareCorner::bottom_right);
  auto found = read_share_code(bytes_of(gif_of({plain, plain, marked, plain})));
  ASSERT_TRUE(found) << share_failure_code(found.error());
  EXPECT_EQ(found->code, kCode);
  // The third frame is the one returned: it carries the panel.
  EXPECT_TRUE(testing::is_grey(found->picture, 512 - 16 - 304 + 70, 256 - 16 - 4, 242));

  auto none = read_share_code(bytes_of(gif_of({plain, plain})));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ShareFailure::no_code);
}

TEST(ShareReading, StopsAtTheHundredTwentyFirstGifFrame) {
  auto writer = formats::GifWriter::start(8, 8, 0);
  formats::GifPalette palette{};
  const std::vector<std::uint8_t> pixels(64, 0);
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(writer->add_frame(pixels, palette, 8));
  const std::string gif = *writer->finish();
  auto read = read_share_code(bytes_of(gif));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), ShareFailure::too_large);
}

TEST(ShareReading, RefusesBrokenAndOversizedInputs) {
  struct Case {
    std::string bytes;
    ShareFailure failure;
  };
  const std::string png = png_of(SharePicture(16, 16, 1, 2, 3, 255));
  const Case cases[] = {
      {"", ShareFailure::too_large},
      {std::string("BM\x36\0\0\0\0\0", 8), ShareFailure::invalid},
      {std::string("II*\0\x08\0\0\0", 8), ShareFailure::invalid},
      {png.substr(0, png.size() - 20), ShareFailure::invalid},
      {"GIF89a\x01", ShareFailure::invalid},
      {png, ShareFailure::no_code},
  };
  for (const Case& c : cases) {
    auto read = read_share_code(bytes_of(c.bytes));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.failure) << share_failure_code(c.failure);
  }
}

}  // namespace share_reading_test
}  // namespace telvo::kelm
