// The orders of the stored production documents' listings, applied to their summary objects
// before paging: build records by buildId, approved plans by planId (both ascending), and
// inspections newest first by performedAt, ties by inspectionId descending. A missing field, or
// one that is not a text, counts as the empty text; texts compare byte by byte. Stable sorts.
//
// Pure functions; any thread.
#pragma once

#include <vector>

#include "core/json_value.hpp"

namespace telvo::orchestrator {

void sort_build_record_summaries(std::vector<json::Value>& summaries);
void sort_plan_summaries(std::vector<json::Value>& summaries);
void sort_inspection_summaries(std::vector<json::Value>& summaries);

}  // namespace telvo::orchestrator
