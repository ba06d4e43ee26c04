#include "acquisition/library_views/removal_planning.hpp"

#include <algorithm>
#include <map>

#include "acquisition/library_views/copy_presence.hpp"
#include "acquisition/library_views/source_reconciliation.hpp"
#include "acquisition/library_views/library_product_files.hpp"
#include "acquisition/library_views/removal_paths.hpp"
#include "acquisition/library_views/removal_references.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/library_evidence.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::acquisition {
namespace {

const std::string kRemovalPlanningStoreFailed = "store_failed";

struct PathGroup {
  std::vector<std::string> copy_ids;
  std::vector<std::string> product_ids;
};

void sort_unique(std::vector<std::string>& list) {
  std::ranges::sort(list);
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

bool copy_selected_for_removal(const bdl_store::LibraryCopyRow& row, const RemovalTarget& target,
                               const std::unordered_set<std::string>* product_copies,
                               const std::optional<std::vector<std::string>>& copy_ids) {
  const bool of_target = target.kind == "entry"
                             ? row.copy.warehouse_item_id() == target.id
                             : product_copies != nullptr && product_copies->contains(std::string(row.copy.copy_id()));
  if (!of_target) return false;
  return !copy_ids || std::ranges::find(*copy_ids, row.copy.copy_id()) != copy_ids->end();
}

Result<RemovalPreview, std::string> plan_removal_preview(
    const LibraryMaintenanceContext& context, const RemovalTarget& target,
    const std::optional<std::vector<std::string>>& copy_ids) {
  if (!removal_target_is_valid(target) || (copy_ids && !removal_copy_ids_are_valid(*copy_ids))) {
    return unexpected(std::string("invalid_params"));
  }
  bdl_store::BdlStore& library = *context.library;
  if (target.kind == "product") {
    auto product = bdl_store::get_catalog_product_detail(library, target.id);
    if (!product) return unexpected(kRemovalPlanningStoreFailed);
    if (!*product) return unexpected(std::string("target_not_found"));
  } else {
    auto item = bdl_store::get_warehouse_entry_detail(
        library, target.id, bdl_store::ArtifactMode::UseOriginalUnitypackage);
    if (!item) return unexpected(kRemovalPlanningStoreFailed);
    if (!*item) return unexpected(std::string("target_not_found"));
  }
  auto copies = bdl_store::list_library_copies(library);
  if (!copies) return unexpected(kRemovalPlanningStoreFailed);
  std::optional<std::unordered_set<std::string>> product_copies;
  if (target.kind == "product") {
    TELVO_CHECK(context.locks != nullptr, "removal planning without the library locks");
    if (!ensure_reconcile_proofs_loaded(*context.locks)) return unexpected(kRemovalPlanningStoreFailed);
    TELVO_TRY(auto ids, product_copy_ids(library, context.warehouse_root,
                                         context.locks->library_checks, target.id));
    product_copies = std::move(ids);
  }

  // Every copy of the library grouped by the file it names.
  std::map<std::string, PathGroup> groups;
  std::unordered_map<std::string, std::string> key_of;
  for (const auto& row : *copies) {
    std::string key = removal_path_key(core::path_from_utf8(row.copy.stored_path())).generic_string();
    PathGroup& group = groups[key];
    group.copy_ids.emplace_back(row.copy.copy_id());
    group.product_ids.insert(group.product_ids.end(), row.product_ids.begin(), row.product_ids.end());
    key_of.insert_or_assign(std::string(row.copy.copy_id()), std::move(key));
  }
  for (auto& [key, group] : groups) {
    std::ranges::sort(group.copy_ids);
    sort_unique(group.product_ids);
  }

  std::vector<PlannedFile> files;
  for (const auto& row : *copies) {
    if (!copy_selected_for_removal(row, target, product_copies ? &*product_copies : nullptr,
                                   copy_ids)) {
      continue;
    }
    const PathGroup& group = groups.at(key_of.at(std::string(row.copy.copy_id())));
    PlannedFile file{
        .copy_id = std::string(row.copy.copy_id()),
        .entry_id = std::string(row.copy.warehouse_item_id()),
        .file_name = std::string(row.copy.relative_path()),
        .role = std::string(bdl_store::copy_role_text(row.copy.role())),
        .artifact_sha256 = std::string(row.copy.artifact_sha256()),
        .size_bytes = row.size_bytes,
        .presence = std::string(
            copy_presence_text(check_copy_presence_in_root(context.warehouse_root, row))),
        .superseded = row.superseded,
        .stored_path = std::string(row.copy.stored_path()),
        .product_ids = group.product_ids,
        .affected_copy_ids = group.copy_ids,
    };
    if (target.kind == "product" &&
        std::ranges::find(file.product_ids, target.id) == file.product_ids.end()) {
      file.product_ids.push_back(target.id);
      std::ranges::sort(file.product_ids);
    }
    files.push_back(std::move(file));
  }
  std::ranges::sort(files, {}, &PlannedFile::copy_id);
  if (files.size() > 200) return unexpected(std::string("too_many_files"));
  if (copy_ids && files.size() != copy_ids->size()) return unexpected(std::string("copy_not_found"));

  TELVO_TRY(RemovalReferences references,
            check_removal_references(context.warehouse_root, *copies, files, context.references));
  const std::string coverage =
      context.references.covers_recipes() ? "drafts_and_recipes" : "drafts_only";

  json::Object hashed;
  hashed.set("target", serialize_removal_target(target));
  hashed.set("files", planned_files_to_json_array(files));
  hashed.set("references", json::Value(references.references));
  hashed.set("coverage", coverage);
  hashed.set("unresolvedRecipeAssets", references.unresolved_recipe_assets);
  const std::string preview_hash =
      core::sha256_content_hash(json::to_compact_string(json::Value(std::move(hashed))));

  json::Array rows;
  for (const auto& file : files) rows.push_back(copy_presence_row_json(file));
  json::Object preview;
  preview.set("schemaVersion", "0.1");
  preview.set("target", serialize_removal_target(target));
  preview.set("previewHash", preview_hash);
  preview.set("files", json::Value(std::move(rows)));
  preview.set("references", json::Value(std::move(references.references)));
  preview.set("referenceCoverage", coverage);
  preview.set("unresolvedRecipeAssets", references.unresolved_recipe_assets);
  return RemovalPreview{json::Value(std::move(preview)), std::move(files)};
}

Result<std::optional<RemovalRecord>, std::string> find_removal_record(
    orchestrator::SqliteTaskStore& store, std::string_view removal_id) {
  auto records = store.list_command_idempotency_keys(kRemoveFilesCommandKind);
  if (!records) return unexpected(kRemovalPlanningStoreFailed);
  for (const auto& record : *records) {
    if (record.idempotency_key != removal_id) continue;
    auto plan = decode_removal_plan_json(record.request_fingerprint);
    if (!plan) return unexpected(kRemovalPlanningStoreFailed);
    return std::optional<RemovalRecord>(RemovalRecord{std::move(*plan), record.task_id});
  }
  return std::optional<RemovalRecord>();
}

}  // namespace telvo::acquisition
