// Read-only listings: the package catalog of one package for a project, the repository catalog
// with placeholder rows, and the installed packages with their newest offered versions.
#include <algorithm>

#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/listing.hpp"
#include "project_manager/vpm/repo_state.hpp"
#include "project_manager/vpm/unity_project.hpp"
#include "project_manager/vpm/vpm_errors.hpp"

namespace telvo::project_manager {
namespace {

using core::AppErrorV1;

namespace fs = std::filesystem;

struct CatalogCollection {
  vpm::VpmSettings settings;
  FilteredSettings filtered;
  vpm::PackageCollection collection;
  bool cache_sourced = false;
};

// Settings, the state filter, then the collection: fetched (falling back to the cache) unless
// offline. `limits` is the catalog's or the shared client's.
Result<CatalogCollection, AppErrorV1> load_catalog_collection(const InProcessPackageBackend& b,
                                                              const platform::http::HttpLimits& limits) {
  auto settings = vpm::load_settings(b.fields().home);
  if (!settings) return unexpected(build_vpm_backend_unavailable_error("loading VPM settings", settings.error().display()));
  auto filtered = without_disabled_repos(b.fields().home, *settings);
  if (!filtered) return unexpected(repo_state_unavailable_error(filtered.error()));
  CatalogCollection out{std::move(*settings), std::move(*filtered), {}, false};
  const auto load = b.collection_load(out.filtered.settings);
  if (!b.fields().offline) {
    if (auto fetched = vpm::load_collection_fetching(load, *b.fields().client, limits)) {
      out.collection = std::move(*fetched);
      return out;
    }
  }
  auto cached = vpm::load_collection_from_cache(load);
  if (!cached) return unexpected(build_vpm_backend_unavailable_error("loading package cache", cached.error().display()));
  out.collection = std::move(*cached);
  out.cache_sourced = true;
  return out;
}

std::vector<std::string> sorted_dependency_names(const vpm::PackageManifest& m) {
  std::vector<std::string> names;
  for (const auto& [n, r] : m.vpm_dependencies) names.push_back(n);
  std::sort(names.begin(), names.end());
  return names;
}

bool is_repo_cache_parseable(const std::string& path) {
  auto bytes = core::read_file(core::path_from_utf8(path), vpm::kMaxListingBytes);
  return bytes && vpm::parse_cache_document(*bytes).has_value();
}

}  // namespace

Result<PackageCatalogV02, AppErrorV1> InProcessPackageBackend::read_package_catalog_v2(
    const ProjectRef& project, const std::string& package_id) const {
  TELVO_TRY(auto loaded, load_catalog_collection(*this, fields().catalog_limits));
  PackageCatalogV02 out;
  out.project_path = project.text;
  out.package_id = package_id;
  auto proj = vpm::load_project(project.path);
  if (!proj) return unexpected(build_vpm_project_load_error("loading project", proj.error().display()));
  const vpm::PackageManifest* installed = proj->installed_package(package_id);
  auto versions = loaded.collection.versions_of(package_id);
  const vpm::PackageManifest* local = loaded.collection.local_package(package_id);
  if (versions.empty() && local == nullptr)
    return unexpected(core::app_error_with_param(vpm_error(kVpmNoMatchingPackage, core::ErrorCategory::dependency,
                                                           "errors.vpm.noMatchingPackage", "corr-vpm-catalog"),
                                                 "package", package_id));
  std::stable_sort(versions.begin(), versions.end(), [](const auto* a, const auto* b) {
    return vpm::version_less(a->version, b->version);
  });
  for (const auto* v : versions)
    out.versions.push_back(CatalogVersionV01{v->version.to_string(), v->yanked, vpm::is_unity_compatible(*v, proj->unity)});
  if (installed != nullptr) {
    const auto* newest =
        loaded.collection.newest(package_id, loaded.settings.show_prerelease_packages, proj->unity);
    out.update_available = newest != nullptr && vpm::compare_versions(newest->version, installed->version) > 0;
  }
  out.display_name = !versions.empty() ? versions.back()->display_name : local->display_name;
  out.source = versions.empty() ? "local" : "repo";
  out.installed = installed != nullptr;
  out.cache_sourced = loaded.cache_sourced;
  return out;
}

Result<PackageCatalogV01, AppErrorV1> InProcessPackageBackend::read_package_catalog(const ProjectRef& project,
                                                                                    const std::string& package_id) const {
  TELVO_TRY(auto v2, read_package_catalog_v2(project, package_id));
  return PackageCatalogV01{std::move(v2.project_path), std::move(v2.package_id), std::move(v2.display_name),
                           std::move(v2.source), v2.installed, v2.update_available, std::move(v2.versions)};
}

Result<RepoCatalogV01, AppErrorV1> InProcessPackageBackend::read_repo_catalog(
    const std::optional<std::string>& repo_id, const std::vector<std::string>& package_ids) const {
  TELVO_TRY(auto loaded, load_catalog_collection(*this, fields().catalog_limits));
  const bool prerelease = loaded.settings.show_prerelease_packages;
  RepoCatalogV01 out;
  out.cache_sourced = loaded.cache_sourced;
  std::vector<std::string> loaded_urls;
  for (const auto& repo : loaded.collection.repos) {
    if (repo.url) loaded_urls.push_back(*repo.url);
    RepoCatalogRepoV01 row{repo.id, repo.name, true, {}};
    std::vector<std::string> names;
    for (const auto& v : repo.versions)
      if (std::find(names.begin(), names.end(), v.name) == names.end()) names.push_back(v.name);
    for (const auto& name : names) {
      std::vector<const vpm::PackageManifest*> versions;
      for (const auto& v : repo.versions)
        if (v.name == name) versions.push_back(&v);
      const vpm::PackageManifest* latest = vpm::latest_in(versions, prerelease);
      const vpm::PackageManifest* rep = latest;
      if (rep == nullptr)
        for (const auto* v : versions)
          if (rep == nullptr || vpm::compare_versions(v->version, rep->version) > 0) rep = v;
      if (!package_ids.empty() && std::find(package_ids.begin(), package_ids.end(), rep->name) == package_ids.end())
        continue;
      row.packages.push_back(RepoCatalogPackageV01{
          rep->name, rep->display_name, rep->description,
          latest ? std::optional<std::string>(latest->version.to_string()) : std::nullopt, versions.size()});
    }
    out.repos.push_back(std::move(row));
  }
  auto loaded_url = [&](const std::string& u) {
    return std::find(loaded_urls.begin(), loaded_urls.end(), u) != loaded_urls.end();
  };
  const auto& endpoints = fields().options.endpoints;
  if (!loaded.settings.ignore_official_repository && !loaded_url(endpoints.official_url))
    out.repos.push_back(RepoCatalogRepoV01{std::nullopt, std::nullopt, false, {}});
  if (!loaded.settings.ignore_curated_repository && !loaded_url(endpoints.curated_url))
    out.repos.push_back(RepoCatalogRepoV01{std::nullopt, std::nullopt, false, {}});
  for (const auto& entry : loaded.settings.user_repos) {
    bool placeholder;
    if (entry.id && loaded.filtered.disabled.count(*entry.id)) placeholder = true;
    else if (entry.url) placeholder = !loaded_url(*entry.url);
    else placeholder = !is_repo_cache_parseable(entry.local_path);
    if (placeholder)
      out.repos.push_back(RepoCatalogRepoV01{entry.id, entry.name, vpm::is_repo_cache_readable(entry.local_path), {}});
  }
  if (repo_id) {
    std::erase_if(out.repos, [&](const RepoCatalogRepoV01& r) { return r.repo_id != repo_id; });
    if (out.repos.empty())
      return unexpected(core::app_error_with_param(vpm_error(kVpmRepoNotFound, core::ErrorCategory::validation,
                                                             "errors.vpm.repoNotFound", "corr-vpm-catalog"),
                                                   "repoId", *repo_id));
  }
  return out;
}

Result<InstalledListingV02, AppErrorV1> InProcessPackageBackend::list_installed_packages_with_updates(
    const ProjectRef& project) const {
  TELVO_TRY(auto loaded, load_catalog_collection(*this, fields().listing_limits));
  auto proj = vpm::load_project(project.path);
  if (!proj) return unexpected(build_vpm_project_load_error("loading project", proj.error().display()));
  InstalledListingV02 out;
  out.cache_sourced = loaded.cache_sourced;
  for (const auto& m : proj->installed) {
    InstalledPackageV02 row{m.name, m.version.to_string(), sorted_dependency_names(m), std::nullopt, std::nullopt};
    if (const auto* newest = loaded.collection.newest(m.name, loaded.settings.show_prerelease_packages, proj->unity)) {
      row.latest_version = newest->version.to_string();
      row.update_available = vpm::compare_versions(newest->version, m.version) > 0;
    }
    out.packages.push_back(std::move(row));
  }
  // A locked package whose package.json cannot be read is listed as the lock records it.
  for (const std::string& name : proj->unreadable_locked) {
    const vpm::LockedPackage* locked = proj->locked_package(name);
    std::vector<std::string> dependencies;
    for (const auto& [dependency, range] : locked->dependencies) dependencies.push_back(dependency);
    std::sort(dependencies.begin(), dependencies.end());
    out.packages.push_back(
        InstalledPackageV02{name, locked->version_text, std::move(dependencies), std::nullopt, std::nullopt});
  }
  out.diagnostics = vpm::lock_diagnostics(*proj);
  std::stable_sort(out.packages.begin(), out.packages.end(),
                   [](const auto& a, const auto& b) { return a.package_id < b.package_id; });
  return out;
}

Result<std::vector<InstalledPackageV1>, AppErrorV1> InProcessPackageBackend::list_installed_packages(
    const ProjectRef& project) const {
  auto proj = vpm::load_project(project.path);
  if (!proj) return unexpected(build_vpm_project_load_error("loading project", proj.error().display()));
  std::vector<InstalledPackageV1> out;
  for (const auto& m : proj->installed)
    out.push_back(InstalledPackageV1{m.name, m.version.to_string(), sorted_dependency_names(m)});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.package_id < b.package_id; });
  return out;
}

}  // namespace telvo::project_manager
