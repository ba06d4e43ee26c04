// The fake editor's production side: the five avatar inspection checks and
// "execute_production_job". Both answer what `.fake-unity/scenario.json` scripts per operation
// under "operations":
//   {"operations": {"<operation>": {"status": "failed", "diagnostics": [{...}], "data": {...},
//                                    "noResult": true, "steps": [...], "snapshotId": "s-1"}}}
// "sleepMs" makes the editor run take that long before it answers (after it has recorded what it
// was asked). An inspection check answers "succeeded" with empty data unless scripted. A production job reads
// the plan file the request names (under `.telvo/bridge`, digest checked) and answers the scripted
// steps, or one "executed" step per planned job; it never runs anything from the project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json_value.hpp"

namespace fake_unity {

struct ProductionAnswer {
  std::string status = "succeeded";
  telvo::json::Array diagnostics;
  telvo::json::Value data;
  telvo::json::Object extra;  // further members of the result ("snapshotId")
  bool no_result = false;
};

// The scripted "sleepMs" of one of these six operations; 0 when none is scripted.
std::int64_t production_operation_sleep_ms(const std::string& operation, const telvo::json::Value& scenario);

// None when `operation` is not one of these six.
std::optional<ProductionAnswer> carry_out_production_operation(const std::string& operation,
                                                               const telvo::json::Value& request,
                                                               const telvo::json::Value& scenario,
                                                               const std::filesystem::path& project);

}  // namespace fake_unity
