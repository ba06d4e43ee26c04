// The terms evaluation: the effective terms of a product (its baseline) chosen among its parsed
// VN3 documents, and the judgement of products against a built-in use preset. Doubt never turns
// into a permission: a missing or unreadable item, a terms state other than "parsed" and a
// special note all make the decision "unknown" at least.
//
// Baseline: among the parsed documents (in source id order) a Japanese one is preferred; with
// only English ones the first is used and "english_reference_only" is warned. An English
// document that differs from the chosen Japanese one on an item warns "language_conflict" for
// that item; two documents of the chosen language that differ warn
// "multiple_document_conflict" (the first is kept).
//
// Reads the library database only; any thread that may use the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/records/terms_use_records.hpp"
#include "bdl_store/bdl_error.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

struct UsePreset;

struct TermsBaseline {
  std::string status;                 // the product's terms state
  std::optional<std::string> language;  // of the chosen document
  std::vector<bdl_store::TermItem> items;
  std::vector<bdl_store::TermWarning> warnings;
  bool has_special_note = false;
  std::vector<SpecialNote> special_notes;  // of every document of the product
  friend bool operator==(const TermsBaseline&, const TermsBaseline&) = default;
};

// The baseline of already read terms, and of a product read from the store.
TermsBaseline select_terms_baseline(const bdl_store::ProductTerms& terms);
bdl_store::BdlResult<TermsBaseline> select_terms_baseline(bdl_store::BdlStore& store,
                                                          std::string_view product_id);

// The decision of one product under `preset`, from its baseline.
ProductUseDecision judge_product_use(std::string_view product_id, const TermsBaseline& baseline,
                                     const UsePreset& preset);

enum class TermsEvaluationErrc { StoreFailed, UnknownPreset };
struct TermsEvaluationError {
  TermsEvaluationErrc kind = TermsEvaluationErrc::StoreFailed;
  std::string message;
};

// The UseCheck of a built-in preset for the products, in the order given.
Result<UseCheck, TermsEvaluationError> evaluate_terms_use(bdl_store::BdlStore& store,
                                                          std::string_view preset_id,
                                                          const std::vector<std::string>& product_ids);

// The two query handlers of the terms routes. Failures: "telvo.terms.store_failed" (internal)
// and, for a preset that is not built in, "telvo.terms.invalid_params" (validation); both with
// the message key "errors.terms.failed".
Result<ProductTermsDetail, core::AppErrorV1> handle_terms_get_product(bdl_store::BdlStore& store,
                                                                      std::string_view product_id);
Result<UseCheck, core::AppErrorV1> handle_terms_check_use(bdl_store::BdlStore& store,
                                                          std::string_view preset_id,
                                                          const std::vector<std::string>& product_ids);

}  // namespace telvo::acquisition
