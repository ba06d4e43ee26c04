#include "formats/images/neuquant.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace telvo::formats {

namespace {

// The constants of Dekker's network.
constexpr int kCycles = 100;  // learning cycles
constexpr int kNetBiasShift = 4;  // colour values are kept times 16
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kRadiusDec = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);
constexpr int kPrimes[4] = {499, 491, 487, 503};
constexpr std::size_t kMinPixels = 503;

// The learning network, colour values times 16.
class Network {
 public:
  explicit Network(int size)
      : n_(static_cast<std::size_t>(size)), bias_(n_.size(), 0), freq_(n_.size(), kIntBias / size) {
    for (int i = 0; i < size; ++i) {
      const int v = (i << (kNetBiasShift + 8)) / size;
      n_[static_cast<std::size_t>(i)] = {v, v, v, 255 << kNetBiasShift};
    }
  }

  void learn(std::span<const std::uint8_t> rgba, int sample_factor) {
    const std::size_t pixels = rgba.size() / 4;
    if (pixels == 0) return;
    if (pixels < kMinPixels) sample_factor = 1;
    const int size = static_cast<int>(n_.size());
    const int alpha_dec = 30 + (sample_factor - 1) / 3;
    const std::size_t samples = pixels / static_cast<std::size_t>(sample_factor);
    const std::size_t delta = std::max<std::size_t>(samples / kCycles, 1);
    int alpha = kInitAlpha;
    int radius = (size >> 3) * kRadiusBias;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    std::vector<std::int64_t> rad_power(static_cast<std::size_t>(std::max(size >> 3, 1)) + 1, 0);
    auto set_rad_power = [&] {
      for (int i = 0; i < rad; ++i) {
        rad_power[static_cast<std::size_t>(i)] =
            static_cast<std::int64_t>(alpha) * (((static_cast<std::int64_t>(rad) * rad - i * i) * kRadBias) / (rad * rad));
      }
    };
    set_rad_power();

    std::size_t step = kPrimes[3];
    for (int prime : kPrimes) {
      if (pixels % static_cast<std::size_t>(prime) != 0) {
        step = static_cast<std::size_t>(prime);
        break;
      }
    }
    std::size_t pos = 0;
    for (std::size_t i = 0; i < samples;) {
      const std::uint8_t* p = rgba.data() + pos * 4;
      const std::array<int, 4> pixel = {p[0] << kNetBiasShift, p[1] << kNetBiasShift, p[2] << kNetBiasShift,
                                        p[3] << kNetBiasShift};
      const int j = contest(pixel);
      alter_single(alpha, j, pixel);
      if (rad > 0) alter_neighbours(rad, j, pixel, rad_power);
      pos = (pos + step) % pixels;
      ++i;
      if (i % delta == 0) {
        alpha -= alpha / alpha_dec;
        radius -= radius / kRadiusDec;
        rad = radius >> kRadiusBiasShift;
        if (rad <= 1) rad = 0;
        set_rad_power();
      }
    }
  }

  // The learned colours, rounded back to 8 bits.
  std::vector<std::array<std::uint8_t, 4>> colours() const {
    std::vector<std::array<std::uint8_t, 4>> out(n_.size());
    for (std::size_t i = 0; i < n_.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        const int v = (n_[i][static_cast<std::size_t>(c)] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift;
        out[i][static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
      }
    }
    return out;
  }

 private:
  // The neuron nearest the pixel, counting bias against neurons that win often; updates the
  // frequencies and biases.
  int contest(const std::array<int, 4>& p) {
    int best_d = INT_MAX;
    int best_bias_d = INT_MAX;
    int best_pos = 0;
    int best_bias_pos = 0;
    for (std::size_t i = 0; i < n_.size(); ++i) {
      const std::array<int, 4>& n = n_[i];
      const int dist = std::abs(n[0] - p[0]) + std::abs(n[1] - p[1]) + std::abs(n[2] - p[2]) + std::abs(n[3] - p[3]);
      if (dist < best_d) {
        best_d = dist;
        best_pos = static_cast<int>(i);
      }
      const int bias_dist = dist - (bias_[i] >> (kIntBiasShift - kNetBiasShift));
      if (bias_dist < best_bias_d) {
        best_bias_d = bias_dist;
        best_bias_pos = static_cast<int>(i);
      }
      const int beta_freq = freq_[i] >> kBetaShift;
      freq_[i] -= beta_freq;
      bias_[i] += beta_freq << kGammaShift;
    }
    freq_[static_cast<std::size_t>(best_pos)] += kBeta;
    bias_[static_cast<std::size_t>(best_pos)] -= kBetaGamma;
    return best_bias_pos;
  }

  void alter_single(int alpha, int i, const std::array<int, 4>& p) {
    std::array<int, 4>& n = n_[static_cast<std::size_t>(i)];
    for (std::size_t c = 0; c < 4; ++c) n[c] -= (alpha * (n[c] - p[c])) / kInitAlpha;
  }

  void alter_neighbours(int rad, int i, const std::array<int, 4>& p, const std::vector<std::int64_t>& rad_power) {
    const int size = static_cast<int>(n_.size());
    const int lo = std::max(i - rad, -1);
    const int hi = std::min(i + rad, size);
    int j = i + 1;
    int k = i - 1;
    std::size_t m = 1;
    auto move = [&](int at, std::int64_t a) {
      std::array<int, 4>& n = n_[static_cast<std::size_t>(at)];
      for (std::size_t c = 0; c < 4; ++c) n[c] -= static_cast<int>((a * (n[c] - p[c])) / kAlphaRadBias);
    };
    while (j < hi || k > lo) {
      const std::int64_t a = rad_power[m++];
      if (j < hi) move(j++, a);
      if (k > lo) move(k--, a);
    }
  }

  std::vector<std::array<int, 4>> n_;
  std::vector<int> bias_;
  std::vector<int> freq_;
};

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgba, int sample_factor, int colours) {
  colours = std::clamp(colours, 2, 256);
  sample_factor = std::clamp(sample_factor, 1, 30);
  Network network(colours);
  network.learn(rgba, sample_factor);
  palette_ = network.colours();

  sorted_.reserve(palette_.size());
  for (std::size_t i = 0; i < palette_.size(); ++i) {
    const auto& c = palette_[i];
    sorted_.push_back(Neuron{{c[0], c[1], c[2], c[3]}, static_cast<int>(i)});
  }
  std::stable_sort(sorted_.begin(), sorted_.end(), [](const Neuron& a, const Neuron& b) { return a.v[1] < b.v[1]; });
  // green_index_[g]: a place in the sorted network near the first neuron of green g.
  const int last = static_cast<int>(sorted_.size()) - 1;
  int previous = 0;
  int start = 0;
  for (int i = 0; i <= last; ++i) {
    const int g = sorted_[static_cast<std::size_t>(i)].v[1];
    if (g != previous) {
      green_index_[static_cast<std::size_t>(previous)] = (start + i) >> 1;
      for (int j = previous + 1; j < g; ++j) green_index_[static_cast<std::size_t>(j)] = i;
      previous = g;
      start = i;
    }
  }
  green_index_[static_cast<std::size_t>(previous)] = (start + last) >> 1;
  for (int j = previous + 1; j < 256; ++j) green_index_[static_cast<std::size_t>(j)] = last;
}

std::uint8_t NeuQuant::index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
  const int size = static_cast<int>(sorted_.size());
  int best_d = INT_MAX;
  int best = 0;
  int i = green_index_[g];
  int j = i - 1;
  auto consider = [&](const Neuron& n, int green_d) {
    int dist = std::abs(green_d) + std::abs(n.v[0] - r);
    if (dist >= best_d) return;
    dist += std::abs(n.v[2] - b);
    if (dist >= best_d) return;
    dist += std::abs(n.v[3] - a);
    if (dist < best_d) {
      best_d = dist;
      best = n.index;
    }
  };
  while (i < size || j >= 0) {
    if (i < size) {
      const Neuron& n = sorted_[static_cast<std::size_t>(i)];
      const int d = n.v[1] - g;
      if (d >= best_d) {
        i = size;
      } else {
        ++i;
        consider(n, d);
      }
    }
    if (j >= 0) {
      const Neuron& n = sorted_[static_cast<std::size_t>(j)];
      const int d = g - n.v[1];
      if (d >= best_d) {
        j = -1;
      } else {
        --j;
        consider(n, d);
      }
    }
  }
  return static_cast<std::uint8_t>(best);
}

void NeuQuant::map_pixels(std::span<const std::uint8_t> rgba, std::span<std::uint8_t> out) const {
  constexpr std::size_t kCacheBits = 14;
  struct Slot {
    std::uint32_t key = 0;
    std::uint8_t index = 0;
    bool used = false;
  };
  std::vector<Slot> cache(std::size_t{1} << kCacheBits);
  const std::size_t pixels = std::min(rgba.size() / 4, out.size());
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = rgba.data() + i * 4;
    const std::uint32_t key = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                              static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    Slot& slot = cache[(key * 2654435761U) >> (32 - kCacheBits)];
    if (!slot.used || slot.key != key) {
      slot = Slot{key, index_of(p[0], p[1], p[2], p[3]), true};
    }
    out[i] = slot.index;
  }
}

}  // namespace telvo::formats
