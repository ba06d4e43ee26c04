// The use state and VN3 state of library rows: which product a row stands for, the words its
// `use` and `vn3` members carry, the VN3 summary counts and the VN3 filter test. Terms are read
// through `TermsEvaluator` (the terms subsystem's evaluation and baseline choice).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/records/library_query_records.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

struct RowUseDecision {
  std::string product_id;
  std::string source_state;  // "no_vn3" when the product's sources hold no VN3 terms
  std::string decision;      // "conforms", "nonconforming", "contact_licensor", "unknown"
  std::vector<std::string> conditions;
};

struct RowTermsItem {
  std::string item;   // the item letter
  std::string value;  // "permitted", "contact_licensor", ...
  std::optional<std::string> condition;
};

struct RowTermsWarning {
  std::string code;
  std::optional<std::string> item;
};

struct RowTermsBaseline {
  std::string status;  // "not_observed", "pending", "partial", "parsed", "no_vn3", ...
  std::vector<RowTermsItem> items;
  std::vector<RowTermsWarning> warnings;
  bool has_special_note = false;
};

// What the views need of the terms subsystem; an error is a database failure.
class TermsEvaluator {
 public:
  virtual ~TermsEvaluator() = default;
  virtual Result<std::vector<RowUseDecision>, std::string> evaluate_terms_use(
      std::string_view preset_id, std::span<const std::string> product_ids) = 0;
  virtual Result<RowTermsBaseline, std::string> select_terms_baseline(std::string_view product_id) = 0;
};

// Until the terms evaluation exists: the product's stored terms state (or "not_observed"), no
// items, no warnings, decision "unknown"; so no row reads "allowed" before real terms exist.
std::unique_ptr<TermsEvaluator> stored_terms_stand_in(bdl_store::BdlStore& library);

// The product id a row stands for, or none.
std::optional<std::string> row_product(const json::Value& row);

// Writes `use` {presetId, status} into every row. "store_failed".
Result<void, std::string> apply_use_states(TermsEvaluator& terms, json::Array& rows,
                                           std::string_view preset_id);

// "allowed", "conditional", "contact" or none.
std::optional<std::string> vn3_item_match(const RowTermsBaseline& baseline,
                                          std::span<const std::string> letters,
                                          bool include_contact);

// Writes `vn3` {state, match, hasSpecialNote} into every row; gives the Vn3Summary.
Result<json::Value, std::string> apply_vn3_states(TermsEvaluator& terms, json::Array& rows,
                                                  const Vn3Filter& filter,
                                                  const std::optional<json::Value>& source_category);

bool vn3_filter_accepts(const json::Value& row, const Vn3Filter& filter);

}  // namespace telvo::acquisition
