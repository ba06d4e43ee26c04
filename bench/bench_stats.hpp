// The spread of a benchmark's per-round figures: their median with the lowest and highest.
#pragma once

#include <algorithm>
#include <vector>

namespace telvo::bench {

struct Spread {
  double median = 0, low = 0, high = 0;
};

// `values` holds at least one figure.
inline Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace telvo::bench
