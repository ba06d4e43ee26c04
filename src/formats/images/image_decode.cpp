#include "formats/images/image_decode.hpp"

#include <algorithm>
#include <array>

#include "formats/images/gif_reader.hpp"

namespace telvo::formats {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix, std::size_t at = 0) {
  return bytes.size() >= at + prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin() + at);
}

constexpr std::array<std::uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
constexpr std::array<std::uint8_t, 3> kJpeg = {0xff, 0xd8, 0xff};
constexpr std::array<std::uint8_t, 6> kGif87 = {'G', 'I', 'F', '8', '7', 'a'};
constexpr std::array<std::uint8_t, 6> kGif89 = {'G', 'I', 'F', '8', '9', 'a'};
constexpr std::array<std::uint8_t, 4> kRiff = {'R', 'I', 'F', 'F'};
constexpr std::array<std::uint8_t, 4> kWebp = {'W', 'E', 'B', 'P'};

}  // namespace

std::optional<ImageFormat> identify_image_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, kPng)) return ImageFormat::png;
  if (starts_with(bytes, kJpeg)) return ImageFormat::jpeg;
  if (starts_with(bytes, kGif87) || starts_with(bytes, kGif89)) return ImageFormat::gif;
  if (starts_with(bytes, kRiff) && starts_with(bytes, kWebp, 8)) return ImageFormat::webp;
  return std::nullopt;
}

std::optional<DecodeError> check_decode_size(std::uint64_t width, std::uint64_t height, std::uint64_t extra,
                                             const DecodeLimits& limits) {
  if (width == 0 || height == 0) return DecodeError{DecodeErrc::Malformed, "the picture has no pixels"};
  if (width > limits.max_side || height > limits.max_side) {
    return DecodeError{DecodeErrc::Limit, "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
                                              " pixels, more than " + std::to_string(limits.max_side) + " per side"};
  }
  if (width * height * 4 + extra > limits.max_memory) {
    return DecodeError{DecodeErrc::Limit, "decoding the picture needs more memory than allowed"};
  }
  return std::nullopt;
}

Result<RgbaImage, DecodeError> decode_image(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  const std::optional<ImageFormat> format = identify_image_format(bytes);
  if (!format) return unexpected(DecodeError{DecodeErrc::Unsupported, "not a PNG, JPEG, GIF or WebP picture"});
  switch (*format) {
    case ImageFormat::png:
      return decode_png(bytes, limits);
    case ImageFormat::jpeg:
      return decode_jpeg(bytes, limits);
    case ImageFormat::webp:
      return decode_webp(bytes, limits);
    case ImageFormat::gif:
      break;
  }
  TELVO_TRY(GifReader reader, GifReader::open(bytes, limits));
  TELVO_TRY(std::optional<RgbaImage> frame, reader.next_frame());
  if (!frame) return unexpected(DecodeError{DecodeErrc::Malformed, "the GIF holds no frame"});
  return std::move(*frame);
}

}  // namespace telvo::formats
