#include <gtest/gtest.h>

#include "formats/images/gif_reader.hpp"
#include "formats/images/gif_writer.hpp"
#include "formats/images/image_decode.hpp"
#include "formats/images/image_fixtures.hpp"
#include "formats/images/png_encode.hpp"
#include "support/png_bombs.hpp"

namespace telvo::formats {
namespace {

using testing::as_bytes;
using testing::GifFrameSpec;
using testing::pattern_image;

DecodeErrc decode_kind(const std::string& bytes, DecodeLimits limits = {}) {
  auto decoded = decode_image(as_bytes(bytes), limits);
  EXPECT_FALSE(decoded.has_value());
  return decoded ? DecodeErrc::Malformed : decoded.error().kind;
}

TEST(ImageFormat, IsTakenFromTheSignature) {
  struct Case {
    std::string bytes;
    std::optional<ImageFormat> format;
  };
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), ImageFormat::png},
      {std::string("\xff\xd8\xff\xe0", 4), ImageFormat::jpeg},
      {"GIF87a", ImageFormat::gif},
      {"GIF89a", ImageFormat::gif},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageFormat::webp},
      {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
      {"BM\x36\0\0\0", std::nullopt},    // BMP
      {std::string("II*\0", 4), std::nullopt},  // TIFF
      {"", std::nullopt},
      {"GIF8", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(identify_image_format(as_bytes(c.bytes)), c.format) << c.bytes;
}

TEST(PngCodec, RoundTripsRgba) {
  RgbaImage image = pattern_image(37, 21, 3);
  image.at(5, 5)[3] = 17;
  auto png = encode_png(image);
  ASSERT_TRUE(png);
  auto decoded = decode_image(as_bytes(*png), {});
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, image);
}

TEST(PngCodec, RefusesASideOverTheLimitAsALimitBreach) {
  const auto at_limit = encode_png(RgbaImage(4096, 1, 1, 2, 3, 255));
  const auto over = encode_png(RgbaImage(4097, 1, 1, 2, 3, 255));
  const auto tall = encode_png(RgbaImage(100, 5000 / 50, 1, 2, 3, 255));
  ASSERT_TRUE(at_limit && over && tall);
  EXPECT_TRUE(decode_image(as_bytes(*at_limit), {}));
  EXPECT_EQ(decode_kind(*over), DecodeErrc::Limit);
  DecodeLimits small;
  small.max_side = 99;
  EXPECT_EQ(decode_kind(*tall, small), DecodeErrc::Limit);
}

TEST(PngCodec, RefusesDamagedAndTruncatedData) {
  const std::string png = *encode_png(pattern_image(16, 16, 1));
  EXPECT_EQ(decode_kind(png.substr(0, png.size() / 2)), DecodeErrc::Malformed);
  std::string flipped = png;
  flipped[40] = static_cast<char>(flipped[40] ^ 0x55);
  EXPECT_FALSE(decode_image(as_bytes(flipped), {}));
  EXPECT_EQ(decode_kind(png.substr(0, 8)), DecodeErrc::Malformed);
}

TEST(PngCodec, ReadsInterlacedRowsOfEverySize) {
  // Sizes where Adam7 leaves passes empty (one row, one column) and where it fills all seven.
  for (auto [width, height] : {std::pair{1u, 1u}, {1u, 9u}, {9u, 1u}, {3u, 5u}, {37u, 21u}}) {
    const RgbaImage image = pattern_image(width, height, 5);
    auto decoded = decode_image(as_bytes(testing::write_interlaced_png(image)), {});
    ASSERT_TRUE(decoded) << width << "x" << height << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, image) << width << "x" << height;
  }
}

// Reading ends with the rows the header declares, however much image data follows them: each
// input's zlib stream runs on for a GiB of zeros after its rows and the file ends inside it, so
// a reader that went on inflating would meet the end of the data and fail.
TEST(PngCodec, StopsReadingAtTheDeclaredRows) {
  for (auto [width, height] : {std::pair{1u, 1u}, {4096u, 4096u}}) {
    const std::string png = telvo::testing::png_with_excess_image_data(width, height, 1ULL << 30);
    auto decoded = decode_image(as_bytes(png), {});
    ASSERT_TRUE(decoded) << width << "x" << height << ": " << decoded.error().message;
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    const std::uint8_t* last = decoded->at(width - 1, height - 1);
    EXPECT_EQ(std::vector<std::uint8_t>(last, last + 4), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  }
}

TEST(PngCodec, StillChecksTheImageDataAfterItsLastRow) {
  // The image data chunk's CRC comes after the last row; a damaged one is still refused.
  std::string png = *encode_png(pattern_image(16, 16, 2));
  const std::size_t crc = png.rfind("IEND") - 8;
  png[crc] = static_cast<char>(png[crc] ^ 0x01);
  EXPECT_EQ(decode_kind(png), DecodeErrc::Malformed);
}

TEST(PngCodec, RefusesAPictureThatNeedsMoreMemoryThanAllowed) {
  const std::string png = *encode_png(RgbaImage(64, 64, 1, 1, 1, 255));
  DecodeLimits tight;
  tight.max_memory = 64 * 64 * 4;  // the output alone, no room for the reader
  EXPECT_EQ(decode_kind(png, tight), DecodeErrc::Limit);
}

TEST(JpegDecoder, DecodesToOpaqueRgbaOfTheHeaderSize) {
  const RgbaImage image(40, 24, 158, 158, 158, 255);
  auto decoded = decode_image(as_bytes(testing::write_jpeg(image)), {});
  ASSERT_TRUE(decoded) << decoded.error().message;
  ASSERT_EQ(decoded->width, 40U);
  ASSERT_EQ(decoded->height, 24U);
  for (std::size_t i = 0; i < decoded->pixels.size(); i += 4) {
    EXPECT_NEAR(decoded->pixels[i], 158, 2);
    EXPECT_EQ(decoded->pixels[i + 3], 255);
  }
}

TEST(JpegDecoder, RefusesTruncatedDataAndOversizedHeaders) {
  const std::string jpeg = testing::write_jpeg(pattern_image(64, 64, 2));
  EXPECT_EQ(decode_kind(jpeg.substr(0, jpeg.size() / 2)), DecodeErrc::Malformed);
  EXPECT_EQ(decode_kind(jpeg.substr(0, 3)), DecodeErrc::Malformed);
  DecodeLimits small;
  small.max_side = 63;
  EXPECT_EQ(decode_kind(jpeg, small), DecodeErrc::Limit);
}

TEST(WebpDecoder, DecodesAStillPicture) {
  const RgbaImage image = pattern_image(30, 20, 4);
  auto decoded = decode_image(as_bytes(testing::write_webp_lossless(image)), {});
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(*decoded, image);
}

TEST(WebpDecoder, RefusesAnAnimationAndAnOversizedCanvas) {
  EXPECT_EQ(decode_kind(testing::animated_webp_header(64, 64)), DecodeErrc::Unsupported);
  DecodeLimits small;
  small.max_side = 29;
  EXPECT_EQ(decode_kind(testing::write_webp_lossless(pattern_image(30, 20, 4)), small), DecodeErrc::Limit);
  EXPECT_EQ(decode_kind(std::string("RIFF\x04\0\0\0WEBP", 12)), DecodeErrc::Malformed);
}

TEST(ImageDecoder, RefusesUnknownFormats) {
  EXPECT_EQ(decode_kind(std::string("BM\x36\0\0\0\0\0\0\0", 10)), DecodeErrc::Unsupported);
  EXPECT_EQ(decode_kind(std::string("II*\0\x08\0\0\0", 8)), DecodeErrc::Unsupported);
  EXPECT_EQ(decode_kind(""), DecodeErrc::Unsupported);
}

// The RGBA of the 4-colour test palette.
std::array<std::uint8_t, 4> colour(int index) {
  static const std::array<std::uint8_t, 4> colours[4] = {{0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  return colours[index];
}

std::array<std::uint8_t, 4> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.at(x, y);
  return {p[0], p[1], p[2], p[3]};
}

std::vector<RgbaImage> read_all(const std::string& gif) {
  auto reader = GifReader::open(as_bytes(gif), {});
  EXPECT_TRUE(reader);
  std::vector<RgbaImage> frames;
  if (!reader) return frames;
  for (;;) {
    auto frame = reader->next_frame();
    EXPECT_TRUE(frame);
    if (!frame || !*frame) break;
    frames.push_back(std::move(**frame));
  }
  return frames;
}

TEST(GifReader, CompositesFramesWithDisposalAndTransparency) {
  const std::uint8_t T = 0;  // the transparent index of frame 3
  const std::string gif = testing::write_gif(
      4, 4,
      {
          GifFrameSpec{0, 0, 4, 4, std::vector<std::uint8_t>(16, 1), 1},                 // red, kept
          GifFrameSpec{1, 1, 2, 2, std::vector<std::uint8_t>(4, 2), 2},                  // green, then cleared
          GifFrameSpec{0, 0, 2, 1, {T, 3}, 3, T},                                        // one blue, then undone
          GifFrameSpec{3, 3, 1, 1, {0}, 1, -1, false, true},                             // black, local palette
      });
  const std::vector<RgbaImage> frames = read_all(gif);
  ASSERT_EQ(frames.size(), 4U);
  EXPECT_EQ(pixel(frames[0], 0, 0), colour(1));
  EXPECT_EQ(pixel(frames[1], 1, 1), colour(2));
  EXPECT_EQ(pixel(frames[1], 0, 0), colour(1));
  // Frame 2 was restored to the background: transparent where it was drawn.
  EXPECT_EQ(pixel(frames[2], 1, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(pixel(frames[2], 0, 0), colour(1));  // transparent index leaves the canvas
  EXPECT_EQ(pixel(frames[2], 1, 0), colour(3));
  // Frame 3 was restored to what lay under it.
  EXPECT_EQ(pixel(frames[3], 1, 0), colour(1));
  EXPECT_EQ(pixel(frames[3], 3, 3), colour(0));
}

TEST(GifReader, PlacesInterlacedRows) {
  std::vector<std::uint8_t> rows;
  for (int r = 0; r < 9; ++r) rows.push_back(static_cast<std::uint8_t>(r % 4));
  const std::string gif = testing::write_gif(1, 9, {GifFrameSpec{0, 0, 1, 9, rows, 0, -1, true}});
  const std::vector<RgbaImage> frames = read_all(gif);
  ASSERT_EQ(frames.size(), 1U);
  for (std::uint32_t r = 0; r < 9; ++r) EXPECT_EQ(pixel(frames[0], 0, r), colour(static_cast<int>(r % 4))) << r;
}

TEST(GifReader, RefusesAFrameOutsideTheScreen) {
  const std::string gif = testing::write_gif(4, 4, {GifFrameSpec{2, 2, 3, 3, std::vector<std::uint8_t>(9, 1)}});
  auto reader = GifReader::open(as_bytes(gif), {});
  ASSERT_TRUE(reader);
  auto frame = reader->next_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind, DecodeErrc::Malformed);
  auto after = reader->next_frame();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST(GifReader, RefusesAScreenOverTheSideLimit) {
  const std::string gif = testing::write_gif(4097, 2, {GifFrameSpec{0, 0, 1, 1, {1}}});
  auto reader = GifReader::open(as_bytes(gif), {});
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().kind, DecodeErrc::Limit);
}

TEST(GifReader, RefusesTruncatedFrameData) {
  const std::string gif = testing::write_gif(8, 8, {GifFrameSpec{0, 0, 8, 8, std::vector<std::uint8_t>(64, 2)}});
  EXPECT_FALSE(decode_image(as_bytes(gif.substr(0, gif.size() - 8)), {}));
  EXPECT_EQ(decode_kind(gif.substr(0, 13)), DecodeErrc::Malformed);  // a screen and no frame
}

TEST(GifWriter, WritesFramesThatTheReaderReadsBack) {
  auto writer = GifWriter::start(3, 2, 0);
  ASSERT_TRUE(writer);
  GifPalette palette{};
  for (int i = 0; i < 256; ++i) {
    palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 7};
  }
  const std::vector<std::uint8_t> first = {0, 1, 2, 253, 254, 255};
  const std::vector<std::uint8_t> second = {9, 9, 9, 9, 9, 200};
  ASSERT_TRUE(writer->add_frame(first, palette, 8));
  ASSERT_TRUE(writer->add_frame(second, palette, 16));
  EXPECT_FALSE(writer->add_frame(std::vector<std::uint8_t>(5), palette, 8));
  auto gif = writer->finish();
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->substr(0, 6), "GIF89a");
  EXPECT_NE(gif->find("NETSCAPE2.0"), std::string::npos);
  EXPECT_EQ(gif->back(), ';');
  const std::vector<RgbaImage> frames = read_all(*gif);
  ASSERT_EQ(frames.size(), 2U);
  for (std::uint32_t i = 0; i < 6; ++i) {
    const GifColour& c = palette[first[i]];
    EXPECT_EQ(pixel(frames[0], i % 3, i / 3), (std::array<std::uint8_t, 4>{c.r, c.g, c.b, 255}));
    const GifColour& d = palette[second[i]];
    EXPECT_EQ(pixel(frames[1], i % 3, i / 3), (std::array<std::uint8_t, 4>{d.r, d.g, d.b, 255}));
  }
}

}  // namespace
}  // namespace telvo::formats
