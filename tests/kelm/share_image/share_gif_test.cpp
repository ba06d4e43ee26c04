#include <gtest/gtest.h>


#include "formats/images/gif_reader.hpp"
#include "kelm/share_image/share_composition.hpp"
#include "kelm/share_image/share_fixtures.hpp"
#include "kelm/share_image/share_gif.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::kelm {
namespace {

// Frames of `bits` random bits a pixel: their size after LZW is steered by `bits`.
class NoiseFrames {
 public:
  explicit NoiseFrames(int bits) : bits_(bits) {}
  Result<QuantizedFrame, ShareFailure> operator()(std::uint32_t index, std::uint32_t size) {
    calls.emplace_back(index, size);
    QuantizedFrame frame;
    frame.indices.resize(static_cast<std::size_t>(size) * size);
    std::uint32_t state = index * 7919 + size;
    for (std::uint8_t& i : frame.indices) {
      state = state * 1664525U + 1013904223U;
      i = static_cast<std::uint8_t>((state >> 24) & ((1U << bits_) - 1));
    }
    return frame;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;

 private:
  int bits_;
};

struct LadderCase {
  int bits;
  std::uint32_t size;
  std::uint32_t frames;
};

TEST(ShareGifLadder, TakesTheFirstSettingUnderEightMebibytes) {
  const LadderCase cases[] = {
      {0, 1024, 60},  // flat frames fit at once
      {1, 768, 60},   // about 1.4 bits a pixel: too large at 1024, fits at 768
      {8, 512, 20},   // noise: only a third of the frames fit at 512
  };
  for (const LadderCase& c : cases) {
    NoiseFrames frames(c.bits);
    auto gif = run_share_gif_ladder(std::ref(frames));
    ASSERT_TRUE(gif) << c.bits;
    EXPECT_EQ(gif->size, c.size) << c.bits;
    EXPECT_EQ(gif->frames, c.frames) << c.bits;
    EXPECT_LE(gif->bytes.size(), kMaxShareGifBytes);
    // The delay is 8 hundredths for every turntable frame skipped.
    const std::uint8_t delay = static_cast<std::uint8_t>(8 * (60 / c.frames));
    const std::string control = std::string("\x21\xf9\x04\x04", 4) + static_cast<char>(delay) + '\0';
    EXPECT_NE(gif->bytes.find(control), std::string::npos) << c.bits;
  }
}

TEST(ShareGifLadder, MakesEachFrameAtFiveHundredTwelveOnce) {
  NoiseFrames frames(8);
  ASSERT_TRUE(run_share_gif_ladder(std::ref(frames)));
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> made;
  for (const auto& call : frames.calls) ++made[call];
  for (const auto& [call, count] : made) EXPECT_EQ(count, 1) << call.first << " at " << call.second;
}

TEST(ShareGifLadder, PassesTheFailureOfAFrameOn) {
  auto failing = [](std::uint32_t index, std::uint32_t) -> Result<QuantizedFrame, ShareFailure> {
    if (index == 3) return unexpected(ShareFailure::dimensions);
    return QuantizedFrame{std::vector<std::uint8_t>(1024 * 1024, 0), {}};
  };
  auto gif = run_share_gif_ladder(failing);
  ASSERT_FALSE(gif);
  EXPECT_EQ(gif.error(), ShareFailure::dimensions);
}

TEST(ShareGifQuantizer, KeepsTheFixedGreysExact) {
  const SharePicture frame =
      *compose_share_image(testing::turntable_frame(512, 158), std::string("ABCDEFGHJKMN"), ShareCorner::bottom_right);
  const QuantizedFrame q = quantize_share_frame(frame);
  for (std::size_t i = 0; i < kShareFixedGreys.size(); ++i) {
    EXPECT_EQ(q.palette[i], (formats::GifColour{kShareFixedGreys[i], kShareFixedGreys[i], kShareFixedGreys[i]}));
  }
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::uint8_t* p = frame.at(x, y);
      const std::uint8_t index = q.indices[y * frame.width + x];
      const auto fixed = std::find(kShareFixedGreys.begin(), kShareFixedGreys.end(), p[0]);
      if (p[0] == p[1] && p[1] == p[2] && fixed != kShareFixedGreys.end()) {
        ASSERT_EQ(index, fixed - kShareFixedGreys.begin()) << x << "," << y;
      } else {
        ASSERT_GE(index, 9) << x << "," << y;
      }
    }
  }
}

TEST(ShareGif, RefusesAnUnreadableTurntableFrame) {
  const TurntableFrameSource missing = [](std::uint32_t) -> Result<std::string, core::AppErrorV1> {
    return unexpected(orchestrator::build_kelm_production_error(orchestrator::kelm_codes::turntable_missing, "gone"));
  };
  auto gif = build_share_gif(missing, std::nullopt);
  ASSERT_FALSE(gif);
  EXPECT_EQ(gif.error(), ShareFailure::invalid);
  const TurntableFrameSource broken = [](std::uint32_t) -> Result<std::string, core::AppErrorV1> {
    return std::string("\x89PNG\r\n\x1a\n broken", 15);
  };
  EXPECT_EQ(build_share_gif(broken, std::nullopt).error(), ShareFailure::invalid);
}

}  // namespace
}  // namespace telvo::kelm
