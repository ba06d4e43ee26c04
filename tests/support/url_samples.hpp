// URL texts for the URL reader's property and comparison tests: absolute URLs assembled from
// pieces that reach the reader's branches (schemes, slash counts, user information, hosts with
// escapes, numeric and IPv6 forms, ports, dot segments, escapes, queries, fragments), relative
// references as a Location header may carry them, and now and then a piece or a whole text
// mutated (a byte dropped, doubled or replaced by one a URL gives meaning to). The same seed gives
// the same texts on every system. One sampler per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telvo::testing {

class UrlSampler {
 public:
  explicit UrlSampler(std::uint64_t seed) : state_(seed) {}

  std::string absolute();
  std::string reference();

 private:
  std::uint64_t next();
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool one_in(std::size_t n) { return below(n) == 0; }
  std::string mutated(std::string text);

  std::uint64_t state_;
};

// `text` with control bytes and bytes outside ASCII written "\xHH", for failure messages.
std::string printable(std::string_view text);

}  // namespace telvo::testing
