#include "orchestrator/kelm_production/production_run_codec.hpp"

#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::orchestrator {

Result<ProductionRun, json::ReadError> parse_production_run_json(std::string_view bytes) {
  return json::from_slice<ProductionRun>(bytes);
}

Result<json::Value, json::WriteError> serialize_production_run(const ProductionRun& run) { return json::to_value(run); }

Result<void, json::WriteError> write_production_run_document_into(const ProductionRun& run, std::string& out) {
  TELVO_TRY(json::Value value, serialize_production_run(run));
  out.clear();
  out.reserve(json::compact_size_hint(value) * 2);
  json::write_json_value_pretty(value, out);
  return {};
}

Result<std::string, json::WriteError> write_production_run_document(const ProductionRun& run) {
  std::string text;
  TELVO_TRY_VOID(write_production_run_document_into(run, text));
  return text;
}

Result<AssemblySelection, json::ReadError> deserialize_assembly_selection_from_value(json::Value value) {
  return json::from_value<AssemblySelection>(std::move(value));
}

}  // namespace telvo::orchestrator
