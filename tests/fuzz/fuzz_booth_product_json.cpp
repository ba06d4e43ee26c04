// Fuzz target for the product JSON reader: any bytes give facts or the one failure, and facts
// always carry a positive id and sorted, unique missing labels.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "acquisition/booth_pages/booth_extraction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto facts = telvo::acquisition::extract_booth_product_json(bytes);
  if (!facts.has_value()) return 0;
  if (facts->product_id.empty()) std::abort();
  const auto& m = facts->missing_fields;
  if (!std::is_sorted(m.begin(), m.end()) || std::adjacent_find(m.begin(), m.end()) != m.end()) {
    std::abort();
  }
  if (std::find(m.begin(), m.end(), "videos") == m.end()) std::abort();
  return 0;
}
