#include "provider_host/families/kelm_production/kelm_run_view.hpp"

#include "orchestrator/kelm_production/production_run_codec.hpp"

namespace telvo::provider_host {

Result<json::Value, std::string> build_run_view(const orchestrator::ProductionRun& run) {
  auto written = orchestrator::serialize_production_run(run);
  if (!written) return unexpected(std::string("run serialization"));
  json::Value view = std::move(written).value();
  if (!view.is_object()) return unexpected(std::string("run object"));
  json::Object& object = view.as_object();

  if (json::Value* sources = object.find("sources"); sources != nullptr && sources->is_array()) {
    for (json::Value& source : sources->as_array()) {
      if (!source.is_object()) return unexpected(std::string("source object"));
      source.as_object().remove("assetPaths");
    }
  }
  for (const char* key : {"snapshotSources", "snapshotOptimizer", "appliedFits", "observedAt"}) object.remove(key);
  if (json::Value* revisions = object.find("revisions"); revisions != nullptr && revisions->is_array()) {
    for (json::Value& revision : revisions->as_array()) {
      if (!revision.is_object()) return unexpected(std::string("revision object"));
      revision.as_object().remove("state");
    }
  }
  return view;
}

}  // namespace telvo::provider_host
