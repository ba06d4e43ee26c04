#include "kelm/share_image/share_picture.hpp"

#include "formats/images/png_encode.hpp"

namespace telvo::kelm {

formats::DecodeLimits share_decode_limits() {
  formats::DecodeLimits limits;
  limits.max_side = kMaxShareSide;
  limits.max_memory = kMaxShareDecoderMemory;
  return limits;
}

Result<SharePicture, ShareFailure> decode_share_picture(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxShareInputBytes) return unexpected(ShareFailure::too_large);
  auto picture = formats::decode_image(bytes, share_decode_limits());
  if (!picture) return unexpected(ShareFailure::invalid);
  if (static_cast<std::uint64_t>(picture->width) * picture->height > kMaxSharePixels) {
    return unexpected(ShareFailure::too_large);
  }
  return std::move(*picture);
}

Result<std::string, ShareFailure> encode_share_png(const SharePicture& picture) {
  auto png = formats::encode_png(picture);
  if (!png) return unexpected(ShareFailure::encode);
  return std::move(*png);
}

}  // namespace telvo::kelm
