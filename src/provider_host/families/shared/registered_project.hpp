// Whether a project is one of the registered projects that the "project." and "packages."
// families act on: a path in the environment managers' settings, read afresh for every call.
//
// Any thread; reads the settings files.
#pragma once

#include <string>

#include "provider_host/families/shared/project_part.hpp"

namespace telvo::provider_host {

// Whether the environment managers' settings register `project_path` (byte-for-byte match).
bool is_registered_project(const ProjectService& service, const std::string& project_path);

}  // namespace telvo::provider_host
