// What the shared Kelm production checks need of the run store and of the Unity adapter: loading
// a run, the store's folder, the work project's fingerprints and the editor at a path. The
// production engine and the adapter implement it.
//
// Implementations are called from the calling task's thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

class KelmProductionAccess {
 public:
  virtual ~KelmProductionAccess() = default;

  // The folder of the production store; runs live in its folder "runs", stills in "stills".
  virtual std::filesystem::path store_root() const = 0;
  virtual Result<ProductionRun, core::AppErrorV1> load_production_run(std::string_view run_id) = 0;
  // Fingerprint of the work project reusing the cache of file digests.
  virtual Result<std::string, core::AppErrorV1> fingerprint_work_project(const std::filesystem::path& root) = 0;
  // The same without the cache.
  virtual Result<std::string, core::AppErrorV1> fingerprint_work_project_full(const std::filesystem::path& root) = 0;
  // The accepted editor at `path`, with the version it reports.
  virtual Result<ProductionEditor, core::AppErrorV1> select_production_editor(std::string_view path) = 0;
};

}  // namespace telvo::orchestrator
