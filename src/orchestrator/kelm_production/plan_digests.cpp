#include "orchestrator/kelm_production/plan_digests.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

// The documents the digests hash, one key per member in this order.
struct FitDigestEntry {
  std::string source_id;
  std::optional<std::string> fit_id;
  std::optional<std::string> name;
  std::string objects_sha256;
};
TELVO_JSON_DECLARE_RECORD(FitDigestEntry);

struct ProductionPlanDocument {
  std::string run_id;
  std::uint64_t revision = 0;
  ProductionEditor editor;
  std::filesystem::path project_root;
  std::vector<PreparedSource> sources;
  std::vector<PrefabCandidate> prefabs;
  std::string project_fingerprint;
  std::string unity_fingerprint;
  AssemblySelection selection;
  std::optional<std::string> recipe_id;
  std::map<std::string, std::string> recipe_source_hashes;
  std::map<std::string, std::string> package_pins;
  std::optional<RecipeAdjustments> recipe_adjustments;
  std::vector<RecipeMaterialResolution> recipe_materials;
  std::map<std::string, std::string> material_choices;
  std::map<std::string, std::string> recipe_material_sources;
  std::vector<RecipeDifference> recipe_differences;
  std::vector<FitDigestEntry> fits;
};
TELVO_JSON_DECLARE_RECORD(ProductionPlanDocument);

struct RestorePlanDocument {
  std::string operation;
  std::string target;
  std::string run_id;
  std::uint64_t revision = 0;
  ProductionEditor editor;
  std::filesystem::path project_root;
  std::optional<std::string> snapshot_id;
  std::optional<AssemblySelection> snapshot_selection;
  std::string current_fingerprint;
};
TELVO_JSON_DECLARE_RECORD(RestorePlanDocument);

TELVO_JSON_RECORD(FitDigestEntry, "FitDigestEntry", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::fit_id>("fitId"),
                  field<&R::name>("name"),
                  field<&R::objects_sha256>("objectsSha256"))

TELVO_JSON_RECORD(ProductionPlanDocument, "ProductionPlanDocument", refuse_unknown,
                  field<&R::run_id>("runId"),
                  field<&R::revision>("revision"),
                  field<&R::editor>("editor"),
                  field<&R::project_root>("projectRoot"),
                  field<&R::sources>("sources"),
                  field<&R::prefabs>("prefabs"),
                  field<&R::project_fingerprint>("projectFingerprint"),
                  field<&R::unity_fingerprint>("unityFingerprint"),
                  field<&R::selection>("selection"),
                  field<&R::recipe_id>("recipeId"),
                  field<&R::recipe_source_hashes>("recipeSourceHashes"),
                  field<&R::package_pins>("packagePins"),
                  field<&R::recipe_adjustments>("recipeAdjustments"),
                  field<&R::recipe_materials>("recipeMaterials"),
                  field<&R::material_choices>("materialChoices"),
                  field<&R::recipe_material_sources>("recipeMaterialSources"),
                  field<&R::recipe_differences>("recipeDifferences"),
                  field<&R::fits>("fits"))

TELVO_JSON_RECORD(RestorePlanDocument, "RestorePlanDocument", refuse_unknown,
                  field<&R::operation>("operation"),
                  field<&R::target>("target"),
                  field<&R::run_id>("runId"),
                  field<&R::revision>("revision"),
                  field<&R::editor>("editor"),
                  field<&R::project_root>("projectRoot"),
                  field<&R::snapshot_id>("snapshotId"),
                  field<&R::snapshot_selection>("snapshotSelection"),
                  field<&R::current_fingerprint>("currentFingerprint"))

template <typename T>
Result<json::Value, core::AppErrorV1> value_of(const T& value) {
  auto written = json::to_value(value);
  if (!written) return unexpected(build_kelm_store_failed_from_json_error(std::move(written).error()));
  return std::move(written).value();
}

std::string digest_text(const json::Value& document) {
  std::string bytes;
  bytes.reserve(json::compact_size_hint(document));
  json::write_json_value(document, bytes);
  return hex_lower(sha256_digest_bytes(bytes));
}

template <typename T>
Result<std::string, core::AppErrorV1> digest_of(const T& document) {
  TELVO_TRY(json::Value value, value_of(document));
  return digest_text(value);
}

Result<FitDigestEntry, core::AppErrorV1> fit_digest_entry(const AppliedFit& fit) {
  TELVO_TRY(std::string objects, digest_of(fit.objects));
  return FitDigestEntry{fit.source_id, fit.fit_id, fit.name, std::move(objects)};
}

}  // namespace

Result<std::string, core::AppErrorV1> compute_production_plan_digest(const ProductionRun& run,
                                                                     const AssemblySelection& selection,
                                                                     std::span<const AppliedFit> fits) {
  ProductionPlanDocument document{run.run_id,
                                  run.revision,
                                  run.editor,
                                  run.project_root,
                                  run.sources,
                                  run.prefabs,
                                  run.project_fingerprint,
                                  run.unity_fingerprint,
                                  selection,
                                  run.recipe_id,
                                  run.recipe_source_hashes,
                                  run.package_pins,
                                  run.recipe_adjustments,
                                  run.recipe_materials,
                                  run.material_choices,
                                  run.recipe_material_sources,
                                  run.recipe_differences,
                                  {}};
  document.fits.reserve(fits.size());
  for (const AppliedFit& fit : fits) {
    TELVO_TRY(FitDigestEntry entry, fit_digest_entry(fit));
    document.fits.push_back(std::move(entry));
  }
  return digest_of(document);
}

Result<std::string, core::AppErrorV1> compute_restore_plan_digest(const ProductionRun& run,
                                                                  std::string_view current_fingerprint,
                                                                  bool pre_patch) {
  return digest_of(RestorePlanDocument{"restore",
                                       pre_patch ? "pre_creator_patch" : "restore_point",
                                       run.run_id,
                                       run.revision,
                                       run.editor,
                                       run.project_root,
                                       pre_patch ? run.ft_pre_patch_snapshot : run.snapshot_id,
                                       pre_patch ? run.selection : run.snapshot_selection,
                                       std::string(current_fingerprint)});
}

}  // namespace telvo::orchestrator
