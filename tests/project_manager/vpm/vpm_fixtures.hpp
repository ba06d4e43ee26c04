// Small builders for VPM library tests: manifests, listings, projects and package archives.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::project_manager::vpm::testing {

struct PkgSpec {
  std::string name;
  std::string version;
  std::vector<std::pair<std::string, std::string>> deps;
  std::string extra_json;  // extra members, e.g. R"("yanked": true)"
};

// The manifest object text of one version.
std::string manifest_json(const PkgSpec& spec);
// A listing {id, name, url, packages} holding the given versions.
std::string listing_json(const std::string& id, const std::string& url, const std::vector<PkgSpec>& versions);

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

// Entries: name -> content; a name ending in '/' is a folder. `link_name` adds a symbolic link
// entry pointing at `link_target`.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
               const std::string& link_name = "", const std::string& link_target = "");

// A project with ProjectVersion.txt, a vpm-manifest (dependencies, locked) and installed folders.
void make_project(const std::filesystem::path& root, const std::string& unity,
                  const std::vector<std::pair<std::string, std::string>>& declared,
                  const std::vector<PkgSpec>& locked_and_installed);

}  // namespace telvo::project_manager::vpm::testing
