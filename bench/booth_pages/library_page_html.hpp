// A seeded BOOTH library page as the account pages serve it: `products` products (300 make about
// 1 MB), 1-5 labelled download buttons each, Japanese titles with variants. For the benchmarks of
// the page ingest; the same seed always gives the same page.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace telvo::bench {

// `n` words of a product title, space-separated.
std::string page_words(std::mt19937& rng, int n);

// Product ids start at `id_base` (37 apart), download ids follow from them: pages with bases 37,000
// apart share no product.
std::string library_page_html(std::uint32_t seed, int id_base, int products);

}  // namespace telvo::bench
