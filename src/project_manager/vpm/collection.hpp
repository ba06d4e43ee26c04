// The package collection of an environment: the official and curated repositories (unless the
// settings ignore them), the user repositories of the settings handed in, and the local packages
// of `userPackageFolders`; fetched anew or read from the repository cache.
//
// Fetching asks every remote repository at once (stored entity tags sent, 304 keeps the cached
// listing, a new listing replaces the cache document) and fails as a whole when one fetch fails,
// so that callers fall back to the cache as one. From the cache, missing or unreadable documents
// are skipped. Local repositories (an entry without URL) are read from their file, as a cache
// document or as a bare listing.
//
// Loading reads and writes files of the environment home only; the result is plain data.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/http/http_client.hpp"
#include "project_manager/vpm/manifest.hpp"
#include "project_manager/vpm/settings.hpp"
#include "project_manager/vpm/vpm_error.hpp"

namespace telvo::project_manager::vpm {

// Where the built-in repositories and the SDK index live; VRChat's published addresses unless
// configured otherwise.
struct VpmEndpoints {
  std::string official_url = "https://packages.vrchat.com/official?download";
  std::string curated_url = "https://packages.vrchat.com/curated?download";
};

inline constexpr std::string_view kOfficialCacheName = "vrc-official.json";
inline constexpr std::string_view kCuratedCacheName = "vrc-curated.json";

struct RepoSource {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> url;  // the listing's own url
  std::vector<PackageManifest> versions;
};

struct PackageCollection {
  std::vector<RepoSource> repos;
  std::vector<PackageManifest> local_packages;

  // Every repository version of `name`, repositories in collection order.
  std::vector<const PackageManifest*> versions_of(std::string_view name) const;
  // The last local package of that name, or nullptr.
  const PackageManifest* local_package(std::string_view name) const;
  // Newest version (repositories and local packages) that is not yanked, not a pre-release
  // unless allowed, and that the Unity check accepts; nullptr when none.
  const PackageManifest* newest(std::string_view name, bool prerelease,
                                const std::optional<UnityMajorMinor>& unity) const;
};

// The Unity check: the SDK packages' and the resolver's special rules, else "declared
// major.minor not above the project's". An unknown project version accepts everything.
bool is_unity_compatible(const PackageManifest& manifest, const std::optional<UnityMajorMinor>& unity);

// Newest of `versions` not yanked and not a pre-release unless allowed (no Unity check).
const PackageManifest* latest_in(const std::vector<const PackageManifest*>& versions, bool prerelease);

struct CollectionLoad {
  const VpmSettings* settings = nullptr;
  std::filesystem::path home;
  VpmEndpoints endpoints;
};

Result<PackageCollection, VpmError> load_collection_from_cache(const CollectionLoad& load);
Result<PackageCollection, VpmError> load_collection_fetching(const CollectionLoad& load,
                                                             platform::http::HttpClient& client,
                                                             const platform::http::HttpLimits& limits);

}  // namespace telvo::project_manager::vpm
