#include "acquisition/warehouse/migration_import.hpp"

#include "acquisition/common/artifact_inspection.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/path_compare.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace telvo::acquisition {

namespace fs = std::filesystem;

TELVO_JSON_RECORD(MigrationGroupFailure, "MigrationGroupFailure", refuse_unknown,
                  field<&R::name>("name"), field<&R::code>("code"), field<&R::message>("message"))

TELVO_JSON_RECORD(MigrationImportTaskResult, "MigrationImportTaskResult", refuse_unknown,
                  field<&R::correlation_id>("correlationId"),
                  field<&R::groups_requested>("groupsRequested"),
                  field<&R::groups_imported>("groupsImported"), field<&R::reports>("reports"),
                  field<&R::failures>("failures"))

namespace {

constexpr std::string_view kOperation = "library.importGroups";

struct GroupCopyProgress {
  std::string operation;
  std::string group;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
TELVO_JSON_RECORD(GroupCopyProgress, "GroupCopyProgress", refuse_unknown,
                  field<&R::operation>("operation"), field<&R::group>("group"),
                  field<&R::files>("files"), field<&R::bytes>("bytes"))

struct GroupImported {
  std::string kind = "warehouse.migration.groupImported";
  std::string group;
  std::string entry_id;
  std::uint64_t groups_imported = 0;
};
TELVO_JSON_RECORD(GroupImported, "GroupImported", refuse_unknown, field<&R::kind>("kind"),
                  field<&R::group>("group"), field<&R::entry_id>("entryId"),
                  field<&R::groups_imported>("groupsImported"))

struct MigrationCancelled {
  std::string kind = "warehouse.migration.cancelled";
  std::string cancelled_before_group;
  std::uint64_t groups_imported = 0;
};
TELVO_JSON_RECORD(MigrationCancelled, "MigrationCancelled", refuse_unknown,
                  field<&R::kind>("kind"), field<&R::cancelled_before_group>("cancelledBeforeGroup"),
                  field<&R::groups_imported>("groupsImported"))

struct FingerprintGroup {
  std::string name;
  std::string root;
  std::vector<std::string> files;
};
TELVO_JSON_RECORD(FingerprintGroup, "FingerprintGroup", refuse_unknown, field<&R::name>("name"),
                  field<&R::root>("root"), field<&R::files>("files"))

struct MigrationFingerprint {
  std::vector<FingerprintGroup> groups;
  bool auto_generate = false;
};
TELVO_JSON_RECORD(MigrationFingerprint, "MigrationFingerprint", refuse_unknown,
                  field<&R::groups>("groups"), field<&R::auto_generate>("autoGenerate"))

Unexpected<WarehouseImportError> group_failure(WarehouseImportErrc kind, std::string detail) {
  return unexpected(WarehouseImportError{kind, std::move(detail), 0, 0});
}

// A failure of the file system at `path`, which the text names.
Unexpected<WarehouseImportError> io_failure(const fs::path& path, const core::IoError& error) {
  return group_failure(WarehouseImportErrc::Io, path_text(path) + ": " + error.to_string());
}

bool forbidden_name_char(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool valid_migration_group_name(std::string_view name) {
  if (name.empty() || !core::is_valid_utf8(name)) return false;
  std::size_t at = 0;
  std::size_t count = 0;
  char32_t first = 0;
  char32_t last = 0;
  while (at < name.size()) {
    const char32_t c = core::next_code_point(name, at);
    if (forbidden_name_char(c)) return false;
    if (++count > 80) return false;
    if (count == 1) first = c;
    last = c;
  }
  if (core::is_unicode_white_space(first) || core::is_unicode_white_space(last)) return false;
  return last != '.';
}

bool valid_migration_relative_path(std::string_view path) {
  if (path.empty() || path.size() > 512) return false;
  if (path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part.size() >= 256) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string migration_fingerprint(const MigrationImportRequest& request) {
  MigrationFingerprint fingerprint;
  fingerprint.auto_generate = request.generation.has_value();
  for (const MigrationGroup& group : request.groups) {
    FingerprintGroup entry{group.name, path_text(group.root), {}};
    for (const MigrationGroupFile& file : group.files) entry.files.push_back(file.relative_path);
    fingerprint.groups.push_back(std::move(entry));
  }
  auto value = json::to_value(fingerprint);
  return value ? json::to_compact_string(*value) : std::string();
}

ImportResult copy_migration_group(const ImportContext& context, const MigrationGroup& group,
                                  const CancelCheck& is_cancelled,
                                  const ExpansionProgress& on_progress) {
  if (is_cancelled && is_cancelled()) return group_failure(WarehouseImportErrc::Cancelled, {});
  if (!valid_migration_group_name(group.name)) {
    return group_failure(WarehouseImportErrc::InvalidEntryName, group.name);
  }
  if (auto made = core::ensure_directories(context.warehouse_root); !made) {
    return group_failure(WarehouseImportErrc::Io, made.error().to_string());
  }
  const auto canonical_root = core::canonical_path(context.warehouse_root);
  if (!canonical_root) return io_failure(context.warehouse_root, canonical_root.error());
  std::vector<ImportSourceFile> files;
  files.reserve(group.files.size());
  for (const MigrationGroupFile& file : group.files) {
    if (!valid_migration_relative_path(file.relative_path)) {
      return group_failure(WarehouseImportErrc::OutsideReviewedRoot, file.relative_path);
    }
    // Read without following a link: a symbolic link or junction is refused with the rest.
    const auto status = core::link_status(file.source_path);
    if (!status) return io_failure(file.source_path, status.error());
    // Anything but a regular file fails the group: a FIFO would never end.
    if (status->type != core::EntryType::File) {
      return group_failure(WarehouseImportErrc::Io, "migration source is not an ordinary file: " +
                                                        path_text(file.source_path));
    }
    auto canonical = core::canonical_path(file.source_path);
    if (!canonical) return io_failure(file.source_path, canonical.error());
    if (core::path_within_by_components(*canonical, *canonical_root)) {
      return group_failure(WarehouseImportErrc::OverlapsWarehouse, path_text(file.source_path));
    }
    files.push_back({file.relative_path, std::move(*canonical)});
  }
  return copy_into_warehouse(context, group.name, std::move(files), {}, true, is_cancelled,
                             on_progress);
}

WarehouseTaskOutcome run_migration_import_task(const MigrationImportRequest& request,
                                               bdl_store::BdlStore& store, const core::Clock& clock,
                                               WarehouseTaskContext& task) {
  MigrationImportTaskResult result;
  result.correlation_id = request.correlation_id;
  result.groups_requested = request.groups.size();
  const CancelCheck is_cancelled = [&task] { return task.cancellation_requested(); };
  for (const MigrationGroup& group : request.groups) {
    if (task.cancellation_requested()) {
      record_progress_of(task, MigrationCancelled{"warehouse.migration.cancelled", group.name, result.reports.size()});
      return std::optional<json::Value>();
    }
    ImportContext context;
    context.warehouse_root = request.warehouse_root;
    context.store = &store;
    context.clock = &clock;
    context.on_batch_progress = batch_progress_of(task, [&group](const ProgressPoint& point) {
      return json::to_value(GroupCopyProgress{std::string(kOperation), group.name, point.files, point.bytes});
    });
    const ExpansionProgress on_progress = [&task, &group](std::uint64_t files, std::uint64_t bytes) {
      record_progress_of(task, GroupCopyProgress{std::string(kOperation), group.name, files, bytes});
    };
    auto report = copy_migration_group(context, group, is_cancelled, on_progress);
    if (!report) {
      if (report.error().kind == WarehouseImportErrc::Cancelled) return std::optional<json::Value>();
      core::AppErrorV1 error = map_import_error(report.error(), request.correlation_id, group.root);
      result.failures.push_back({group.name, error.code, describe_app_error(error)});
      continue;
    }
    if (import_report_has_warnings(*report)) task.flag_warnings();
    const std::string item_id = report->entry.warehouse_item_id;
    if (request.generation) {
      // A failed read of the stored mode only leaves this group without a generation.
      (void)submit_item_generation(*request.generation, store, request.correlation_id,
                                   request.warehouse_root, item_id, task, false);
    }
    record_progress_of(task, GroupImported{"warehouse.migration.groupImported", group.name, item_id,
                               result.reports.size() + 1});
    result.reports.push_back(std::move(*report));
  }
  result.groups_imported = result.reports.size();
  return import_task_end(json::to_value(result), task, request.correlation_id);
}

}  // namespace telvo::acquisition
