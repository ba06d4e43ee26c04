#include "orchestrator/listing_orders.hpp"

#include <algorithm>
#include <string_view>

namespace telvo::orchestrator {

namespace {

std::string_view text_field(const json::Value& summary, std::string_view key) {
  if (!summary.is_object()) return {};
  const json::Value* v = summary.as_object().find(key);
  return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

void sort_ascending_by(std::vector<json::Value>& summaries, std::string_view key) {
  std::stable_sort(summaries.begin(), summaries.end(), [&](const json::Value& a, const json::Value& b) {
    return text_field(a, key) < text_field(b, key);
  });
}

}  // namespace

void sort_build_record_summaries(std::vector<json::Value>& summaries) {
  sort_ascending_by(summaries, "buildId");
}

void sort_plan_summaries(std::vector<json::Value>& summaries) {
  sort_ascending_by(summaries, "planId");
}

void sort_inspection_summaries(std::vector<json::Value>& summaries) {
  std::stable_sort(summaries.begin(), summaries.end(), [](const json::Value& a, const json::Value& b) {
    const auto pa = text_field(a, "performedAt");
    const auto pb = text_field(b, "performedAt");
    if (pa != pb) return pa > pb;
    return text_field(a, "inspectionId") > text_field(b, "inspectionId");
  });
}

}  // namespace telvo::orchestrator
