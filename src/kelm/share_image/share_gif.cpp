#include "kelm/share_image/share_gif.hpp"

#include "formats/images/image_scale.hpp"
#include "formats/images/neuquant.hpp"
#include "kelm/share_image/share_composition.hpp"

namespace telvo::kelm {

namespace {

constexpr int kSampleFactor = 10;
constexpr int kLearnedColours = 247;
constexpr std::uint64_t kDecodedFrameBudget = 96ULL * 1024 * 1024;

struct Attempt {
  std::uint32_t size;
  std::uint32_t step;
};
constexpr Attempt kAttempts[] = {{1024, 1}, {768, 1}, {512, 1}, {512, 2}, {512, 3}, {512, 6}};
constexpr std::uint32_t kCachedSize = 512;

// Makes turntable frames into GIF frames, keeping decoded frames within a memory budget.
class TurntableFrameMaker {
 public:
  TurntableFrameMaker(const TurntableFrameSource& source, const std::optional<std::string>& code)
      : source_(source), code_(code), decoded_(kTurntableFrames) {}

  Result<QuantizedFrame, ShareFailure> make(std::uint32_t index, std::uint32_t size) {
    TELVO_TRY(SharePicture scaled, scaled_frame(index, size));
    TELVO_TRY(SharePicture composed, compose_share_image(std::move(scaled), code_, ShareCorner::bottom_right));
    return quantize_share_frame(composed);
  }

 private:
  Result<SharePicture, ShareFailure> scaled_frame(std::uint32_t index, std::uint32_t size) {
    SharePicture decoded;
    if (decoded_[index]) {
      decoded = *decoded_[index];
    } else {
      auto png = source_(index);
      if (!png) return unexpected(ShareFailure::invalid);
      TELVO_TRY(decoded, decode_share_picture({reinterpret_cast<const std::uint8_t*>(png->data()), png->size()}));
      if (kept_bytes_ + decoded.pixels.size() <= kDecodedFrameBudget) {
        kept_bytes_ += decoded.pixels.size();
        decoded_[index] = decoded;
      }
    }
    if (decoded.width == size && decoded.height == size) return decoded;
    auto scaled = formats::scale_image(decoded, size, size, formats::ScaleFilter::lanczos3);
    if (!scaled) return unexpected(ShareFailure::invalid);
    return std::move(*scaled);
  }

  const TurntableFrameSource& source_;
  const std::optional<std::string>& code_;
  std::vector<std::optional<SharePicture>> decoded_;
  std::uint64_t kept_bytes_ = 0;
};

// The GIF of one setting; nothing when it passes the size limit.
Result<std::optional<std::string>, ShareFailure> try_attempt(const ShareGifFrameMaker& make_frame,
                                                             std::vector<std::optional<QuantizedFrame>>& kept,
                                                             const Attempt& attempt) {
  auto writer = formats::GifWriter::start(static_cast<std::uint16_t>(attempt.size),
                                          static_cast<std::uint16_t>(attempt.size), 0);
  if (!writer) return unexpected(ShareFailure::encode);
  QuantizedFrame made;
  for (std::uint32_t index = 0; index < kTurntableFrames; index += attempt.step) {
    const QuantizedFrame* frame = nullptr;
    if (attempt.size == kCachedSize && kept[index]) {
      frame = &*kept[index];
    } else {
      TELVO_TRY(made, make_frame(index, attempt.size));
      if (attempt.size == kCachedSize) {
        kept[index] = std::move(made);
        frame = &*kept[index];
      } else {
        frame = &made;
      }
    }
    if (!writer->add_frame(frame->indices, frame->palette, static_cast<std::uint16_t>(8 * attempt.step))) {
      return unexpected(ShareFailure::encode);
    }
    // The trailer only adds to the stream: past the limit now is past it at the end.
    if (writer->size() > kMaxShareGifBytes) return std::optional<std::string>();
  }
  auto bytes = writer->finish();
  if (!bytes) return unexpected(ShareFailure::encode);
  if (bytes->size() > kMaxShareGifBytes) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

QuantizedFrame quantize_share_frame(const SharePicture& frame) {
  const formats::NeuQuant quant(frame.pixels, kSampleFactor, kLearnedColours);
  QuantizedFrame out;
  for (std::size_t i = 0; i < kShareFixedGreys.size(); ++i) {
    const std::uint8_t v = kShareFixedGreys[i];
    out.palette[i] = {v, v, v};
  }
  const auto& learned = quant.palette();
  for (std::size_t i = 0; i < learned.size() && i + kShareFixedGreys.size() < out.palette.size(); ++i) {
    out.palette[i + kShareFixedGreys.size()] = {learned[i][0], learned[i][1], learned[i][2]};
  }
  std::array<int, 256> fixed;
  fixed.fill(-1);
  for (std::size_t i = kShareFixedGreys.size(); i-- > 0;) fixed[kShareFixedGreys[i]] = static_cast<int>(i);

  const std::size_t pixels = frame.pixels.size() / 4;
  out.indices.resize(pixels);
  quant.map_pixels(frame.pixels, out.indices);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = frame.pixels.data() + i * 4;
    if (p[0] == p[1] && p[1] == p[2] && fixed[p[0]] >= 0) {
      out.indices[i] = static_cast<std::uint8_t>(fixed[p[0]]);
    } else {
      out.indices[i] = static_cast<std::uint8_t>(out.indices[i] + kShareFixedGreys.size());
    }
  }
  return out;
}

Result<ShareGif, ShareFailure> run_share_gif_ladder(const ShareGifFrameMaker& make_frame) {
  std::vector<std::optional<QuantizedFrame>> kept(kTurntableFrames);
  for (const Attempt& attempt : kAttempts) {
    TELVO_TRY(std::optional<std::string> bytes, try_attempt(make_frame, kept, attempt));
    if (bytes) {
      const std::uint32_t count = (kTurntableFrames + attempt.step - 1) / attempt.step;
      return ShareGif{std::move(*bytes), attempt.size, count};
    }
  }
  return unexpected(ShareFailure::too_large);
}

Result<ShareGif, ShareFailure> build_share_gif(const TurntableFrameSource& frames,
                                               const std::optional<std::string>& code) {
  TurntableFrameMaker maker(frames, code);
  return run_share_gif_ladder(
      [&maker](std::uint32_t index, std::uint32_t size) { return maker.make(index, size); });
}

}  // namespace telvo::kelm
