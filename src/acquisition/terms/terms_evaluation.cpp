#include "acquisition/terms/terms_evaluation.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "acquisition/terms/terms_error_codes.hpp"
#include "acquisition/terms/vn3_documents.hpp"
#include "bdl_store/terms.hpp"

namespace telvo::acquisition {

namespace {

using bdl_store::TermItem;
using bdl_store::TermsDocument;
using bdl_store::TermWarning;

constexpr std::array<std::string_view, 4> kDecisions = {"conforms", "contact_licensor", "unknown",
                                                        "nonconforming"};

std::size_t severity(std::string_view decision) {
  for (std::size_t i = 0; i < kDecisions.size(); ++i) {
    if (kDecisions[i] == decision) return i;
  }
  return 2;  // an unknown spelling is never better than "unknown"
}

void raise(UseDecision& use, std::string_view decision) {
  if (severity(decision) > severity(use.decision)) use.decision = std::string(decision);
}

std::string_view decision_of_reason(std::string_view reason) {
  if (reason == "commercial_use_not_permitted" || reason == "prohibited") return "nonconforming";
  if (reason == "contact_licensor") return "contact_licensor";
  return "unknown";  // states, special_note_unknown, unknown_item, missing_item, ...
}

std::optional<std::string> vocabulary_key(std::string_view letter) {
  auto vocabulary = builtin_vn3_vocabulary();
  if (!vocabulary) return std::nullopt;
  auto it = (*vocabulary)->keys.find(std::string(letter));
  if (it == (*vocabulary)->keys.end()) return std::nullopt;
  return it->second;
}

const TermItem* find_item(const std::vector<TermItem>& items, std::string_view letter) {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const TermItem& item) { return item.item == letter; });
  return it == items.end() ? nullptr : &*it;
}

// The letters on which two documents differ in value or condition, an item present in only one
// of them included, in letter order.
std::vector<std::string> differing_items(const TermsDocument& a, const TermsDocument& b) {
  std::vector<std::string> letters;
  for (const auto* items : {&a.items, &b.items}) {
    for (const TermItem& item : *items) letters.push_back(item.item);
  }
  std::sort(letters.begin(), letters.end());
  letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
  std::vector<std::string> out;
  for (const std::string& letter : letters) {
    const TermItem* x = find_item(a.items, letter);
    const TermItem* y = find_item(b.items, letter);
    if (!x || !y || x->value != y->value || x->condition != y->condition) out.push_back(letter);
  }
  return out;
}

void warn_once(std::vector<TermWarning>& warnings, std::string_view code,
               std::optional<std::string> item) {
  TermWarning warning{std::string(code), std::move(item)};
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) {
    warnings.push_back(std::move(warning));
  }
}

// The store's own text stays out of the record: it may name files of the user.
core::AppErrorV1 terms_error(std::string_view code, core::ErrorCategory category) {
  return core::new_app_error(std::string(code), category, "errors.terms.failed",
                             "");
}

}  // namespace

TermsBaseline select_terms_baseline(const bdl_store::ProductTerms& terms) {
  TermsBaseline baseline;
  baseline.status = terms.state;

  std::vector<const TermsDocument*> japanese;
  std::vector<const TermsDocument*> english;
  for (const auto& source : terms.sources) {
    if (!source.document) continue;
    const TermsDocument& document = *source.document;
    if (document.special_note && !document.special_note->empty()) {
      baseline.special_notes.push_back(
          SpecialNote{terms.product_id, source.source_id, document.language, *document.special_note});
    }
    if (document.status != "parsed" || !document.language) continue;
    if (*document.language == "ja") japanese.push_back(&document);
    if (*document.language == "en") english.push_back(&document);
  }
  baseline.has_special_note = !baseline.special_notes.empty();

  const auto& chosen_language = japanese.empty() ? english : japanese;
  if (chosen_language.empty()) return baseline;
  const TermsDocument& chosen = *chosen_language.front();
  baseline.language = chosen.language;
  baseline.items = chosen.items;
  if (japanese.empty()) warn_once(baseline.warnings, "english_reference_only", std::nullopt);
  for (std::size_t i = 1; i < chosen_language.size(); ++i) {
    for (auto& letter : differing_items(chosen, *chosen_language[i])) {
      warn_once(baseline.warnings, "multiple_document_conflict", std::move(letter));
    }
  }
  if (!japanese.empty()) {
    for (const TermsDocument* other : english) {
      for (auto& letter : differing_items(chosen, *other)) {
        warn_once(baseline.warnings, "language_conflict", std::move(letter));
      }
    }
  }
  return baseline;
}

bdl_store::BdlResult<TermsBaseline> select_terms_baseline(bdl_store::BdlStore& store,
                                                          std::string_view product_id) {
  TELVO_TRY(auto terms, bdl_store::read_product_terms(store, product_id));
  return select_terms_baseline(terms);
}

ProductUseDecision judge_product_use(std::string_view product_id, const TermsBaseline& baseline,
                                     const UsePreset& preset) {
  ProductUseDecision out;
  out.product_id = std::string(product_id);
  out.source_state = baseline.status;
  UseDecision& use = out.use;
  auto block = [&](std::optional<std::string> item, std::optional<std::string> term_key,
                   std::string_view reason) {
    use.blocking_items.push_back(
        BlockingItem{out.product_id, std::move(item), std::move(term_key), std::string(reason)});
    raise(use, decision_of_reason(reason));
  };

  if (baseline.status != "parsed") block(std::nullopt, std::nullopt, baseline.status);
  if (baseline.has_special_note) block("X", vocabulary_key("X"), "special_note_unknown");

  // Without any effective item there is nothing to judge beyond the state above.
  if (!baseline.items.empty() || baseline.status == "parsed") {
    for (const std::string& letter : preset.items) {
      const TermItem* item = find_item(baseline.items, letter);
      if (!item) {
        block(letter, vocabulary_key(letter), "missing_item");
        continue;
      }
      if (item->value == "prohibited" || item->value == "contact_licensor") {
        block(letter, item->term_key, item->value);
        continue;
      }
      if (item->value != "permitted") {
        block(letter, item->term_key, "unknown_item");
        continue;
      }
      const std::string condition = item->condition.value_or("");
      bool blocked = false;
      if (preset.commercial && (condition == "private_use_only" || condition == "non_profit_only")) {
        block(letter, item->term_key, "commercial_use_not_permitted");
        blocked = true;
      }
      const bool explicit_letter =
          std::find(preset.explicit_commercial.begin(), preset.explicit_commercial.end(), letter) !=
          preset.explicit_commercial.end();
      if (explicit_letter && condition != "commercial_and_non_profit") {
        block(letter, item->term_key, "commercial_permission_unknown");
        blocked = true;
      }
      if (!blocked && item->condition) {
        use.conditions.push_back(RequiredCondition{out.product_id, letter, *item->condition});
      }
    }
  }

  for (const std::string& letter : preset.advisory_items) {
    const TermItem* item = find_item(baseline.items, letter);
    std::string_view reason = "modified_asset_distribution_unknown";
    if (item && item->value == "permitted") reason = "modified_asset_distribution_separate";
    if (item && item->value == "contact_licensor") {
      reason = "modified_asset_distribution_contact_required";
    }
    if (item && item->value == "prohibited") reason = "modified_asset_distribution_prohibited";
    use.advisories.push_back(BlockingItem{
        out.product_id, letter,
        item ? std::optional<std::string>(item->term_key) : std::nullopt, std::string(reason)});
  }

  use.special_notes = baseline.special_notes;
  use.has_special_note = !use.special_notes.empty();
  return out;
}

Result<UseCheck, TermsEvaluationError> evaluate_terms_use(bdl_store::BdlStore& store,
                                                          std::string_view preset_id,
                                                          const std::vector<std::string>& product_ids) {
  const UsePreset* preset = find_use_preset(preset_id);
  if (!preset) {
    return unexpected(TermsEvaluationError{TermsEvaluationErrc::UnknownPreset,
                                           "unknown use preset: " + std::string(preset_id)});
  }
  auto terms = bdl_store::read_products_terms(store, product_ids);
  if (!terms) {
    return unexpected(
        TermsEvaluationError{TermsEvaluationErrc::StoreFailed, terms.error().to_string()});
  }
  UseCheck check;
  check.preset_id = std::string(preset_id);
  UseDecision& all = check.combination;
  check.products.reserve(product_ids.size());
  for (std::size_t i = 0; i < product_ids.size(); ++i) {
    const std::string& product_id = product_ids[i];
    const TermsBaseline baseline = select_terms_baseline((*terms)[i]);
    ProductUseDecision decision = judge_product_use(product_id, baseline, *preset);
    const UseDecision& use = decision.use;
    raise(all, use.decision);
    auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(all.blocking_items, use.blocking_items);
    append(all.conditions, use.conditions);
    append(all.advisories, use.advisories);
    append(all.special_notes, use.special_notes);
    if (use.decision == "conforms") check.matching_product_ids.push_back(product_id);
    check.products.push_back(std::move(decision));
  }
  all.has_special_note = !all.special_notes.empty();
  return check;
}

Result<ProductTermsDetail, core::AppErrorV1> handle_terms_get_product(bdl_store::BdlStore& store,
                                                                      std::string_view product_id) {
  auto terms = bdl_store::read_product_terms(store, product_id);
  if (!terms) {
    return unexpected(
        terms_error(kTermsStoreFailed, core::ErrorCategory::internal));
  }
  TermsBaseline baseline = select_terms_baseline(*terms);
  ProductTermsDetail detail;
  detail.terms = std::move(terms).value();
  detail.effective_language = std::move(baseline.language);
  detail.effective_items = std::move(baseline.items);
  detail.warnings = std::move(baseline.warnings);
  detail.has_special_note = baseline.has_special_note;
  detail.special_notes = std::move(baseline.special_notes);
  return detail;
}

Result<UseCheck, core::AppErrorV1> handle_terms_check_use(bdl_store::BdlStore& store,
                                                          std::string_view preset_id,
                                                          const std::vector<std::string>& product_ids) {
  auto check = evaluate_terms_use(store, preset_id, product_ids);
  if (!check) {
    if (check.error().kind == TermsEvaluationErrc::UnknownPreset) {
      return unexpected(terms_error(kTermsInvalidParams, core::ErrorCategory::validation));
    }
    return unexpected(
        terms_error(kTermsStoreFailed, core::ErrorCategory::internal));
  }
  return std::move(check).value();
}

}  // namespace telvo::acquisition
