#include <webp/decode.h>

#include "formats/images/image_decode.hpp"

namespace telvo::formats {

Result<RgbaImage, DecodeError> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    return unexpected(DecodeError{DecodeErrc::Malformed, "the WebP data is damaged"});
  }
  if (features.has_animation) {
    return unexpected(DecodeError{DecodeErrc::Unsupported, "an animated WebP is not read"});
  }
  if (features.width <= 0 || features.height <= 0) {
    return unexpected(DecodeError{DecodeErrc::Malformed, "the WebP data is damaged"});
  }
  // libwebp's working memory grows with the width (a few rows), far below the output buffer.
  const std::uint64_t working = static_cast<std::uint64_t>(features.width) * 64;
  if (auto refused = check_decode_size(static_cast<std::uint64_t>(features.width),
                                       static_cast<std::uint64_t>(features.height), working, limits)) {
    return unexpected(std::move(*refused));
  }
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(features.width);
  image.height = static_cast<std::uint32_t>(features.height);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                         static_cast<int>(image.width * 4)) == nullptr) {
    return unexpected(DecodeError{DecodeErrc::Malformed, "the WebP data is damaged"});
  }
  return image;
}

}  // namespace telvo::formats
