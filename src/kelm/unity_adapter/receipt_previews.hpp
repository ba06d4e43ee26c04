// Checks of the parts of a Kelm receipt's data object that need more than a bound: the preview
// images (files of this very command inside the project's preview folder; missing or unusable
// ones are left out and counted), the observed selection (placeholders normalised) and the
// materials whose shader is missing (turned into package-guide advice). The first two change the
// data object in place before it becomes the run's evidence.
//
// Caller's thread; no state.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "kelm/known_packages/known_packages.hpp"
#include "orchestrator/diagnostic.hpp"

namespace telvo::kelm {

// A project asset path the import and the receipts accept: "Assets/" and more, none of
// " * : < > ? \ |, no control character, no empty, ".", ".." component or one ending in "." or " ".
bool is_supported_package_path(std::string_view path);

// Prunes `data.previews` and the candidates' `preview` members; the number left out.
Result<std::size_t, core::AppErrorV1> check_receipt_previews(json::Value& data,
                                                             const std::filesystem::path& project_root,
                                                             std::string_view command_id);

// Placeholder selection -> null, placeholder fits removed, then read as an AssemblySelection.
Result<void, core::AppErrorV1> check_observed_selection(json::Value& data);

// Appends the package-guide advice for `data.missingShaderMaterials`; never fails.
void collect_missing_shader_diagnostics(std::vector<orchestrator::Diagnostic>& diagnostics,
                                        const std::filesystem::path& project_root, const json::Value& data,
                                        const InstalledVersions& installed,
                                        const KnownPackageTable& table = built_in_known_packages());

}  // namespace telvo::kelm
