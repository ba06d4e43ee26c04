#include "provider_host/families/shared/material_vpm_stager.hpp"

#include "core/utf16.hpp"
#include "unity_bridge/editor_package.hpp"
#include "unity_bridge/material_imports.hpp"

namespace telvo::provider_host {

acquisition::StagingFailure staging_failure_of(const unity_bridge::MaterialFailure& failure) {
  const auto colon = failure.reason.find(": ");
  return {failure.reason.substr(0, colon), failure.outcome == unity_bridge::MaterialFailureOutcome::cancelled};
}

Result<acquisition::StagedVpmPackage, acquisition::StagingFailure> MaterialVpmStager::stage_and_publish_vpm(
    const std::vector<acquisition::StagingSourceFile>& sources, const std::string& display_name,
    const std::filesystem::path& item_folder, const std::filesystem::path& staging_directory,
    const std::string& correlation_id) {
  std::vector<unity_bridge::WarehouseArchive> archives;
  archives.reserve(sources.size());
  for (const auto& source : sources) archives.push_back({core::path_from_utf8(source.path), source.expected_sha256});
  // The warehouse's generation offers no way to cancel once it has started.
  const auto cancel = unity_bridge::new_cancel_flag();
  auto made = unity_bridge::import_into_project(*environment_, archives, display_name, item_folder, staging_directory,
                                                correlation_id, cancel, unity_bridge::bridge_package_base_files());
  if (!made) return unexpected(staging_failure_of(made.error()));
  return acquisition::StagedVpmPackage{made->package_id, made->artifact.zip_path, made->artifact.archive_sha256};
}

}  // namespace telvo::provider_host
