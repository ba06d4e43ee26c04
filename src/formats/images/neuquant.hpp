// NeuQuant colour quantization (Anthony Dekker's Kohonen network, 1994) over RGBA pixels: a
// network of neurons learns the colours of a sample of the pixels (every sample_factor-th, in a
// prime stride), then answers the nearest neuron for any colour. The palette keeps the neurons'
// own order, as NeuQuant's colour map does; lookups search the network sorted by green.
//
// No packaged library provides NeuQuant (libimagequant is another algorithm). One object per
// picture; its lookups may run on any thread once it is built.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace telvo::formats {

class NeuQuant {
 public:
  // Learns `colours` (2 to 256) from `rgba` (4 bytes a pixel); sample_factor 1 (best) to 30
  // (fastest). Pictures under 503 pixels are sampled whole.
  NeuQuant(std::span<const std::uint8_t> rgba, int sample_factor, int colours);

  // The learned colours, RGBA, in the network's order.
  const std::vector<std::array<std::uint8_t, 4>>& palette() const { return palette_; }

  // The palette index of the colour nearest to the pixel.
  std::uint8_t index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const;

  // index_of for every pixel of `rgba`, with a small cache for repeated colours.
  void map_pixels(std::span<const std::uint8_t> rgba, std::span<std::uint8_t> out) const;

 private:
  struct Neuron {
    std::array<int, 4> v;  // r, g, b, a
    int index;             // place in the palette
  };
  std::vector<Neuron> sorted_;  // by green, for the search
  std::array<int, 256> green_index_{};
  std::vector<std::array<std::uint8_t, 4>> palette_;
};

}  // namespace telvo::formats
