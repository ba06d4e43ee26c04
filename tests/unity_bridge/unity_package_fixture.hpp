// Small `.unitypackage` files for the intake tests: GUID folders naming given asset paths.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "unity_bridge/fake_unity.hpp"

namespace telvo::unity_bridge::testing {

// A package whose GUID folders g0, g1, ... hold an asset and a pathname record naming each path.
inline void write_package_naming(const std::filesystem::path& path, const std::vector<std::string>& asset_paths) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i < asset_paths.size(); ++i) {
    const std::string guid = "g" + std::to_string(i);
    entries.emplace_back(guid + "/asset", "data-" + asset_paths[i]);
    entries.emplace_back(guid + "/pathname", asset_paths[i]);
  }
  write_unity_package(path, entries);
}

}  // namespace telvo::unity_bridge::testing
