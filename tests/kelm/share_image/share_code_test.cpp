#include <gtest/gtest.h>

#include <random>

#include "formats/barcodes/data_matrix.hpp"
#include "kelm/share_image/share_code.hpp"

namespace telvo::kelm {
namespace {

TEST(ShareCode, NormalizesTwelveCharactersOfTheAlphabet) {
  struct Case {
    std::string text;
    std::optional<std::string> normal;
  };
  const Case cases[] = {
      {"abcdefghjkmn", "ABCDEFGHJKMN"},
      {"0123456789AB", "0123456789AB"},
      {"VWXYZvwxyz01", "VWXYZVWXYZ01"},
      {"ABCDEFGHJKMI", std::nullopt},  // I
      {"ABCDEFGHJKML", std::nullopt},  // L
      {"ABCDEFGHJKMO", std::nullopt},  // O
      {"ABCDEFGHJKMU", std::nullopt},  // U
      {"abcdefghjkmu", std::nullopt},
      {"ABCDEFGHJKM", std::nullopt},
      {"ABCDEFGHJKMNP", std::nullopt},
      {"ABCDEFGHJK\xc3\xa9", std::nullopt},  // 12 bytes, one letter not ASCII
      {"ABCDEF GHJKM", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_share_code(c.text), c.normal) << c.text;
}

TEST(ShareCode, NormalFormRefusesLowerCase) {
  EXPECT_EQ(is_normal_share_code("ABCDEFGHJKMN"), "ABCDEFGHJKMN");
  EXPECT_FALSE(is_normal_share_code("abcdefghjkmn"));
  EXPECT_FALSE(is_normal_share_code("ABCDEFGHJKMn"));
  EXPECT_FALSE(is_normal_share_code("ABCDEFGHJKMI"));
}

TEST(ShareCode, PayloadNeedsThePrefixAndANormalizingCode) {
  EXPECT_EQ(share_code_of_payload("TE1:abcdefghjkmn"), "ABCDEFGHJKMN");
  EXPECT_EQ(share_code_of_payload("TE1:0123456789AB"), "0123456789AB");
  EXPECT_FALSE(share_code_of_payload("TE1:0123456789A"));
  EXPECT_FALSE(share_code_of_payload("TE2:0123456789AB"));
  EXPECT_FALSE(share_code_of_payload("0123456789AB"));
  EXPECT_FALSE(share_code_of_payload("TE1:"));
  EXPECT_FALSE(share_code_of_payload("TE1"));
  EXPECT_FALSE(share_code_of_payload(std::string("TE1:0123456789A\xff", 16)));
}

TEST(ShareCodeSymbol, IsTwelveByTwentySixAndReadsBackThroughBothDecoders) {
  std::mt19937 random(3);
  for (int i = 0; i < 40; ++i) {
    std::string code;
    for (int k = 0; k < 12; ++k) code.push_back(kShareCodeAlphabet[random() % kShareCodeAlphabet.size()]);
    auto symbol = encode_share_code_symbol(i % 2 == 0 ? code : [&] {
      std::string lower = code;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower;
    }());
    ASSERT_TRUE(symbol);
    ASSERT_EQ(symbol->rows, 12U);
    ASSERT_EQ(symbol->columns, 26U);
    EXPECT_EQ(formats::decode_data_matrix_modules(*symbol), "TE1:" + code);
    // zxing reads a clean rendering of the same matrix: 3 pixels a module, two quiet modules.
    const std::uint32_t module = 3, w = 30 * module, h = 16 * module;
    std::vector<std::uint8_t> grey(w * h, 255);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t r = y / module, c = x / module;
        if (r >= 2 && r < 14 && c >= 2 && c < 28 && symbol->at(r - 2, c - 2)) grey[y * w + x] = 0;
      }
    }
    EXPECT_EQ(formats::detect_data_matrix({grey.data(), w, h, w}), "TE1:" + code);
  }
}

TEST(ShareCodeSymbol, RefusesACodeThatDoesNotNormalize) {
  auto symbol = encode_share_code_symbol("ABCDEFGHJKMI");
  ASSERT_FALSE(symbol);
  EXPECT_EQ(symbol.error(), ShareFailure::code_invalid);
  EXPECT_EQ(share_failure_code(symbol.error()), "share_code_invalid");
}

}  // namespace
}  // namespace telvo::kelm
