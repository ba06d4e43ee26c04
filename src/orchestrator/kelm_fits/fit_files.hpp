// The files of garment fits: saved fits in the store's "fits" folder (one "<fitId>.json" each),
// the work project's fit baseline and the editor's fit-changes report. All three are written
// whole, indented, to "<name>.pending" and renamed over the target, so a reader sees the old or
// the new document. Also the rules of fit ids and names, the tick-time comparison form and the
// digest that proves which reported changes a user reviewed.
//
// No lock: a save is refused while Unity work of the line runs, and the editor's own writes of
// the report replace the whole file too. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/stored_fit_records.hpp"

namespace telvo::orchestrator {

inline constexpr std::size_t kMaxSavedFits = 500;

// "fit-" and 1 to 72 ASCII letters, digits, "_" or "-".
bool is_valid_fit_id(std::string_view fit_id);
// <store>/fits/<fitId>.json, or none for an id without the id form.
std::optional<std::filesystem::path> stored_fit_path(const std::filesystem::path& store_root, std::string_view fit_id);

// "fit_invalid" for a fit id without the id form (nothing touched); "store_failed" otherwise, also
// for a "fits" folder that is a link (kelm_store_folder).
Result<void, core::AppErrorV1> write_stored_fit_file(const std::filesystem::path& store_root, const StoredFit& fit);
Result<void, core::AppErrorV1> write_fit_baseline_file(const std::filesystem::path& path, const FitBaseline& baseline);
Result<void, core::AppErrorV1> write_fit_changes_file(const std::filesystem::path& path, const FitChangesFile& changes);

// Every readable saved fit, identifiers in descending byte order (a longer id before its prefix).
// A missing or linked folder, an unreadable entry or an invalid file only shortens the list.
std::vector<StoredFit> list_stored_fits(const std::filesystem::path& store_root);

// 64 lower-case hex digits over {binding, missing, moved, runId, sourceId}; the given source id
// counts, not the one inside `changes`.
std::string compute_fit_changes_digest(std::string_view run_id, std::string_view source_id,
                                       const GarmentFitChanges& changes);

// 1 to 80 characters, no control character, not white space only.
bool is_valid_fit_name(std::string_view name);

// A "YYYY-MM-DDTHH:MM:SS[.f*]Z" text with its fraction padded to seven digits (a longer one kept),
// so that two results of one length compare in time order; none for any other form.
std::optional<std::string> normalize_tick_timestamp(std::string_view text);

}  // namespace telvo::orchestrator
