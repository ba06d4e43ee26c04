// The warehouse's VPM staging step over the host's material environment. The editor-bridge
// staging chain that builds and publishes a package is not available on this host yet, so every
// generation ends with the bridge failure code; the task then fails with its own error and the
// entry keeps its originals. Any thread.
#pragma once

#include <memory>

#include "acquisition/warehouse_maintenance.hpp"
#include "unity_bridge/material_environment.hpp"

namespace telvo::provider_host {

class MaterialVpmStager final : public acquisition::VpmStager {
 public:
  explicit MaterialVpmStager(std::shared_ptr<const unity_bridge::MaterialEnvironment> environment)
      : environment_(std::move(environment)) {}

  Result<acquisition::StagedVpmPackage, acquisition::StagingFailure> stage_and_publish_vpm(
      const std::vector<acquisition::StagingSourceFile>& sources, const std::string& display_name,
      const std::filesystem::path& item_folder, const std::filesystem::path& staging_directory,
      const std::string& correlation_id) override;

 private:
  std::shared_ptr<const unity_bridge::MaterialEnvironment> environment_;
};

}  // namespace telvo::provider_host
