// The production run document and the records read from parsed values: the run document's
// reader (the file's bytes, read in one pass, only `result` kept as a JSON value), its indented
// writer and value-tree writer, and the reader of a selection held in a run's facts.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"

namespace telvo::orchestrator {

Result<ProductionRun, json::ReadError> parse_production_run_json(std::string_view bytes);
// The run as a JSON object value: the keys, key order and omissions of the run file.
Result<json::Value, json::WriteError> serialize_production_run(const ProductionRun& run);
// The complete indented text of the run file.
Result<std::string, json::WriteError> write_production_run_document(const ProductionRun& run);
// The same into `out`, which is cleared first (its capacity is kept for the next run).
Result<void, json::WriteError> write_production_run_document_into(const ProductionRun& run, std::string& out);

// Consumes the value it reads.
Result<AssemblySelection, json::ReadError> deserialize_assembly_selection_from_value(json::Value value);

}  // namespace telvo::orchestrator
