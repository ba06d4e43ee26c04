// Writes a .unitypackage (a gzip-compressed tar) of the given (entry name, content) pairs.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace telvo::testing {

void write_unity_package(const std::filesystem::path& path,
                         const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace telvo::testing
