// Writing the editor package "com.dwex.telvo" (base table, then Kelm table) into a project, and
// whether a project's copy is outdated.
//
// Caller's thread; callers keep the Unity editor away (the project-open guard).
#pragma once

#include <filesystem>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace telvo::kelm {

// Writes every packaged file whose copy in the project differs; an equal copy is not touched
// (it keeps its modification time). Files outside the tables are left alone. The first failed
// folder or file ends the call with "project_failed" and the system's text; files written
// before it stay written.
Result<void, core::AppErrorV1> install_bridge_package(const std::filesystem::path& project_root);

// True when any file of the two tables differs in the project (stops at the first).
bool bridge_package_outdated(const std::filesystem::path& project_root);

}  // namespace telvo::kelm
