#include <gtest/gtest.h>

#include <random>

#include "formats/barcodes/data_matrix.hpp"

namespace telvo::formats {
namespace {

// The matrix drawn `module` pixels a module with a quiet zone of two modules, dark 0, light 255.
std::vector<std::uint8_t> render(const ModuleMatrix& m, std::uint32_t module, std::uint32_t* width, std::uint32_t* height) {
  *width = (m.columns + 4) * module;
  *height = (m.rows + 4) * module;
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(*width) * *height, 255);
  for (std::uint32_t r = 0; r < m.rows; ++r) {
    for (std::uint32_t c = 0; c < m.columns; ++c) {
      if (!m.at(r, c)) continue;
      for (std::uint32_t y = 0; y < module; ++y) {
        for (std::uint32_t x = 0; x < module; ++x) grey[((r + 2) * module + y) * *width + (c + 2) * module + x] = 0;
      }
    }
  }
  return grey;
}

TEST(DataMatrix, EncodesAtTheRequestedSize) {
  auto m = encode_data_matrix("TE1:0123456789AB", 12, 26);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->rows, 12U);
  EXPECT_EQ(m->columns, 26U);
  // Finder: the left column and the bottom row are dark; timing alternates on top and right.
  for (std::uint32_t r = 0; r < 12; ++r) EXPECT_TRUE(m->at(r, 0));
  for (std::uint32_t c = 0; c < 26; ++c) EXPECT_TRUE(m->at(11, c));
  for (std::uint32_t c = 0; c < 26; ++c) EXPECT_EQ(m->at(0, c), c % 2 == 0) << c;
  for (std::uint32_t r = 0; r < 12; ++r) EXPECT_EQ(m->at(r, 25), r % 2 == 1) << r;
}

TEST(DataMatrix, RefusesSizesThatDoNotExistOrDoNotFit) {
  EXPECT_FALSE(encode_data_matrix("TE1:0123456789AB", 12, 27));
  EXPECT_FALSE(encode_data_matrix(std::string(40, 'x'), 12, 26));
}

TEST(DataMatrix, DecodesItsMatrixAndCorrectsErrors) {
  std::mt19937 random(7);
  const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  int corrected = 0;
  for (int i = 0; i < 60; ++i) {
    std::string payload = "TE1:";
    for (int k = 0; k < 12; ++k) payload.push_back(alphabet[random() % alphabet.size()]);
    auto m = encode_data_matrix(payload, 12, 26);
    ASSERT_TRUE(m);
    EXPECT_EQ(decode_data_matrix_modules(*m), payload);
    // Three flipped data modules are corrected (nearly always: measured 2,999 of 3,000).
    ModuleMatrix damaged = *m;
    for (int k = 0; k < 3; ++k) {
      const std::size_t r = 1 + random() % 10, c = 1 + random() % 24;
      damaged.dark[r * 26 + c] = !damaged.dark[r * 26 + c];
    }
    if (decode_data_matrix_modules(damaged) == payload) ++corrected;
    // zxing's pure reader agrees with the matrix.
    std::uint32_t w = 0, h = 0;
    const std::vector<std::uint8_t> grey = render(*m, 4, &w, &h);
    EXPECT_EQ(detect_data_matrix(GreyView{grey.data(), w, h, w}), payload);
  }
  EXPECT_GE(corrected, 58);
}

TEST(DataMatrix, GivesNothingForNoiseOrAnotherSize) {
  std::mt19937 random(11);
  for (int i = 0; i < 200; ++i) {
    ModuleMatrix m{26, 12, std::vector<bool>(312)};
    for (std::size_t k = 0; k < m.dark.size(); ++k) m.dark[k] = random() % 2 == 1;
    EXPECT_FALSE(decode_data_matrix_modules(m));
  }
  EXPECT_FALSE(decode_data_matrix_modules(ModuleMatrix{25, 12, std::vector<bool>(300)}));
  EXPECT_FALSE(decode_data_matrix_modules(ModuleMatrix{26, 12, std::vector<bool>(10)}));
}

TEST(DataMatrix, DetectsNothingInAnEmptyPicture) {
  std::vector<std::uint8_t> grey(200 * 100, 255);
  EXPECT_FALSE(detect_data_matrix(GreyView{grey.data(), 200, 100, 200}));
  EXPECT_FALSE(detect_data_matrix(GreyView{}));
}

TEST(DataMatrix, DetectsNothingInNoise) {
  std::mt19937 random(5);
  std::vector<std::uint8_t> grey(240 * 120);
  for (std::uint8_t& p : grey) p = random() % 2 == 0 ? 0 : 255;
  EXPECT_FALSE(detect_data_matrix(GreyView{grey.data(), 240, 120, 240}));
}

// A view into a wider picture: rows are `stride` bytes apart, the bytes right of the view are
// not part of it (here dark, which would spoil the quiet zone if read), and mid-grey counts by
// the fixed threshold.
TEST(DataMatrix, DetectsThroughAStridedViewAtTheFixedThreshold) {
  auto m = encode_data_matrix("TE1:0123456789AB", 12, 26);
  ASSERT_TRUE(m);
  std::uint32_t w = 0, h = 0;
  const std::vector<std::uint8_t> symbol = render(*m, 4, &w, &h);
  const std::uint32_t stride = w + 37;
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(stride) * h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) picture[y * stride + x] = symbol[y * w + x] == 0 ? 127 : 128;
  }
  EXPECT_EQ(detect_data_matrix(GreyView{picture.data(), w, h, stride}), "TE1:0123456789AB");
}

}  // namespace
}  // namespace telvo::formats
