#include "orchestrator/document_listings.hpp"

#include "core/unicode_case.hpp"

namespace telvo::orchestrator {

namespace {

const std::string* string_at(const json::Value& document, std::string_view key) {
  const json::Value* v = document.get(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

bool equals_filter(const json::Value& document, std::string_view key, const std::optional<std::string>& filter) {
  if (!filter) return true;
  const std::string* text = string_at(document, key);
  return text != nullptr && *text == *filter;
}

bool lower_contains(const std::string* text, std::string_view needle) {
  return text != nullptr && core::to_full_lower_case(*text).find(needle) != std::string::npos;
}

template <typename Filter, typename Match>
std::vector<const json::Value*> filter_documents(const std::vector<json::Value>& documents, const Filter& filter,
                                                 Match match) {
  std::vector<const json::Value*> kept;
  for (const json::Value& d : documents) {
    if (match(d, filter)) kept.push_back(&d);
  }
  return kept;
}

}  // namespace

bool build_record_filter_matches(const json::Value& document, const BuildRecordListFilter& filter) {
  if (!equals_filter(document, "recipeId", filter.recipe_id) || !equals_filter(document, "status", filter.status)) {
    return false;
  }
  if (!filter.text || filter.text->empty()) return true;
  return lower_contains(string_at(document, "buildId"), *filter.text) ||
         lower_contains(string_at(document, "planId"), *filter.text) ||
         lower_contains(string_at(document, "recipeId"), *filter.text);
}

bool inspection_filter_matches(const json::Value& document, const InspectionListFilter& filter) {
  if (filter.avatar_ref) {
    const json::Value* avatar = document.get("avatarRef");
    const std::string* ref = avatar != nullptr ? string_at(*avatar, "ref") : nullptr;
    if (ref == nullptr || *ref != *filter.avatar_ref) return false;
  }
  return equals_filter(document, "overallStatus", filter.overall_status);
}

bool plan_filter_matches(const json::Value& document, const PlanListFilter& filter) {
  if (!equals_filter(document, "recipeId", filter.recipe_id) || !equals_filter(document, "status", filter.status)) {
    return false;
  }
  if (!filter.text || filter.text->empty()) return true;
  return lower_contains(string_at(document, "title"), *filter.text);
}

std::vector<const json::Value*> filter_build_record_documents(const std::vector<json::Value>& documents,
                                                              const BuildRecordListFilter& filter) {
  return filter_documents(documents, filter, [](const json::Value& d, const BuildRecordListFilter& f) {
    return build_record_filter_matches(d, f);
  });
}

std::vector<const json::Value*> filter_inspection_documents(const std::vector<json::Value>& documents,
                                                            const InspectionListFilter& filter) {
  return filter_documents(documents, filter, &inspection_filter_matches);
}

std::vector<const json::Value*> filter_plan_documents(const std::vector<json::Value>& documents,
                                                      const PlanListFilter& filter) {
  return filter_documents(documents, filter, [](const json::Value& d, const PlanListFilter& f) {
    return plan_filter_matches(d, f);
  });
}

}  // namespace telvo::orchestrator
