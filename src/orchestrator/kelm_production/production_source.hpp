// One held material source that a Kelm production run can use, as the Unity adapter lists it
// from the library and the router shows it; `sha256` is left out when unknown.
//
// Plain value with its JSON table; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::orchestrator {

struct ProductionSource {
  std::string source_id;
  std::string item_id;
  std::string item_name;
  std::string name;
  std::vector<std::string> product_ids;
  std::optional<std::string> sha256;
  friend bool operator==(const ProductionSource&, const ProductionSource&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductionSource);

}  // namespace telvo::orchestrator
