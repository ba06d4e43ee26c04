// Package manifests (`package.json` of a VPM package, also each version entry of a listing).
//
// The members the library reads: name, version (strict SemVer), displayName, description, unity
// ("major.minor"), vpmDependencies {name: range}, url and zipSHA256 of the package archive,
// legacyFolders / legacyFiles {path: guid}, legacyPackages [name], yanked (true or a non-empty
// text). Only these members are kept.
//
// Plain data; pure functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "project_manager/vpm/semver.hpp"
#include "project_manager/vpm/vpm_error.hpp"

namespace telvo::project_manager::vpm {

// The "major.minor" of a Unity version, as package manifests and projects state compatibility.
struct UnityMajorMinor {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  friend auto operator<=>(const UnityMajorMinor&, const UnityMajorMinor&) = default;
};

struct PackageManifest {
  std::string name;
  Version version;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<UnityMajorMinor> unity;
  std::vector<std::pair<std::string, std::string>> vpm_dependencies;  // name, range text
  std::optional<std::string> zip_url;
  std::optional<std::string> zip_sha256;
  std::vector<std::string> legacy_folders;
  std::vector<std::string> legacy_files;
  std::vector<std::string> legacy_packages;
  bool yanked = false;
  std::optional<std::filesystem::path> local_folder;  // set for local packages
};

// "2022.3" -> {2022, 3}; anything else -> nullopt.
std::optional<UnityMajorMinor> parse_unity_major_minor(std::string_view text);

Result<PackageManifest, VpmError> parse_package_manifest(const json::Value& value);

// `package.json` at `path`: nullopt when the file does not exist or holds only spaces and NUL
// bytes; an error when it cannot be read or is not a package manifest. Read as its authors'
// tools write it (json::parse_published_json: a leading byte-order mark is taken).
Result<std::optional<PackageManifest>, VpmError> read_package_manifest(const std::filesystem::path& path);
// The same for the bytes of such a file read from elsewhere (a package archive); `where` names it
// in the error.
Result<std::optional<PackageManifest>, VpmError> package_manifest_of_file(std::string_view bytes,
                                                                         const std::string& where);
// The size above which a `package.json` is not read.
inline constexpr std::uint64_t kMaxPackageManifestBytes = 16ull << 20;

}  // namespace telvo::project_manager::vpm
