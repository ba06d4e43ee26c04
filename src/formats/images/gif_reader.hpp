// Frame-by-frame reading of a GIF through giflib's record loop (never DGifSlurp, which holds
// every frame): each frame is composited onto the logical screen as RGBA, honouring the
// disposal of the frame before it (keep, restore to background, restore to previous), a
// transparent colour and interlacing. The screen starts transparent black, and "restore to
// background" clears to transparent black, as browsers do.
//
// Limits: a screen side above max_side is DecodeErrc::Limit; the screen and the copy that
// "restore to previous" needs must fit max_memory. A frame that reaches outside the logical
// screen, or has no colour table, is Malformed. One reader per thread at a time; it reads the
// caller's bytes in place, which must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/result.hpp"
#include "formats/images/image_decode.hpp"
#include "formats/images/rgba_image.hpp"

namespace telvo::formats {

class GifReader {
 public:
  static Result<GifReader, DecodeError> open(std::span<const std::uint8_t> bytes, const DecodeLimits& limits);

  GifReader(GifReader&&) noexcept;
  ~GifReader();

  // The next frame on the full logical screen; nothing after the last frame. After an error the
  // reader gives no more frames.
  Result<std::optional<RgbaImage>, DecodeError> next_frame();

 private:
  struct State;
  explicit GifReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace telvo::formats
