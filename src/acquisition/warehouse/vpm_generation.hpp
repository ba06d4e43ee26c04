// The request to generate a VPM package for a warehouse item, and the submission interface
// through which imports start such a generation as a task of its own. The host implements the
// submitter with its task runtime; tests use a fake.
#pragma once

#include <filesystem>
#include <string>

#include "bdl_store/warehouse_values.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {

struct GenerateVpmRequest {
  std::string correlation_id;
  std::string warehouse_item_id;
  std::filesystem::path warehouse_root;
  std::string import_correlation_id;
  bdl_store::ArtifactMode default_mode = bdl_store::ArtifactMode::UseOriginalUnitypackage;
};

class VpmGenerationSubmitter {
 public:
  virtual ~VpmGenerationSubmitter() = default;
  virtual Result<void, core::AppErrorV1> submit_generate_vpm_task(GenerateVpmRequest request) = 0;
};

}  // namespace telvo::acquisition
