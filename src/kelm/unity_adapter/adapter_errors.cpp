#include "kelm/unity_adapter/adapter_errors.hpp"

#include <string>

#include "bdl_store/bdl_error.hpp"
#include "formats/zip_archive.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::kelm {

core::AppErrorV1 kelm_error_from_io(orchestrator::KelmCode code, const core::IoError& error) {
  return orchestrator::build_kelm_production_error(code, error.to_string());
}

core::AppErrorV1 kelm_error_from_json(orchestrator::KelmCode code, const json::ReadError& error) {
  return orchestrator::build_kelm_production_error(code, error.to_string());
}

core::AppErrorV1 kelm_error_from_library(const bdl_store::BdlError& error) {
  return orchestrator::build_kelm_production_error(orchestrator::kelm_codes::library_failed, error.to_string());
}

core::AppErrorV1 kelm_error_from_archive(const formats::ZipError& error) {
  return orchestrator::build_kelm_production_error(orchestrator::kelm_codes::source_invalid, error.message);
}

core::AppErrorV1 repository_unverified_error(std::string_view name) {
  return orchestrator::build_kelm_production_error(
      orchestrator::kelm_codes::dependencies_unavailable, "The " + std::string(name) + " repository has no verified identity.");
}

core::AppErrorV1 project_open_error() {
  return orchestrator::build_kelm_production_error(orchestrator::kelm_codes::project_open, std::string(kProjectOpenMessage));
}

}  // namespace telvo::kelm
