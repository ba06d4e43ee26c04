#include "provider_host/material_vpm_stager.hpp"

namespace telvo::provider_host {

Result<acquisition::StagedVpmPackage, acquisition::StagingFailure> MaterialVpmStager::stage_and_publish_vpm(
    const std::vector<acquisition::StagingSourceFile>&, const std::string&, const std::filesystem::path&,
    const std::filesystem::path&, const std::string&) {
  return unexpected(acquisition::StagingFailure{"telvo.material.bridge_failed", false});
}

}  // namespace telvo::provider_host
