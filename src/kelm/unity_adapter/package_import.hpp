// The import of a line's chosen Unity packages into its work project. Every package is staged
// (one folder per asset GUID), its paths and identities are checked across all chosen packages
// together, known packages that the materials need are installed through the VPM environment,
// and the files are copied under Assets. The replacing form first removes what the earlier
// import brought and the new one does not. One prepared source per choice is the answer.
//
// Runs on the calling task's thread; stops at the first failure and undoes nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "kelm/known_packages/known_packages.hpp"
#include "kelm/unity_adapter/local_sources.hpp"
#include "kelm/unity_adapter/work_project.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::kelm {

// What the chosen packages bring, shared by all of them during one import.
struct AssetImportMaps {
  std::map<std::string, std::filesystem::path> targets;   // project-relative target -> staged file
  std::unordered_map<std::string, std::string> guids;     // asset GUID (as the folder spells it) -> path
  std::map<std::size_t, GuidSet> shader_use;              // known-package row -> shader GUIDs used
};

// The path rule is `is_supported_package_path` (receipt_previews.hpp).

// Admits one staged asset folder (named after its GUID) into the import.
Result<void, core::AppErrorV1> register_unity_asset(const std::filesystem::path& entry_folder, std::string asset_path,
                                                    AssetImportMaps& maps, std::vector<std::string>& asset_paths,
                                                    const KnownPackageTable& known);

struct PackageImportContext {
  MaterialLibrary& materials;
  const WorkProjectContext& work;  // the VPM environment and the known-package table
  std::function<Result<void, core::AppErrorV1>()> cancelled;
  std::function<void(json::Value)> progress;  // may be empty
};

// The first form (`previous` absent) or the replacing form.
Result<std::vector<orchestrator::PreparedSource>, core::AppErrorV1> import_sources_into_work_project(
    const orchestrator::ProductionRun& run, std::optional<std::span<const orchestrator::PreparedSource>> previous,
    const PackageImportContext& context);

}  // namespace telvo::kelm
