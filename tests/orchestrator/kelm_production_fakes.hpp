// A scripted run store and Unity adapter for the Kelm production checks.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_access.hpp"

namespace telvo::orchestrator::testing {

class FakeProductionAccess : public KelmProductionAccess {
 public:
  std::filesystem::path root;
  std::map<std::string, ProductionRun> runs;
  Result<std::string, core::AppErrorV1> fast = std::string("fast");
  Result<std::string, core::AppErrorV1> full = std::string("sha256:full");
  Result<ProductionEditor, core::AppErrorV1> editor = ProductionEditor{"/u", "2022"};
  int full_calls = 0;
  std::string selected_path;

  std::filesystem::path store_root() const override { return root; }
  Result<ProductionRun, core::AppErrorV1> load_production_run(std::string_view run_id) override {
    const auto it = runs.find(std::string(run_id));
    if (it == runs.end()) return unexpected(build_kelm_production_error("run_missing", "No such run."));
    return it->second;
  }
  Result<std::string, core::AppErrorV1> fingerprint_work_project(const std::filesystem::path&) override {
    return fast;
  }
  Result<std::string, core::AppErrorV1> fingerprint_work_project_full(const std::filesystem::path&) override {
    ++full_calls;
    return full;
  }
  Result<ProductionEditor, core::AppErrorV1> select_production_editor(std::string_view path) override {
    selected_path = std::string(path);
    return editor;
  }
};

}  // namespace telvo::orchestrator::testing
