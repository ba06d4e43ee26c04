// The error forms the Kelm adapter shares: every failure is a Kelm production error
// (`build_kelm_production_error`) whose detail is the failure's display text.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/io_error.hpp"
#include "core/json_error.hpp"
#include "orchestrator/kelm_production/kelm_error_codes.hpp"

namespace telvo::bdl_store {
struct BdlError;
}
namespace telvo::formats {
struct ZipError;
}

namespace telvo::kelm {

inline constexpr std::string_view kProjectOpenMessage =
    "Close this project's Unity Editor, then reinspect before production.";

core::AppErrorV1 kelm_error_from_io(orchestrator::KelmCode code, const core::IoError& error);
core::AppErrorV1 kelm_error_from_json(orchestrator::KelmCode code, const json::ReadError& error);
// "library_failed" with the library error's text.
core::AppErrorV1 kelm_error_from_library(const bdl_store::BdlError& error);
// "source_invalid" with the archive error's text.
core::AppErrorV1 kelm_error_from_archive(const formats::ZipError& error);
// "dependencies_unavailable": "The {name} repository has no verified identity."
core::AppErrorV1 repository_unverified_error(std::string_view name);
// "project_open" with the guard's message.
core::AppErrorV1 project_open_error();

}  // namespace telvo::kelm
