// Preview images of a run: the form of a preview path (.telvo/previews/<folder>/<file>.png), the
// checks a preview file passes before it is read or copied, reading a preview (falling back to
// its still), and the stills folder of a run in the production store, which keeps copies of the
// run's previews after the work project is gone.
//
// A preview is opened once without following links and confirmed by its descriptor to be the
// file that was checked, so a file swapped or grown in between is never read whole.
//
// Any thread; the stills of a run are written only by the task that owns the run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_access.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

inline constexpr std::uint64_t kMaxPreviewBytes = 655360;

bool is_valid_preview_path(std::string_view path);
// The resolved absolute path of the preview file inside the resolved work project.
Result<std::filesystem::path, core::AppErrorV1> validate_preview_image(const std::filesystem::path& project_root,
                                                                       std::string_view preview_path);
// The `path` texts of the facts' previews, then every candidate's preview.
std::vector<std::string> get_facts_previews(const ProductionRun& run);
// The facts' previews alone: the previews kept as stills.
std::vector<std::string> get_still_previews(const ProductionRun& run);
// The PNG bytes of a preview the run reports, or of its still when the preview is unusable.
Result<std::string, core::AppErrorV1> read_production_preview(KelmProductionAccess& access,
                                                              std::string_view run_id,
                                                              std::string_view preview_path);
// <store>/stills/<runId>/<preview path with "/" as "_">; touches no file.
std::filesystem::path make_still_image_path(const std::filesystem::path& store_root, std::string_view run_id,
                                            std::string_view preview_path);
// Copies the run's previews that have no still yet and removes every other file of its stills
// folder. Never fails; a preview that cannot be copied has no still, and a stills folder that is
// a link (or lies under one) is left alone.
void store_run_stills(const std::filesystem::path& store_root, const ProductionRun& run);

}  // namespace telvo::orchestrator
