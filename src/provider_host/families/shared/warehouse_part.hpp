// The warehouse part: with a configured warehouse, the acquisition runtime (which runs its
// tasks), the library download service, the removal commands' context, the recipe selection
// drafts, VPM generation (with a material environment) and the dependency queries, which the
// acquisition families ("catalog.", "library.", "download.", "downloads.", "warehouse.",
// "dependencies.") and the recipe families share.
//
// Built on the start-up thread (add_warehouse_part, in the order of the family list): before the
// runtime opens, what a killed delivery or expansion left beside the items is recovered. The
// services carry their own locks.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "provider_host/routing/host_inputs.hpp"

namespace telvo::acquisition {
struct LibraryDownloadService;
struct LibraryMaintenanceLocks;
struct LibraryMaintenanceContext;
class RecipeDraftStore;
class VpmStager;
class VpmGenerationSubmitter;
class DependencyQueries;
}  // namespace telvo::acquisition

namespace telvo::provider_host {

// What a configured warehouse brings: its settings and the library services beside it. The
// acquisition runtime (HostRuntimes::acquisition) runs its tasks.
struct WarehouseFacilities {
  WarehouseSettings settings;
  std::shared_ptr<acquisition::LibraryDownloadService> library_downloads;
  // The removal commands' context; its locks are shared with the library download service (one
  // copy-writes lock) and hold the proof map.
  std::shared_ptr<acquisition::LibraryMaintenanceLocks> maintenance_locks;
  std::shared_ptr<acquisition::LibraryMaintenanceContext> maintenance;
  // The recipe selection drafts beside the warehouse; the removal checks read them.
  std::shared_ptr<acquisition::RecipeDraftStore> recipe_drafts;
  // VPM generation over the material environment, and the submitter of the generations that
  // imports start; none without a material environment.
  std::shared_ptr<acquisition::VpmStager> vpm_stager;
  std::shared_ptr<acquisition::VpmGenerationSubmitter> vpm_submitter;
  // The dependency queries over the library database ("dependencies.").
  std::shared_ptr<const acquisition::DependencyQueries> dependencies;
};

// The line of what a killed delivery or expansion left, recovered at start-up ("{...}" filled in,
// core/line_text.hpp).
inline constexpr std::string_view kInterruptedReplacements =
    "TELVO provider: interrupted warehouse replacements: {count} leftovers removed, {count} restored, {count} kept "
    "for inspection";

// The folder that holds the warehouse root (the root itself when it has no parent): the draft
// store and the Kelm production store live beside the warehouse.
std::filesystem::path acquisition_base_folder(std::filesystem::path warehouse_root);

}  // namespace telvo::provider_host
