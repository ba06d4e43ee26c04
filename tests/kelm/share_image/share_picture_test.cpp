#include <gtest/gtest.h>

#include "formats/images/gif_writer.hpp"
#include "kelm/share_image/share_fixtures.hpp"
#include "kelm/share_image/share_picture.hpp"

namespace telvo::kelm {
namespace {

using testing::bytes_of;
using testing::png_of;

ShareFailure failure_of(const std::string& bytes) {
  auto decoded = decode_share_picture(bytes_of(bytes));
  EXPECT_FALSE(decoded);
  return decoded ? ShareFailure::no_code : decoded.error();
}

TEST(ShareDecoder, TakesTwentyMebibytesAndNotOneByteMore) {
  // Bytes after a PNG's end are never read: the picture is padded to the limit.
  std::string padded = png_of(SharePicture(8, 8, 1, 2, 3, 255));
  padded.resize(20971520, 'x');
  EXPECT_TRUE(decode_share_picture(bytes_of(padded)));
  padded.push_back('x');
  EXPECT_EQ(failure_of(padded), ShareFailure::too_large);
  EXPECT_EQ(failure_of(""), ShareFailure::too_large);
}

TEST(ShareDecoder, RefusesSidesOverTheLimitAsInvalid) {
  EXPECT_TRUE(decode_share_picture(bytes_of(png_of(SharePicture(4096, 1, 1, 1, 1, 255)))));
  EXPECT_TRUE(decode_share_picture(bytes_of(png_of(SharePicture(1, 4096, 1, 1, 1, 255)))));
  EXPECT_EQ(failure_of(png_of(SharePicture(4097, 1, 1, 1, 1, 255))), ShareFailure::invalid);
  EXPECT_EQ(failure_of(png_of(SharePicture(1, 4097, 1, 1, 1, 255))), ShareFailure::invalid);
  EXPECT_EQ(failure_of(png_of(SharePicture(5000, 100, 1, 1, 1, 255))), ShareFailure::invalid);
}

TEST(ShareDecoder, RefusesOtherFormatsAndBrokenData) {
  EXPECT_EQ(failure_of(std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0", 14)), ShareFailure::invalid);
  EXPECT_EQ(failure_of(std::string("II*\0\x08\0\0\0", 8)), ShareFailure::invalid);
  EXPECT_EQ(failure_of(std::string("MM\0*\0\0\0\x08", 8)), ShareFailure::invalid);
  EXPECT_EQ(failure_of("plain text"), ShareFailure::invalid);
  const std::string png = png_of(SharePicture(30, 30, 1, 1, 1, 255));
  EXPECT_EQ(failure_of(png.substr(0, 40)), ShareFailure::invalid);
}

TEST(ShareDecoder, GivesTheFirstFrameOfAGif) {
  auto writer = formats::GifWriter::start(4, 2, 0);
  formats::GifPalette palette{};
  palette[1] = {10, 20, 30};
  palette[2] = {200, 100, 0};
  ASSERT_TRUE(writer->add_frame(std::vector<std::uint8_t>(8, 1), palette, 8));
  ASSERT_TRUE(writer->add_frame(std::vector<std::uint8_t>(8, 2), palette, 8));
  auto picture = decode_share_picture(bytes_of(*writer->finish()));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 4U);
  EXPECT_EQ(std::vector<int>(picture->at(3, 1), picture->at(3, 1) + 4), (std::vector<int>{10, 20, 30, 255}));
}

TEST(SharePng, EncodesRgba) {
  auto png = encode_share_png(SharePicture(3, 3, 1, 2, 3, 4));
  ASSERT_TRUE(png);
  auto back = decode_share_picture(bytes_of(*png));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, SharePicture(3, 3, 1, 2, 3, 4));
  EXPECT_EQ(encode_share_png(SharePicture()).error(), ShareFailure::encode);
}

}  // namespace
}  // namespace telvo::kelm
