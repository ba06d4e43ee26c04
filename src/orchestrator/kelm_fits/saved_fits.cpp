#include "orchestrator/kelm_fits/saved_fits.hpp"

#include <algorithm>

#include "core/fs.hpp"
#include "core/json_record.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_fits/fit_files.hpp"
#include "orchestrator/kelm_fits/fit_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/switch_groups.hpp"

namespace telvo::orchestrator {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxFitDocumentBytes = 64ULL << 20;
constexpr std::string_view kFitNameMessage = "A fit name is a single line of 1-80 characters.";
constexpr std::string_view kFitNotFoundMessage = "There is no saved fit with this ID.";

fs::path fit_changes_path(const ProductionRun& run) { return run.project_root / ".telvo" / "bridge" / "kelm-fit-changes.json"; }
fs::path fit_baseline_path(const ProductionRun& run) { return run.project_root / ".telvo" / "kelm-fit-baseline.json"; }

core::AppErrorV1 fit_error(KelmCode code, std::string_view message) {
  return build_kelm_production_error(code, std::string(message));
}

std::optional<FitChangesFile> read_fit_changes_file(const fs::path& path) {
  auto bytes = core::read_file(path, kMaxFitDocumentBytes);
  if (!bytes) return std::nullopt;
  auto changes = deserialize_fit_changes_file(*bytes);
  if (!changes) return std::nullopt;
  return std::move(*changes);
}

std::string_view without_sha256_prefix(std::string_view sha256) {
  constexpr std::string_view kPrefix = "sha256:";
  if (sha256.starts_with(kPrefix)) sha256.remove_prefix(kPrefix.size());
  return sha256;
}

const PreparedSource* find_source(const ProductionRun& run, std::string_view source_id) {
  for (const PreparedSource& source : run.sources) {
    if (source.source_id == source_id) return &source;
  }
  return nullptr;
}

const StoredFit* find_in(std::span<const StoredFit> stored, const GarmentIdentity& identity) {
  return find_matching_entry(stored, identity.garment, identity.avatar);
}

// Whether the editor's report replaces the run's copy of the changes.
bool report_is_current(const FitChangesFile& report, const ProductionRun& run) {
  if (report.run_id != run.run_id) return false;
  const auto written = normalize_tick_timestamp(report.written_at);
  if (!written) return false;
  if (!run.observed_at) return true;
  const auto observed = normalize_tick_timestamp(*run.observed_at);
  return observed && *written > *observed;
}

}  // namespace

std::optional<GarmentIdentity> find_garment_identity(const ProductionRun& run, const AssemblySelection& selection,
                                                     std::string_view source_id) {
  const OutfitSelection* outfit = nullptr;
  for (const OutfitSelection& candidate : selection.outfits) {
    if (candidate.source_id == source_id) {
      outfit = &candidate;
      break;
    }
  }
  const PreparedSource* garment_source = find_source(run, source_id);
  const PrefabCandidate* avatar_prefab = nullptr;
  for (const PrefabCandidate& prefab : run.prefabs) {
    if (prefab.path == selection.avatar_prefab && prefab.is_avatar) {
      avatar_prefab = &prefab;
      break;
    }
  }
  if (outfit == nullptr || garment_source == nullptr || avatar_prefab == nullptr) return std::nullopt;
  const PreparedSource* avatar_source = find_source(run, avatar_prefab->source_id);
  if (avatar_source == nullptr) return std::nullopt;
  return GarmentIdentity{
      FitIdentity{std::string(without_sha256_prefix(garment_source->sha256)), outfit->prefab_path,
                  garment_source->item_name},
      FitIdentity{std::string(without_sha256_prefix(avatar_source->sha256)), selection.avatar_prefab,
                  avatar_source->item_name},
  };
}

ReportedFitChanges read_reported_fit_changes(const fs::path& store_root, const ProductionRun& run) {
  if (!run.selection) return read_reported_fit_changes(store_root, run, {});
  const std::vector<StoredFit> stored = list_stored_fits(store_root);
  return read_reported_fit_changes(store_root, run, stored);
}

ReportedFitChanges read_reported_fit_changes(const fs::path&, const ProductionRun& run,
                                             std::span<const StoredFit> stored) {
  ReportedFitChanges reported;
  auto report = read_fit_changes_file(fit_changes_path(run));
  if (report && report_is_current(*report, run)) {
    reported.changes = std::move(report->fit_changes);
  } else {
    reported.changes = run.fit_changes;
  }
  if (!run.selection) return reported;
  for (const OutfitSelection& outfit : run.selection->outfits) {
    auto identity = find_garment_identity(run, *run.selection, outfit.source_id);
    if (!identity) continue;
    if (const StoredFit* fit = find_in(stored, *identity)) {
      reported.available_fits.push_back(FitRef{outfit.source_id, fit->fit_id, fit->name});
    }
  }
  return reported;
}

Result<StoredFit, core::AppErrorV1> save_fit(KelmProductionService& service, std::string_view run_id,
                                             std::string_view source_id, std::string_view name,
                                             std::string_view changes_digest) {
  // Steps up to the choice of the fit only read: a failure among them changes nothing.
  if (!is_valid_fit_name(name)) return unexpected(fit_error(kelm_codes::fit_invalid, kFitNameMessage));
  TELVO_TRY(ProductionRun run, load_production_run(service, run_id));
  const fs::path& store_root = service.root();
  // Only the reported changes are needed here, not the fits available to the outfits.
  ReportedFitChanges reported = read_reported_fit_changes(store_root, run, {});
  const GarmentFitChanges* changes = find_fit_item_by_name(reported.changes, source_id);
  if (changes == nullptr) {
    return unexpected(fit_error(kelm_codes::fit_changes_missing,
                                "This garment reports no adjustments to save. Check the line again."));
  }
  if (compute_fit_changes_digest(run.run_id, source_id, *changes) != changes_digest) {
    return unexpected(fit_error(kelm_codes::plan_drift, "The reported adjustments changed. Review them again."));
  }
  const bool selected =
      run.selection && std::any_of(run.selection->outfits.begin(), run.selection->outfits.end(),
                                   [&](const OutfitSelection& outfit) { return outfit.source_id == source_id; });
  if (!selected) {
    return unexpected(
        fit_error(kelm_codes::fit_changes_missing, "This garment is not part of the line's current selection."));
  }
  auto identity = find_garment_identity(run, *run.selection, source_id);
  if (!identity) {
    return unexpected(fit_error(kelm_codes::fit_changes_missing,
                                "This garment's identity is not fully observed. Reinspect the line."));
  }

  const fs::path baseline_path = fit_baseline_path(run);
  std::optional<FitBaseline> baseline;
  if (auto bytes = core::read_file(baseline_path, kMaxFitDocumentBytes)) {
    if (auto read = deserialize_fit_baseline(*bytes)) baseline = std::move(*read);
  }
  if (!baseline) {
    return unexpected(fit_error(kelm_codes::fit_baseline_missing,
                                "The assembly baseline is missing. Assemble the line again, then save the fit."));
  }
  BaselineGarment* baseline_garment = nullptr;
  for (BaselineGarment& garment : baseline->garments) {
    if (garment.source_id == source_id) {
      baseline_garment = &garment;
      break;
    }
  }
  if (baseline_garment == nullptr) {
    return unexpected(
        fit_error(kelm_codes::fit_baseline_missing,
                  "The assembly baseline does not cover this garment. Assemble the line again, then save the fit."));
  }

  std::vector<FitObject> objects = collect_fit_change_entries(baseline_garment->objects, *changes);
  if (objects.size() > kMaxFitObjects) {
    return unexpected(fit_error(kelm_codes::fit_too_large, "A fit carries at most 2048 objects."));
  }

  StoredFit fit;
  const std::string now = core::format_timestamp(service.clock().now());
  if (std::optional<StoredFit> existing = find_stored_fit_for(store_root, identity->garment, identity->avatar)) {
    fit = std::move(*existing);
    fit.name = std::string(name);
    fit.updated_at = now;
    fit.objects = std::move(objects);
  } else {
    if (count_saved_fits(store_root) >= kMaxSavedFits) {
      return unexpected(
          fit_error(kelm_codes::fit_limit, "At most 500 fits are kept. Delete one before saving another."));
    }
    fit = StoredFit{"0.1", new_fit_id(store_root, service.clock()), std::string(name), now, now, identity->garment,
                    identity->avatar, std::move(objects)};
  }

  TELVO_TRY_VOID(write_stored_fit_file(store_root, fit));
  baseline_garment->objects = fit.objects;
  TELVO_TRY_VOID(write_fit_baseline_file(baseline_path, *baseline));
  std::erase_if(run.fit_changes, [&](const GarmentFitChanges& garment) { return garment.source_id == source_id; });

  // Read again: the editor may have written the report since the first read.
  const fs::path changes_path = fit_changes_path(run);
  if (auto report = read_fit_changes_file(changes_path)) {
    std::erase_if(report->fit_changes,
                  [&](const GarmentFitChanges& garment) { return garment.source_id == source_id; });
    if (!report->fit_changes.empty()) {
      TELVO_TRY_VOID(write_fit_changes_file(changes_path, *report));
    } else if (auto removed = core::remove_file_if_exists(changes_path); !removed) {
      return unexpected(build_kelm_store_failed_from_io_error(std::move(removed).error()));
    }
  }
  TELVO_TRY_VOID(save_production_run(service, run));
  return fit;
}

Result<StoredFit, core::AppErrorV1> rename_saved_fit(const fs::path& store_root, const core::Clock& clock,
                                                     std::string_view fit_id, std::string_view name) {
  if (!is_valid_fit_name(name)) return unexpected(fit_error(kelm_codes::fit_invalid, kFitNameMessage));
  auto fit = read_stored_fit(store_root, fit_id);
  if (!fit) return unexpected(fit_error(kelm_codes::fit_not_found, kFitNotFoundMessage));
  fit->name = std::string(name);
  fit->updated_at = core::format_timestamp(clock.now());
  TELVO_TRY_VOID(write_stored_fit_file(store_root, *fit));
  return std::move(*fit);
}

Result<void, core::AppErrorV1> delete_saved_fit(const fs::path& store_root, std::string_view fit_id) {
  TELVO_TRY(FitDeleteOutcome outcome, delete_stored_fit(store_root, fit_id));
  if (outcome == FitDeleteOutcome::not_found)
    return unexpected(fit_error(kelm_codes::fit_not_found, kFitNotFoundMessage));
  return {};
}

std::vector<StoredFit> handle_list_fits(const fs::path& store_root) { return list_stored_fits(store_root); }

std::vector<AppliedFit> load_applied_fits(const fs::path& store_root, const ProductionRun& run,
                                          const AssemblySelection& selection, std::span<const RecipeFit> recipe_fits) {
  std::vector<AppliedFit> applied;
  std::optional<std::vector<StoredFit>> stored;  // read once, when a saved fit is first wanted
  for (const OutfitSelection& outfit : selection.outfits) {
    std::optional<std::string> material_id;
    for (const auto& [material, source] : run.recipe_material_sources) {
      if (source == outfit.source_id) {
        material_id = material;
        break;
      }
    }
    if (!material_id) {
      if (const PreparedSource* source = find_source(run, outfit.source_id)) {
        material_id = "m-" + std::string(without_sha256_prefix(source->sha256));
      }
    }
    if (material_id) {
      auto recipe_fit = std::find_if(recipe_fits.begin(), recipe_fits.end(),
                                     [&](const RecipeFit& fit) { return fit.material_id == *material_id; });
      if (recipe_fit != recipe_fits.end()) {
        applied.push_back(AppliedFit{outfit.source_id, std::nullopt, std::nullopt, recipe_fit->objects});
        continue;
      }
    }
    auto identity = find_garment_identity(run, selection, outfit.source_id);
    if (!identity) continue;
    if (!stored) stored = list_stored_fits(store_root);
    if (const StoredFit* fit = find_in(*stored, *identity)) {
      applied.push_back(AppliedFit{outfit.source_id, fit->fit_id, fit->name, fit->objects});
    }
  }
  return applied;
}

std::vector<AppliedFit> SavedFitServices::load_applied_fits(KelmProductionService& service, const ProductionRun& run,
                                                            const AssemblySelection& selection,
                                                            std::span<const RecipeFit> recipe_fits) {
  return orchestrator::load_applied_fits(service.root(), run, selection, recipe_fits);
}

}  // namespace telvo::orchestrator
