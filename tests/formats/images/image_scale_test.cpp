#include <gtest/gtest.h>

#include "formats/images/image_fixtures.hpp"
#include "formats/images/image_scale.hpp"
#include "formats/images/neuquant.hpp"

namespace telvo::formats {
namespace {

bool is_flat(const RgbaImage& image, std::uint8_t v) {
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != v || image.pixels[i + 1] != v || image.pixels[i + 2] != v || image.pixels[i + 3] != 255) {
      return false;
    }
  }
  return true;
}

TEST(ImageScale, KeepsFlatGreysExactlyFlat) {
  struct Case {
    std::uint32_t from, to;
    ScaleFilter filter;
  };
  const Case cases[] = {
      {512, 1024, ScaleFilter::lanczos3}, {300, 1024, ScaleFilter::lanczos3}, {1500, 1024, ScaleFilter::lanczos3},
      {2048, 768, ScaleFilter::lanczos3}, {32, 48, ScaleFilter::lanczos3},    {1024, 480, ScaleFilter::area_average},
      {333, 480, ScaleFilter::area_average},
  };
  for (const Case& c : cases) {
    for (std::uint8_t v : {std::uint8_t{158}, std::uint8_t{206}, std::uint8_t{240}, std::uint8_t{0}, std::uint8_t{255}}) {
      auto scaled = scale_image(RgbaImage(c.from, c.from / 8 + 1, v, v, v, 255), c.to, c.to / 8, c.filter);
      ASSERT_TRUE(scaled);
      EXPECT_EQ(scaled->width, c.to);
      EXPECT_EQ(scaled->height, c.to / 8);
      EXPECT_TRUE(is_flat(*scaled, v)) << c.from << " -> " << c.to << " grey " << int(v);
    }
  }
}

TEST(ImageScale, LanczosKeepsAnEdgeSharpAndAreaAverageAverages) {
  RgbaImage halves(8, 2, 0, 0, 0, 255);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 4; x < 8; ++x) halves.at(x, y)[0] = halves.at(x, y)[1] = halves.at(x, y)[2] = 200;
  }
  auto area = scale_image(halves, 2, 1, ScaleFilter::area_average);
  ASSERT_TRUE(area);
  // Box kernels sampled in sixteenths of a pixel: within a few steps of the exact averages.
  EXPECT_NEAR(area->at(0, 0)[0], 0, 3);
  EXPECT_NEAR(area->at(1, 0)[0], 200, 3);
  auto up = scale_image(halves, 16, 4, ScaleFilter::lanczos3);
  ASSERT_TRUE(up);
  EXPECT_LE(up->at(4, 1)[0], 10);
  EXPECT_GE(up->at(11, 1)[0], 190);
}

TEST(ImageScale, KeepsTheColourOfTransparentPictures) {
  // A half-transparent red picture stays red: the filter runs on premultiplied values.
  auto scaled = scale_image(RgbaImage(32, 32, 255, 0, 0, 128), 48, 48, ScaleFilter::lanczos3);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->at(20, 20)[0], 255);
  EXPECT_EQ(scaled->at(20, 20)[3], 128);
}

TEST(Composite, DrawsSourceOverTarget) {
  RgbaImage target(4, 4, 100, 100, 100, 255);
  RgbaImage source(2, 2, 200, 0, 0, 255);
  source.at(1, 1)[3] = 0;
  source.at(0, 1)[3] = 128;
  ASSERT_TRUE(composite_over(target, source, 3, 2));  // partly outside
  EXPECT_EQ(target.at(3, 2)[0], 200);
  EXPECT_EQ(target.at(3, 2)[1], 0);
  EXPECT_NEAR(target.at(3, 3)[0], 150, 1);
  EXPECT_EQ(target.at(2, 2)[0], 100);
  ASSERT_TRUE(composite_over(target, source, -5, -5));  // wholly outside
  EXPECT_EQ(target.at(0, 0)[0], 100);
}

TEST(NeuQuant, LearnsAFewColoursExactly) {
  RgbaImage image(64, 64, 0, 0, 0, 255);
  const std::array<std::array<std::uint8_t, 3>, 4> colours = {{{10, 20, 30}, {200, 40, 60}, {90, 250, 0}, {128, 128, 128}}};
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const auto& c = colours[(x / 16 + y / 16) % 4];
      std::copy(c.begin(), c.end(), image.at(x, y));
    }
  }
  const NeuQuant quant(image.pixels, 1, 247);
  ASSERT_EQ(quant.palette().size(), 247U);
  for (const auto& c : colours) {
    const auto& p = quant.palette()[quant.index_of(c[0], c[1], c[2], 255)];
    EXPECT_NEAR(p[0], c[0], 3);
    EXPECT_NEAR(p[1], c[1], 3);
    EXPECT_NEAR(p[2], c[2], 3);
  }
  std::vector<std::uint8_t> indices(64 * 64);
  quant.map_pixels(image.pixels, indices);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint8_t* p = image.pixels.data() + i * 4;
    ASSERT_EQ(indices[i], quant.index_of(p[0], p[1], p[2], p[3]));
  }
}

TEST(NeuQuant, GivesTheNearestPaletteColour) {
  const RgbaImage image = testing::pattern_image(200, 150, 9);
  const NeuQuant quant(image.pixels, 10, 247);
  for (int probe = 0; probe < 200; ++probe) {
    const std::uint8_t r = static_cast<std::uint8_t>(probe * 37), g = static_cast<std::uint8_t>(probe * 91),
                       b = static_cast<std::uint8_t>(probe * 13);
    int best = INT32_MAX;
    for (const auto& p : quant.palette()) best = std::min(best, std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) + std::abs(p[3] - 255));
    const auto& chosen = quant.palette()[quant.index_of(r, g, b, 255)];
    EXPECT_EQ(std::abs(chosen[0] - r) + std::abs(chosen[1] - g) + std::abs(chosen[2] - b) + std::abs(chosen[3] - 255), best);
  }
}

TEST(NeuQuant, HandlesTinyPictures) {
  const RgbaImage image(3, 1, 5, 6, 7, 255);
  const NeuQuant quant(image.pixels, 10, 247);
  const auto& p = quant.palette()[quant.index_of(5, 6, 7, 255)];
  EXPECT_NEAR(p[0], 5, 3);
  const NeuQuant empty(std::span<const std::uint8_t>(), 10, 247);
  EXPECT_EQ(empty.palette().size(), 247U);
}

}  // namespace
}  // namespace telvo::formats
