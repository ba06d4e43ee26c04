// The store of production runs under the service's root "kelm-production": one indented JSON
// document per run in "runs/<runId>.json", the run's work project in "projects/<runId>", the
// Unity lane capacity in "settings.json". Runs are created, loaded (bound to their id and work
// project), listed (at most 30, newest id first) and saved through a flushed ".pending" file that
// replaces the document by a rename, so that neither a reader nor a power loss ever meets a
// half-written document.
//
// Run ids are 1 to 100 ASCII letters, digits and "-"; any other id is refused with "run_invalid"
// before a file is touched. A "runs" or "projects" folder that is a symbolic link (or a linked
// store root) is refused with "store_failed" (kelm_store_folder) before it is used. Every error
// is a Kelm production error; the adapter's pass unchanged.
//
// Threads: any thread; saves of one run replace its file in turn (the last rename wins). A save
// clears the usual-durations cache under its mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

// The largest run document the store reads.
inline constexpr std::uint64_t kMaxRunDocumentBytes = 64ull << 20;
inline constexpr std::size_t kMaxListedRuns = 30;

bool is_valid_run_id(std::string_view run_id);
Result<std::filesystem::path, core::AppErrorV1> production_run_path(const KelmProductionService& service,
                                                                    std::string_view run_id);
// <store>/projects/<runId>; the id must already be valid.
std::filesystem::path production_project_root(const KelmProductionService& service, std::string_view run_id);

Result<ProductionRun, core::AppErrorV1> load_production_run(const KelmProductionService& service,
                                                            std::string_view run_id);
Result<std::vector<ProductionRun>, core::AppErrorV1> list_production_runs(const KelmProductionService& service);
Result<void, core::AppErrorV1> save_production_run(KelmProductionService& service, const ProductionRun& run);
// Puts the line's work project (its files and folders) on the disk, so that a run record saved
// after it never names a phase that relies on project files a power loss could empty. A line
// without a project folder yet needs nothing.
Result<void, core::AppErrorV1> flush_work_project(const ProductionRun& run);
// Checks the choices, the listed sources and the editor, then saves the new run ("preparing").
Result<void, core::AppErrorV1> create_production_run(KelmProductionService& service, std::string_view run_id,
                                                     std::vector<SourceChoice> choices,
                                                     std::string_view editor_folder);

// "params_invalid" "Capacity must be 1, 2 or 3." outside 1..3, before any file is touched.
Result<void, core::AppErrorV1> store_lane_capacity(const std::filesystem::path& store_root, std::uint64_t capacity);
// 1 for a missing, unreadable or malformed file, or a capacity outside 1..3.
std::uint32_t read_stored_lane_capacity(const std::filesystem::path& store_root);

// The store's "share-images" folder, and the folder the store lies in (the store itself when it has
// no parent): pure path operations over the Kelm production store root.
std::filesystem::path share_images_dir(const std::filesystem::path& store_root);
std::filesystem::path parent_or_self_path(const std::filesystem::path& store_root);
Result<std::vector<ProductionSource>, core::AppErrorV1> list_production_sources(KelmProductionService& service);
// The source check of a line: every choice names a source the library still lists, else
// "source_missing" naming the first that does not.
Result<void, core::AppErrorV1> require_listed_sources(KelmProductionService& service,
                                                      std::span<const SourceChoice> choices);
std::vector<ProductionEditor> list_unity_editors(KelmProductionService& service);

// Writes `contents` to the flushed `pending` file and renames it over `target` (folder flushed);
// the I/O failure is "store_failed". Shared by the run documents and the other store files.
Result<void, core::AppErrorV1> replace_store_file(const std::filesystem::path& pending,
                                                  const std::filesystem::path& target, std::string_view contents);

}  // namespace telvo::orchestrator
