#include "acquisition/library_views/library_terms_evaluator.hpp"

#include <string>
#include <vector>

#include "acquisition/terms/terms_evaluation.hpp"

namespace telvo::acquisition {

namespace {

class EvaluatedTerms final : public TermsEvaluator {
 public:
  explicit EvaluatedTerms(bdl_store::BdlStore& library) : library_(library) {}

  Result<std::vector<RowUseDecision>, std::string> evaluate_terms_use(
      std::string_view preset_id, std::span<const std::string> product_ids) override {
    auto check = acquisition::evaluate_terms_use(library_, preset_id,
                                                 std::vector<std::string>(product_ids.begin(), product_ids.end()));
    if (!check.has_value()) {
      return unexpected(std::string(check.error().kind == TermsEvaluationErrc::UnknownPreset ? "invalid_params"
                                                                                            : "store_failed"));
    }
    std::vector<RowUseDecision> decisions;
    decisions.reserve(check->products.size());
    for (ProductUseDecision& product : check->products) {
      RowUseDecision row{std::move(product.product_id), std::move(product.source_state),
                         std::move(product.use.decision), {}};
      for (RequiredCondition& condition : product.use.conditions) row.conditions.push_back(std::move(condition.condition));
      decisions.push_back(std::move(row));
    }
    return decisions;
  }

  Result<RowTermsBaseline, std::string> select_terms_baseline(std::string_view product_id) override {
    auto baseline = acquisition::select_terms_baseline(library_, product_id);
    if (!baseline.has_value()) return unexpected(std::string("store_failed"));
    RowTermsBaseline row{std::move(baseline->status), {}, {}, baseline->has_special_note};
    for (bdl_store::TermItem& item : baseline->items) {
      row.items.push_back(RowTermsItem{std::move(item.item), std::move(item.value), std::move(item.condition)});
    }
    for (bdl_store::TermWarning& warning : baseline->warnings) {
      row.warnings.push_back(RowTermsWarning{std::move(warning.code), std::move(warning.item)});
    }
    return row;
  }

 private:
  bdl_store::BdlStore& library_;
};

}  // namespace

std::unique_ptr<TermsEvaluator> library_terms_evaluator(bdl_store::BdlStore& library) {
  return std::make_unique<EvaluatedTerms>(library);
}

}  // namespace telvo::acquisition
