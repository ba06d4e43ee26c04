// The animated share image: the turntable as a looping GIF of at most 8 MiB. The settings are
// tried in order, 1024 px with all 60 frames, then 768, then 512 with 60, 30, 20 and 10 frames,
// and the first that fits is the answer. Each frame is decoded, scaled with the 3-lobe Lanczos
// filter, composed with the code at the bottom-right corner and quantized: nine fixed greys
// (the panel and copy tones) first, then 247 NeuQuant colours, so that the ±2 modulation of the
// symbols survives exactly.
//
// Runs on the caller's thread: decoded frames (within a memory budget) and the quantized
// 512 px frames are kept across attempts, and an attempt is given up as soon as its stream
// passes 8 MiB.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "formats/images/gif_writer.hpp"
#include "kelm/share_image/share_failure.hpp"
#include "kelm/share_image/share_picture.hpp"

namespace telvo::kelm {

inline constexpr std::uint64_t kMaxShareGifBytes = 8388608;  // 8 MiB
inline constexpr std::uint32_t kTurntableFrames = 60;

// The PNG bytes of turntable frame `index` (0 to 59), or why it cannot be read.
using TurntableFrameSource = std::function<Result<std::string, core::AppErrorV1>(std::uint32_t index)>;

struct ShareGif {
  std::string bytes;
  std::uint32_t size = 0;    // frame side in pixels
  std::uint32_t frames = 0;  // 60, 30, 20 or 10
};

// A frame as the GIF carries it: one palette index a pixel and its local colour table.
struct QuantizedFrame {
  std::vector<std::uint8_t> indices;
  formats::GifPalette palette{};
};

// The fixed greys of palette entries 0 to 8, in the order a pixel is matched against them.
inline constexpr std::array<std::uint8_t, 9> kShareFixedGreys = {238, 242, 240, 156, 160, 158, 204, 208, 206};

// NeuQuant (sample factor 10, 247 colours) over the frame, with the fixed greys before it.
QuantizedFrame quantize_share_frame(const SharePicture& frame);

// The GIF frame of turntable frame `index` (0 to 59) at `size` pixels square.
using ShareGifFrameMaker = std::function<Result<QuantizedFrame, ShareFailure>(std::uint32_t index, std::uint32_t size)>;

// The ladder of settings over a frame maker; frames at 512 px are made once for all the
// settings that use them. Failures of the maker pass on; no setting fits: too_large; the GIF
// encoder fails: encode.
Result<ShareGif, ShareFailure> run_share_gif_ladder(const ShareGifFrameMaker& make_frame);

// The ladder over the turntable: each frame read (a failure: invalid), decoded (its failure
// passes on), scaled, composed with the code (its failure passes on) and quantized.
Result<ShareGif, ShareFailure> build_share_gif(const TurntableFrameSource& frames,
                                               const std::optional<std::string>& code);

}  // namespace telvo::kelm
