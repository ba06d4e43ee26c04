#include "orchestrator/kelm_production/plan_digests.hpp"

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

template <typename T>
Result<json::Value, core::AppErrorV1> value_of(const T& value) {
  auto written = json::to_value(value);
  if (!written) return unexpected(build_kelm_store_failed_from_json_error(std::move(written).error()));
  return std::move(written).value();
}

template <typename T>
Result<json::Value, core::AppErrorV1> value_or_null(const std::optional<T>& value) {
  // Built in place: moving a finished Value into a Result trips a false GCC 12 warning.
  if (!value) return Result<json::Value, core::AppErrorV1>(nullptr);
  return value_of(*value);
}

std::string digest_text(const json::Value& document) {
  std::string bytes;
  bytes.reserve(json::compact_size_hint(document));
  json::write_json_value(document, bytes);
  return hex_lower(sha256_digest_bytes(bytes));
}

}  // namespace

Result<json::Value, core::AppErrorV1> build_fit_digest_entry(const AppliedFit& fit) {
  TELVO_TRY(json::Value objects, value_of(fit.objects));
  json::Object entry;
  entry.reserve(4);
  entry.insert("sourceId", json::Value(fit.source_id));
  entry.insert("fitId", fit.fit_id ? json::Value(*fit.fit_id) : json::Value(nullptr));
  entry.insert("name", fit.name ? json::Value(*fit.name) : json::Value(nullptr));
  entry.insert("objectsSha256", json::Value(digest_text(objects)));
  return json::Value(std::move(entry));
}

Result<std::string, core::AppErrorV1> compute_production_plan_digest(const ProductionRun& run,
                                                                     const AssemblySelection& selection,
                                                                     std::span<const AppliedFit> fits) {
  json::Array fit_entries;
  fit_entries.reserve(fits.size());
  for (const AppliedFit& fit : fits) {
    TELVO_TRY(json::Value entry, build_fit_digest_entry(fit));
    fit_entries.push_back(std::move(entry));
  }
  json::Object document;
  document.reserve(18);
  document.insert("runId", json::Value(run.run_id));
  document.insert("revision", json::Value(run.revision));
  TELVO_TRY(json::Value editor, value_of(run.editor));
  document.insert("editor", std::move(editor));
  TELVO_TRY(json::Value project_root, value_of(run.project_root));
  document.insert("projectRoot", std::move(project_root));
  TELVO_TRY(json::Value sources, value_of(run.sources));
  document.insert("sources", std::move(sources));
  TELVO_TRY(json::Value prefabs, value_of(run.prefabs));
  document.insert("prefabs", std::move(prefabs));
  document.insert("projectFingerprint", json::Value(run.project_fingerprint));
  document.insert("unityFingerprint", json::Value(run.unity_fingerprint));
  TELVO_TRY(json::Value selected, value_of(selection));
  document.insert("selection", std::move(selected));
  document.insert("recipeId", run.recipe_id ? json::Value(*run.recipe_id) : json::Value(nullptr));
  TELVO_TRY(json::Value source_hashes, value_of(run.recipe_source_hashes));
  document.insert("recipeSourceHashes", std::move(source_hashes));
  TELVO_TRY(json::Value pins, value_of(run.package_pins));
  document.insert("packagePins", std::move(pins));
  TELVO_TRY(json::Value adjustments, value_or_null(run.recipe_adjustments));
  document.insert("recipeAdjustments", std::move(adjustments));
  TELVO_TRY(json::Value materials, value_of(run.recipe_materials));
  document.insert("recipeMaterials", std::move(materials));
  TELVO_TRY(json::Value choices, value_of(run.material_choices));
  document.insert("materialChoices", std::move(choices));
  TELVO_TRY(json::Value material_sources, value_of(run.recipe_material_sources));
  document.insert("recipeMaterialSources", std::move(material_sources));
  TELVO_TRY(json::Value differences, value_of(run.recipe_differences));
  document.insert("recipeDifferences", std::move(differences));
  document.insert("fits", json::Value(std::move(fit_entries)));
  return digest_text(json::Value(std::move(document)));
}

Result<std::string, core::AppErrorV1> compute_restore_plan_digest(const ProductionRun& run,
                                                                  std::string_view current_fingerprint,
                                                                  bool pre_patch) {
  json::Object document;
  document.reserve(9);
  document.insert("operation", json::Value("restore"));
  document.insert("target", json::Value(pre_patch ? "pre_creator_patch" : "restore_point"));
  document.insert("runId", json::Value(run.run_id));
  document.insert("revision", json::Value(run.revision));
  TELVO_TRY(json::Value editor, value_of(run.editor));
  document.insert("editor", std::move(editor));
  TELVO_TRY(json::Value project_root, value_of(run.project_root));
  document.insert("projectRoot", std::move(project_root));
  const auto& snapshot = pre_patch ? run.ft_pre_patch_snapshot : run.snapshot_id;
  document.insert("snapshotId", snapshot ? json::Value(*snapshot) : json::Value(nullptr));
  TELVO_TRY(json::Value selection, value_or_null(pre_patch ? run.selection : run.snapshot_selection));
  document.insert("snapshotSelection", std::move(selection));
  document.insert("currentFingerprint", json::Value(current_fingerprint));
  return digest_text(json::Value(std::move(document)));
}

}  // namespace telvo::orchestrator
