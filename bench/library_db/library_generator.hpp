// A seeded generator of a large BOOTH library for the library database benchmarks: products with
// Japanese descriptions of 2 to 4 KB, six images and three variations each, spread over the
// three libraries with a tenth of them in two, and a share lacking page facts so that the
// enrichment queue has work. The same seed always gives the same library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bdl_store/product_observations.hpp"

namespace telvo::bench {

struct LibrarySync {
  // One observation per product and library page that lists it, in sync order.
  std::vector<bdl_store::ProductObservation> observations;
  std::size_t products = 0;
};

LibrarySync generate_library(std::size_t products, std::uint64_t seed,
                             const std::string& observed_at);

}  // namespace telvo::bench
