// The VPM settings of an environment home (`settings.json`).
//
// Loading keeps the whole document: members the library does not know, and unknown members of
// each user repository entry, are written back in place on save. A missing file loads as the
// defaults (a fresh environment has none). Saving writes through a temporary file and a rename,
// after copying the previous file to `settings.json.bak`.
//
// Callers that change the settings of one home from several threads serialise through
// `settings_mutex(home)`.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "project_manager/vpm/vpm_error.hpp"

namespace telvo::project_manager::vpm {

inline constexpr std::string_view kSettingsFileName = "settings.json";

struct UserRepo {
  std::string local_path;
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::string> url;
  std::vector<std::pair<std::string, std::string>> headers;
  json::Object raw;  // the entry as read; known members are rewritten on save
};

struct VpmSettings {
  std::vector<UserRepo> user_repos;
  std::vector<std::string> user_package_folders;
  bool ignore_official_repository = false;
  bool ignore_curated_repository = false;
  bool show_prerelease_packages = false;
  json::Object document;  // the whole file as read
};

Result<VpmSettings, VpmError> load_settings(const std::filesystem::path& home);
Result<void, VpmError> save_settings(const std::filesystem::path& home, const VpmSettings& settings);

// One mutex per environment home (by its lexically normal path), for in-process writers.
std::mutex& settings_mutex(const std::filesystem::path& home);

// Two paths name the same place when their components are equal one by one (case significant).
bool paths_equal_by_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace telvo::project_manager::vpm
