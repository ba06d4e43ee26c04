// Long because it holds four import routes shared by two families, with their source checks.
#include "provider_host/families/shared/warehouse_imports.hpp"

#include <filesystem>
#include <unordered_set>
#include <utility>

#include "acquisition/warehouse/migration_import.hpp"
#include "acquisition/warehouse/warehouse_tasks.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/json_codec_path.hpp"
#include "core/path_compare.hpp"
#include "core/utf16.hpp"
#include "platform/environment.hpp"
#include "provider_host/families/shared/acquisition_route_errors.hpp"
#include "provider_host/families/shared/library_list_rules.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/task_receipt.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxGroups = 200;
constexpr std::size_t kMaxGroupFiles = 20000;
constexpr std::uint64_t kMaxGroupFileBytes = std::uint64_t{1} << 40;

// One group of "library.importGroups", and one file of a group.
struct GroupParams {
  std::string name;
  std::string root;
  std::vector<json::Value> files;
};

struct GroupFileParams {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t modified_ms = 0;
};

// The library form of the source list: absolute, no two the same path, at most 200.
Result<void, std::string> check_library_sources(const std::vector<fs::path>& sources) {
  if (!check_import_source_paths(sources)) {
    return unexpected(std::string("more than 200 source paths, a relative one, or one repeated"));
  }
  return {};
}

Result<void, std::string> schema_is(const std::string& version, std::string_view expected) {
  if (version != expected) return unexpected("schemaVersion " + version);
  return {};
}

Result<void, std::string> check_import_folders(const LibraryImportFolders& p) {
  TELVO_TRY_VOID(schema_is(p.schema_version, "0.1"));
  return check_library_sources(p.source_folders);
}
Result<void, std::string> check_import_paths(const LibraryImportPaths& p) {
  TELVO_TRY_VOID(schema_is(p.schema_version, "0.2"));
  return check_library_sources(p.source_paths);
}
Result<void, std::string> check_import_groups(const LibraryImportGroups& p) {
  return schema_is(p.schema_version, "0.1");
}

}  // namespace

TELVO_JSON_RECORD(LibraryImportFolders, "LibraryImportFolders", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::source_folders>("sourceFolders").with<SourcePathList>(),
                  field<&R::auto_generate>("autoGenerate").null_refused(),
                  check<&check_import_folders>())

TELVO_JSON_RECORD(LibraryImportPaths, "LibraryImportPaths", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::source_paths>("sourcePaths").with<SourcePathList>(),
                  field<&R::auto_generate>("autoGenerate").null_refused(),
                  check<&check_import_paths>())

TELVO_JSON_RECORD(LibraryImportGroups, "LibraryImportGroups", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::groups>("groups").defaulted(),
                  field<&R::auto_generate>("autoGenerate").null_refused(),
                  check<&check_import_groups>())

namespace {

TELVO_JSON_RECORD(GroupParams, "GroupParams", refuse_unknown,
                  field<&R::name>("name"),
                  field<&R::root>("root"),
                  field<&R::files>("files"))

TELVO_JSON_RECORD(GroupFileParams, "GroupFileParams", refuse_unknown,
                  field<&R::path>("path"),
                  field<&R::bytes>("bytes"),
                  field<&R::modified_ms>("modifiedMs"))

// Whether the file at `path` is exactly as the request describes it: a regular file (never a
// link, directory, FIFO, socket or device), of `bytes` bytes, last modified at `modified_ms`
// (whole milliseconds, as both systems keep them: NTFS keeps 100 ns steps, Linux nanoseconds).
bool file_is_fresh(const fs::path& path, std::uint64_t bytes, std::uint64_t modified_ms) {
  const auto status = core::link_status(path);
  if (!status || status->type != core::EntryType::File || status->size != bytes) return false;
  const std::int64_t ms = core::unix_milliseconds(status->modified);
  return ms >= 0 && static_cast<std::uint64_t>(ms) == modified_ms;
}

}  // namespace

RouteAnswer answer_submission(const RouteCall& call, std::string_view schema_version,
                              const acquisition::SubmitResult& submitted) {
  if (!submitted.has_value()) {
    return call.refuse(submission_refusal(submitted.error(), route_errors::warehouse_store_failed()));
  }
  return task_receipt(schema_version, call.request.method, submitted->task_id, call.request.correlation_id);
}

// ---- the imports -----------------------------------------------------------------------------

WarehouseImports::WarehouseImports(const RouteFacilities& facilities)
    : runtime_(facilities.runtimes.acquisition),
      library_(facilities.library),
      clock_(facilities.clock),
      generating_(serves(facilities, Serving::vpm_generation)) {
  if (auto warehouse = facilities.part<WarehouseFacilities>()) {
    root_ = warehouse->settings.root;
    default_mode_ = warehouse->settings.default_mode;
    vpm_submitter_ = warehouse->vpm_submitter;
  }
}

Result<std::optional<acquisition::WarehouseImportGeneration>, RouteError> WarehouseImports::generation(
    bool wanted) const {
  using Generation = std::optional<acquisition::WarehouseImportGeneration>;
  if (!wanted) return Generation();
  if (!generating_ || !vpm_submitter_) return unexpected(route_errors::warehouse_unavailable());
  return Generation(acquisition::WarehouseImportGeneration{vpm_submitter_.get(), default_mode_});
}

RouteAnswer WarehouseImports::import_warehouse_folders(const RouteCall& call, std::vector<fs::path> folders,
                                                       std::optional<bool> auto_generate) const {
  auto generation = this->generation(auto_generate.value_or(false));
  if (!generation.has_value()) return call.refuse(generation.error());
  acquisition::WarehouseImportRequest import{call.request.correlation_id, std::move(folders), root_,
                                             *generation};
  return answer_submission(
      call, "0.5", acquisition::submit_warehouse_import_task(*runtime_, library_, clock_, std::move(import)));
}

RouteAnswer WarehouseImports::import_folders(const RouteCall& call, LibraryImportFolders params) const {
  return import_library_sources(call, std::move(params.source_folders), params.auto_generate, false);
}

RouteAnswer WarehouseImports::import_paths(const RouteCall& call, LibraryImportPaths params) const {
  return import_library_sources(call, std::move(params.source_paths), params.auto_generate, true);
}

RouteAnswer WarehouseImports::import_library_sources(const RouteCall& call, std::vector<fs::path> sources,
                                                     std::optional<bool> auto_generate, bool paths) const {
  auto generation = this->generation(auto_generate.value_or(false));
  if (!generation.has_value()) return call.refuse(generation.error());
  // Checked after the generation: without a material environment autoGenerate answers first.
  std::optional<std::string> command_id = call.command_id();
  if (!command_id) return call.refuse_params();
  acquisition::WarehouseImportRequest import{call.request.correlation_id, std::move(sources), root_,
                                             *generation};
  auto submitted = paths ? acquisition::handle_library_import_paths(*runtime_, library_, clock_, std::move(import),
                                                                    *command_id)
                         : acquisition::handle_library_import_folders(*runtime_, library_, clock_, std::move(import),
                                                                      *command_id);
  return answer_submission(call, paths ? "0.2" : "0.1", submitted);
}

// Groups, their files and autoGenerate are read and checked one after the other, in the order
// of the request: the first refusal answers (a stale file before a malformed later one).
RouteAnswer WarehouseImports::import_groups(const RouteCall& call, LibraryImportGroups params) const {
  const RouteError invalid = route_errors::migration_invalid_params();
  if (!params.groups.is_array() || params.groups.as_array().empty() ||
      params.groups.as_array().size() > kMaxGroups) {
    return call.refuse(invalid);
  }
  // The configured root as it stands when it does not resolve: compared then by this system's
  // rules alone (core/path_compare.hpp).
  const fs::path warehouse = core::canonical_path(root_).value_or(root_);

  acquisition::MigrationImportRequest migration{call.request.correlation_id, {}, root_, std::nullopt};
  std::unordered_set<std::string> names;
  std::unordered_set<std::string> identities;
  std::size_t total = 0;
  for (json::Value& group_value : params.groups.as_array()) {
    if (!group_value.is_object()) return call.refuse(invalid);
    std::optional<GroupParams> group = call.read<GroupParams>(std::move(group_value));
    if (!group) return call.refuse(invalid);
    if (!acquisition::valid_migration_group_name(group->name) || !names.insert(group->name).second) {
      return call.refuse(invalid);
    }
    // Absolute on this system: "/..." on Linux; on Windows a drive, a share or a "\\?\" path.
    const fs::path root = core::path_from_utf8(group->root);
    if (group->root.find('\0') != std::string::npos || !platform::is_absolute_path(group->root) ||
        group->files.empty()) {
      return call.refuse(invalid);
    }
    auto resolved = core::canonical_path(root);
    if (!resolved) return call.refuse(invalid);
    const fs::path canonical_root = std::move(*resolved);
    // Equal to, inside or around the warehouse root.
    if (core::path_within_by_components(canonical_root, warehouse) ||
        core::path_within_by_components(warehouse, canonical_root)) {
      return call.refuse(invalid);
    }
    acquisition::MigrationGroup checked{group->name, canonical_root, {}};
    for (json::Value& file_value : group->files) {
      if (!file_value.is_object()) return call.refuse(invalid);
      std::optional<GroupFileParams> file = call.read<GroupFileParams>(std::move(file_value));
      if (!file) return call.refuse(invalid);
      if (!acquisition::valid_migration_relative_path(file->path) || file->bytes > kMaxGroupFileBytes) {
        return call.refuse(invalid);
      }
      std::string identity = core::path_utf8_lossy(canonical_root);
      identity.push_back('\0');
      identity += file->path;
      if (!identities.insert(std::move(identity)).second) return call.refuse(route_errors::migration_overlap());
      fs::path source = canonical_root / core::path_from_utf8(file->path);
      if (!file_is_fresh(source, file->bytes, file->modified_ms)) return call.refuse(route_errors::migration_stale());
      checked.files.push_back(acquisition::MigrationGroupFile{file->path, std::move(source)});
    }
    total += checked.files.size();
    if (total > kMaxGroupFiles) return call.refuse(invalid);
    migration.groups.push_back(std::move(checked));
  }
  // autoGenerate: absent or false for none, true for a generation; null and other values refused.
  bool wanted = false;
  if (params.auto_generate) {
    if (!params.auto_generate->is_bool()) return call.refuse(invalid);
    wanted = params.auto_generate->as_bool();
  }
  auto generation = this->generation(wanted);
  if (!generation.has_value()) return call.refuse(generation.error());
  migration.generation = *generation;
  std::optional<std::string> command_id = call.command_id();
  if (!command_id) return call.refuse(invalid);
  return answer_submission(call, "0.1",
                           acquisition::handle_library_import_groups(*runtime_, library_, clock_, std::move(migration),
                                                                     *command_id));
}

}  // namespace telvo::provider_host
