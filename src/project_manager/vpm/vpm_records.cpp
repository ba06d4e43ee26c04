#include "project_manager/vpm/vpm_records.hpp"

#include "core/json_codec.hpp"

namespace telvo::project_manager {

using namespace json::table;

TELVO_JSON_RECORD(PackageRequestV1, "PackageRequestV1", skip_unknown, field<&R::package_id>("packageId"),
                  field<&R::version>("version"))

TELVO_JSON_RECORD(ChangeItemV1, "ChangeItemV1", skip_unknown, field<&R::kind>("kind"),
                  field<&R::package_id>("packageId"), field<&R::version>("version"),
                  field<&R::reason>("reason"))

TELVO_JSON_RECORD(ChangePreviewV1, "ChangePreviewV1", skip_unknown, field<&R::items>("items"),
                  field<&R::conflicts>("conflicts"), field<&R::remove_legacy_files>("removeLegacyFiles"),
                  field<&R::remove_legacy_folders>("removeLegacyFolders"),
                  field<&R::destructive>("destructive"), field<&R::digest>("digest"))

TELVO_JSON_RECORD(RepoInfoV01, "RepoInfoV01", skip_unknown, field<&R::repo_id>("repoId"),
                  field<&R::name>("name"), field<&R::url>("url"), field<&R::local_path>("localPath"),
                  field<&R::cached>("cached"))

TELVO_JSON_RECORD(RepoInfoV02, "RepoInfoV02", skip_unknown, field<&R::repo_id>("repoId"),
                  field<&R::name>("name"), field<&R::url>("url"), field<&R::local_path>("localPath"),
                  field<&R::cached>("cached"), field<&R::enabled>("enabled"))

TELVO_JSON_RECORD(CatalogVersionV01, "CatalogVersionV01", skip_unknown, field<&R::version>("version"),
                  field<&R::yanked>("yanked"), field<&R::compatible>("compatible"))

TELVO_JSON_RECORD(PackageCatalogV01, "PackageCatalogV01", skip_unknown,
                  field<&R::project_path>("projectPath"), field<&R::package_id>("packageId"),
                  field<&R::display_name>("displayName"), field<&R::source>("source"),
                  field<&R::installed>("installed"), field<&R::update_available>("updateAvailable"),
                  field<&R::versions>("versions"))

TELVO_JSON_RECORD(PackageCatalogV02, "PackageCatalogV02", skip_unknown,
                  field<&R::project_path>("projectPath"), field<&R::package_id>("packageId"),
                  field<&R::display_name>("displayName"), field<&R::source>("source"),
                  field<&R::installed>("installed"), field<&R::update_available>("updateAvailable"),
                  field<&R::versions>("versions"), field<&R::cache_sourced>("cacheSourced"))

TELVO_JSON_RECORD(RepoCatalogPackageV01, "RepoCatalogPackageV01", skip_unknown,
                  field<&R::package_id>("packageId"), field<&R::display_name>("displayName"),
                  field<&R::description>("description"), field<&R::latest_version>("latestVersion"),
                  field<&R::version_count>("versionCount"))

TELVO_JSON_RECORD(RepoCatalogRepoV01, "RepoCatalogRepoV01", skip_unknown, field<&R::repo_id>("repoId"),
                  field<&R::name>("name"), field<&R::cached>("cached"), field<&R::packages>("packages"))

TELVO_JSON_RECORD(RepoCatalogV01, "RepoCatalogV01", skip_unknown, field<&R::repos>("repos"),
                  field<&R::cache_sourced>("cacheSourced"))

TELVO_JSON_RECORD(InstalledPackageV1, "InstalledPackageV1", skip_unknown,
                  field<&R::package_id>("packageId"), field<&R::version>("version"),
                  field<&R::dependencies>("dependencies"))

TELVO_JSON_RECORD(InstalledPackageV02, "InstalledPackageV02", skip_unknown,
                  field<&R::package_id>("packageId"), field<&R::version>("version"),
                  field<&R::dependencies>("dependencies"), field<&R::latest_version>("latestVersion"),
                  field<&R::update_available>("updateAvailable"))

TELVO_JSON_RECORD(InstalledListingV02, "InstalledListingV02", skip_unknown, field<&R::packages>("packages"),
                  field<&R::cache_sourced>("cacheSourced"), field<&R::diagnostics>("diagnostics"))

TELVO_JSON_RECORD(TemplateEntryV01, "TemplateEntryV01", skip_unknown, field<&R::id>("id"),
                  field<&R::name>("name"))

}  // namespace telvo::project_manager
