// Saved garment fits of Kelm production lines: the changes a line's work project reports, the
// identity that binds a fit to a garment on an avatar, saving one garment's changes as a fit
// (which also becomes that garment's baseline), renaming, deleting and listing fits, and the
// fits chosen for the next assembly (a recipe fit wins over a saved one).
//
// Answered on the request path without a lock of their own: the router refuses a save while
// Unity work of the line runs or waits.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/engine_seams.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/stored_fit_records.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxFitObjects = 2048;

struct ReportedFitChanges {
  std::vector<GarmentFitChanges> changes;
  std::vector<FitRef> available_fits;
};

struct GarmentIdentity {
  FitIdentity garment;
  FitIdentity avatar;
};

// The report file when it is the run's own and newer than its last inspection, else the run's
// copy; and the saved fits of the selected garments. Never fails.
ReportedFitChanges read_reported_fit_changes(const std::filesystem::path& store_root, const ProductionRun& run);
ReportedFitChanges read_reported_fit_changes(const std::filesystem::path& store_root, const ProductionRun& run,
                                             std::span<const StoredFit> stored);

std::optional<GarmentIdentity> find_garment_identity(const ProductionRun& run, const AssemblySelection& selection,
                                                     std::string_view source_id);

Result<StoredFit, core::AppErrorV1> save_fit(KelmProductionService& service, std::string_view run_id,
                                             std::string_view source_id, std::string_view name,
                                             std::string_view changes_digest);
Result<StoredFit, core::AppErrorV1> rename_saved_fit(const std::filesystem::path& store_root, const core::Clock& clock,
                                                     std::string_view fit_id, std::string_view name);
Result<void, core::AppErrorV1> delete_saved_fit(const std::filesystem::path& store_root, std::string_view fit_id);
std::vector<StoredFit> handle_list_fits(const std::filesystem::path& store_root);

std::vector<AppliedFit> load_applied_fits(const std::filesystem::path& store_root, const ProductionRun& run,
                                          const AssemblySelection& selection, std::span<const RecipeFit> recipe_fits);

// The engine's fit seam over the saved-fit store.
class SavedFitServices final : public KelmFitServices {
 public:
  std::vector<AppliedFit> load_applied_fits(KelmProductionService& service, const ProductionRun& run,
                                            const AssemblySelection& selection,
                                            std::span<const RecipeFit> recipe_fits) override;
};

}  // namespace telvo::orchestrator
