// The warehouse's VPM staging step over the host's material environment: the item's originals
// are materialized by the editor in a throw-away staging project, packed there into a local VPM
// package, and the package's archive is built in the given staging directory, from where the
// generation copies it into the item folder. Blocking (runs the editor); any thread.
#pragma once

#include <memory>

#include "acquisition/warehouse/warehouse_maintenance.hpp"
#include "unity_bridge/material_environment.hpp"
#include "unity_bridge/material_failure.hpp"

namespace telvo::provider_host {

class MaterialVpmStager final : public acquisition::VpmStager {
 public:
  explicit MaterialVpmStager(std::shared_ptr<const unity_bridge::MaterialEnvironment> environment)
      : environment_(std::move(environment)) {}

  // The correlation id names the staging project and the bridge commands. The package identity
  // is the item folder's; failures carry the material code without its detail.
  Result<acquisition::StagedVpmPackage, acquisition::StagingFailure> stage_and_publish_vpm(
      const std::vector<acquisition::StagingSourceFile>& sources, const std::string& display_name,
      const std::filesystem::path& item_folder, const std::filesystem::path& staging_directory,
      const std::string& correlation_id) override;

 private:
  std::shared_ptr<const unity_bridge::MaterialEnvironment> environment_;
};

// The code of a material failure (its reason up to ": "), and whether it was a cancellation.
acquisition::StagingFailure staging_failure_of(const unity_bridge::MaterialFailure& failure);

}  // namespace telvo::provider_host
