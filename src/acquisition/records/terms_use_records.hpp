// Records of the terms answers: the effective terms of a product (ProductTermsDetail, the answer
// of "terms.getProduct") and the judgement of products against a use preset (UseCheck with its
// ProductUseDecision, UseDecision, BlockingItem, RequiredCondition and SpecialNote, the answer of
// "terms.checkUse"). Every optional field is written as null when absent. Plain values; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bdl_store/terms_records.hpp"
#include "core/json_record.hpp"

namespace telvo::acquisition {

struct SpecialNote {
  std::string product_id;
  std::string source_id;
  std::optional<std::string> language;
  std::string text;
  friend bool operator==(const SpecialNote&, const SpecialNote&) = default;
};
TELVO_JSON_DECLARE_RECORD(SpecialNote);

// One reason, of a blocking item or of an advisory.
struct BlockingItem {
  std::string product_id;
  std::optional<std::string> item;
  std::optional<std::string> term_key;
  std::string reason;
  friend bool operator==(const BlockingItem&, const BlockingItem&) = default;
};
TELVO_JSON_DECLARE_RECORD(BlockingItem);

struct RequiredCondition {
  std::string product_id;
  std::string item;
  std::string condition;
  friend bool operator==(const RequiredCondition&, const RequiredCondition&) = default;
};
TELVO_JSON_DECLARE_RECORD(RequiredCondition);

struct UseDecision {
  std::string decision = "conforms";  // "conforms", "contact_licensor", "unknown", "nonconforming"
  std::vector<BlockingItem> blocking_items;
  std::vector<RequiredCondition> conditions;
  std::vector<BlockingItem> advisories;
  bool has_special_note = false;
  std::vector<SpecialNote> special_notes;
  friend bool operator==(const UseDecision&, const UseDecision&) = default;
};
TELVO_JSON_DECLARE_RECORD(UseDecision);

// Written as productId, sourceState and the members of its UseDecision in one object.
struct ProductUseDecision {
  std::string product_id;
  std::string source_state;
  UseDecision use;
  friend bool operator==(const ProductUseDecision&, const ProductUseDecision&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductUseDecision);

struct UseCheck {
  std::string schema_version = "0.1";
  std::string preset_id;
  std::vector<ProductUseDecision> products;  // in request order
  std::vector<std::string> matching_product_ids;
  UseDecision combination;
  friend bool operator==(const UseCheck&, const UseCheck&) = default;
};
TELVO_JSON_DECLARE_RECORD(UseCheck);

// Written as the members of its ProductTerms followed by the effective terms, in one object.
struct ProductTermsDetail {
  bdl_store::ProductTerms terms;
  std::optional<std::string> effective_language;
  std::vector<bdl_store::TermItem> effective_items;
  std::vector<bdl_store::TermWarning> warnings;
  bool has_special_note = false;
  std::vector<SpecialNote> special_notes;
  friend bool operator==(const ProductTermsDetail&, const ProductTermsDetail&) = default;
};
TELVO_JSON_DECLARE_RECORD(ProductTermsDetail);

}  // namespace telvo::acquisition
