// Bounded decoding of still pictures: PNG (libpng), JPEG (libjpeg-turbo), WebP (libwebp) and the
// first frame of a GIF (our GIF reader over giflib), each to RGBA.
//
// Every decoder learns the picture's size from its header and checks it against the limits
// before it allocates a pixel buffer, and keeps its own working memory under the memory limit.
// Malformed input of any kind ends in a DecodeError, never in a crash or an unbounded loop.
// Pure functions of their input; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "formats/images/rgba_image.hpp"

namespace telvo::formats {

enum class ImageFormat { png, jpeg, gif, webp };

struct DecodeLimits {
  std::uint32_t max_side = 4096;                   // width and height, each
  std::uint64_t max_memory = 128ULL * 1024 * 1024;  // decoder memory, output buffer included
};

enum class DecodeErrc {
  Unsupported,  // no known signature, or a form the reader does not take (an animated WebP)
  Malformed,    // a decoding error
  Limit,        // a side or memory limit
};

struct DecodeError {
  DecodeErrc kind = DecodeErrc::Malformed;
  std::string message;
};

// The format its leading bytes (file signature) name, if one of the four.
std::optional<ImageFormat> identify_image_format(std::span<const std::uint8_t> bytes);

// Decodes by the signature; a GIF gives its first frame composited onto its logical screen.
Result<RgbaImage, DecodeError> decode_image(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

Result<RgbaImage, DecodeError> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
Result<RgbaImage, DecodeError> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);
// An animated WebP is Unsupported: the still readers take one picture.
Result<RgbaImage, DecodeError> decode_webp(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

// Whether a picture of the size (with `extra` working bytes) fits the limits; the common check
// of the decoders.
std::optional<DecodeError> check_decode_size(std::uint64_t width, std::uint64_t height, std::uint64_t extra,
                                             const DecodeLimits& limits);

}  // namespace telvo::formats
