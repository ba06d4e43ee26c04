// The filters of the three job-store listings ("record.list", "inspection.list", "plan.list"):
// which stored documents pass the route's filters. The route reads the parameters, loads the
// documents, builds and sorts the summaries and cuts the page.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::orchestrator {

struct BuildRecordListFilter {
  std::optional<std::string> text;  // lowercased by the route
  std::optional<std::string> recipe_id;
  std::optional<std::string> status;
};

struct InspectionListFilter {
  std::optional<std::string> avatar_ref;
  std::optional<std::string> overall_status;
};

struct PlanListFilter {
  std::optional<std::string> text;  // lowercased by the route
  std::optional<std::string> recipe_id;
  std::optional<std::string> status;
};

// A given filter passes only a document whose field is a string equal to it. The build-record
// text passes when the lowercased `buildId`, `planId` or `recipeId` contains it; the plan text
// when the lowercased `title` does. An empty text imposes nothing.
bool build_record_filter_matches(const json::Value& document, const BuildRecordListFilter& filter);
bool inspection_filter_matches(const json::Value& document, const InspectionListFilter& filter);
bool plan_filter_matches(const json::Value& document, const PlanListFilter& filter);

// The documents that pass, in their order; the route counts them as `total`.
std::vector<const json::Value*> filter_build_record_documents(const std::vector<json::Value>& documents,
                                                              const BuildRecordListFilter& filter);
std::vector<const json::Value*> filter_inspection_documents(const std::vector<json::Value>& documents,
                                                            const InspectionListFilter& filter);
std::vector<const json::Value*> filter_plan_documents(const std::vector<json::Value>& documents,
                                                      const PlanListFilter& filter);

}  // namespace telvo::orchestrator
