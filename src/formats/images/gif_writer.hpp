// A GIF89a writer over giflib for animations with a 256-entry local colour table per frame:
// the logical screen with no global table, the NETSCAPE2.0 extension with a loop count, and per
// frame a graphic control extension (delay, disposal "do not dispose", no transparent colour)
// and a full-screen, non-interlaced image. The stream is built in memory; size() tells how far
// it has grown so that a caller can give up early.
//
// One writer per thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/result.hpp"

namespace telvo::formats {

struct GifColour {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const GifColour&, const GifColour&) = default;
};
using GifPalette = std::array<GifColour, 256>;

class GifWriter {
 public:
  // Starts a stream with a `width` × `height` screen; loop_count 0 repeats for ever.
  static Result<GifWriter, std::string> start(std::uint16_t width, std::uint16_t height, std::uint16_t loop_count);

  GifWriter(GifWriter&&) noexcept;
  ~GifWriter();

  // One full-screen frame of width × height palette indices; delay in hundredths of a second.
  Result<void, std::string> add_frame(std::span<const std::uint8_t> indices, const GifPalette& palette,
                                      std::uint16_t delay);
  // Writes the trailer and gives the stream.
  Result<std::string, std::string> finish();

  std::size_t size() const;

 private:
  struct State;
  explicit GifWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace telvo::formats
