// The pictures of the share images: the RGBA picture form, the bounded decoder that both the
// export and the reader use, and the PNG encoder of the outputs.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/result.hpp"
#include "formats/images/image_decode.hpp"
#include "formats/images/rgba_image.hpp"
#include "kelm/share_image/share_failure.hpp"

namespace telvo::kelm {

// Width, height and row-major RGBA bytes, 8 bits a channel.
using SharePicture = formats::RgbaImage;

inline constexpr std::uint64_t kMaxShareInputBytes = 20971520;  // 20 MiB
inline constexpr std::uint64_t kMaxSharePixels = 16777216;
inline constexpr std::uint32_t kMaxShareSide = 4096;
inline constexpr std::uint64_t kMaxShareDecoderMemory = 134217728;  // 128 MiB

// The limits of every decode here: 4096 a side, 128 MiB of decoder memory.
formats::DecodeLimits share_decode_limits();

// Empty input or more than 20 MiB: too_large. PNG, JPEG, GIF (its first frame) and still WebP
// are decoded; anything else, a decoding error or a limit breach: invalid. More than 16,777,216
// pixels: too_large.
Result<SharePicture, ShareFailure> decode_share_picture(std::span<const std::uint8_t> bytes);

// PNG bytes (RGBA, 8 bits a channel) or ShareFailure::encode.
Result<std::string, ShareFailure> encode_share_png(const SharePicture& picture);

}  // namespace telvo::kelm
