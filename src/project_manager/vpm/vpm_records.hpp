// Records of the VPM backend: package requests and change previews, repository rows, package
// and repository catalogs, installed listings, templates, created projects and dependency
// resolutions. The wire records have their JSON forms here (field order as on the wire).
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "project_manager/manager_settings.hpp"

namespace telvo::project_manager {

struct PackageRequestV1 {
  std::string package_id;
  std::optional<std::string> version;
  friend bool operator==(const PackageRequestV1&, const PackageRequestV1&) = default;
};
TELVO_JSON_DECLARE_RECORD(PackageRequestV1);

struct ChangeItemV1 {
  std::string kind;  // "install" or "remove"
  std::string package_id;
  std::optional<std::string> version;
  std::optional<std::string> reason;  // "Requested", "Legacy", "Unused"
  friend bool operator==(const ChangeItemV1&, const ChangeItemV1&) = default;
};
TELVO_JSON_DECLARE_RECORD(ChangeItemV1);

struct ChangePreviewV1 {
  std::vector<ChangeItemV1> items;
  std::vector<std::string> conflicts;
  std::vector<std::string> remove_legacy_files;
  std::vector<std::string> remove_legacy_folders;
  bool destructive = false;
  std::string digest;
  friend bool operator==(const ChangePreviewV1&, const ChangePreviewV1&) = default;
};
TELVO_JSON_DECLARE_RECORD(ChangePreviewV1);

struct RepoInfoV01 {
  std::optional<std::string> repo_id;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::string local_path;
  bool cached = false;
  friend bool operator==(const RepoInfoV01&, const RepoInfoV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(RepoInfoV01);

struct RepoInfoV02 {
  std::optional<std::string> repo_id;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::string local_path;
  bool cached = false;
  bool enabled = true;
  friend bool operator==(const RepoInfoV02&, const RepoInfoV02&) = default;
};
TELVO_JSON_DECLARE_RECORD(RepoInfoV02);

struct CatalogVersionV01 {
  std::string version;
  bool yanked = false;
  std::optional<bool> compatible;
  friend bool operator==(const CatalogVersionV01&, const CatalogVersionV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogVersionV01);

struct PackageCatalogV01 {
  std::string project_path;
  std::string package_id;
  std::optional<std::string> display_name;
  std::string source;  // "repo" or "local"
  bool installed = false;
  std::optional<bool> update_available;
  std::vector<CatalogVersionV01> versions;
  friend bool operator==(const PackageCatalogV01&, const PackageCatalogV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(PackageCatalogV01);

struct PackageCatalogV02 {
  std::string project_path;
  std::string package_id;
  std::optional<std::string> display_name;
  std::string source;
  bool installed = false;
  std::optional<bool> update_available;
  std::vector<CatalogVersionV01> versions;
  bool cache_sourced = false;
  friend bool operator==(const PackageCatalogV02&, const PackageCatalogV02&) = default;
};
TELVO_JSON_DECLARE_RECORD(PackageCatalogV02);

struct RepoCatalogPackageV01 {
  std::string package_id;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> latest_version;
  std::uint64_t version_count = 0;
  friend bool operator==(const RepoCatalogPackageV01&, const RepoCatalogPackageV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(RepoCatalogPackageV01);

struct RepoCatalogRepoV01 {
  std::optional<std::string> repo_id;
  std::optional<std::string> name;
  bool cached = false;
  std::vector<RepoCatalogPackageV01> packages;
  friend bool operator==(const RepoCatalogRepoV01&, const RepoCatalogRepoV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(RepoCatalogRepoV01);

struct RepoCatalogV01 {
  std::vector<RepoCatalogRepoV01> repos;
  bool cache_sourced = false;
  friend bool operator==(const RepoCatalogV01&, const RepoCatalogV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(RepoCatalogV01);

struct InstalledPackageV1 {
  std::string package_id;
  std::string version;
  std::vector<std::string> dependencies;
  friend bool operator==(const InstalledPackageV1&, const InstalledPackageV1&) = default;
};
TELVO_JSON_DECLARE_RECORD(InstalledPackageV1);

struct InstalledPackageV02 {
  std::string package_id;
  std::string version;
  std::vector<std::string> dependencies;
  std::optional<std::string> latest_version;
  std::optional<bool> update_available;
  friend bool operator==(const InstalledPackageV02&, const InstalledPackageV02&) = default;
};
TELVO_JSON_DECLARE_RECORD(InstalledPackageV02);

struct InstalledListingV02 {
  std::vector<InstalledPackageV02> packages;
  bool cache_sourced = false;
  // Where the project's lock and its package folders disagree (ManagerDiagnostic's form).
  std::vector<ManagerDiagnostic> diagnostics;
  friend bool operator==(const InstalledListingV02&, const InstalledListingV02&) = default;
};
TELVO_JSON_DECLARE_RECORD(InstalledListingV02);

struct TemplateEntryV01 {
  std::string id;
  std::string name;
  friend bool operator==(const TemplateEntryV01&, const TemplateEntryV01&) = default;
};
TELVO_JSON_DECLARE_RECORD(TemplateEntryV01);

struct CreatedProject {
  std::string id;
  std::filesystem::path path;
};

struct CreatorCompanionProject {
  std::string path;
  std::string name;
};

struct ResolvedInstall {
  std::string package_id;
  std::string version;
  std::string source;
};

struct UnresolvedDependency {
  std::string package_id;
  std::string code;  // always "telvo.vpm.no_matching_package"
};

struct DependencyResolution {
  std::vector<ResolvedInstall> installed;
  std::vector<std::string> satisfied;
  std::vector<UnresolvedDependency> unresolved;
};

}  // namespace telvo::project_manager
