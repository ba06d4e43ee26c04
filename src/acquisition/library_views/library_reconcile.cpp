#include "acquisition/library_views/library_reconcile.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "acquisition/records/reconcile_records.hpp"
#include "bdl_store/library_cards.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::acquisition {

std::vector<bdl_store::LibraryCopyRow> select_reconcile_copies(const std::vector<bdl_store::LibraryCopyRow>& rows,
                                                               const bdl_store::RemovedIdSet& removed_entries) {
  std::vector<const bdl_store::LibraryCopyRow*> kept;
  for (const auto& row : rows) {
    if (!removed_entries.contains(row.copy.warehouse_item_id())) kept.push_back(&row);
  }
  const std::unordered_set<std::string_view> chosen =
      reconcile_selection_values_a(kept, reconcile_selection_values_b(kept));
  std::vector<bdl_store::LibraryCopyRow> selected;
  for (const auto* row : kept) {
    if (chosen.contains(row->copy.copy_id())) selected.push_back(*row);
  }
  return selected;
}

std::string reconcile_fingerprint(const std::vector<bdl_store::LibraryCopyRow>& copies) {
  json::Array pairs;
  pairs.reserve(copies.size());
  for (const auto& row : copies) {
    json::Array pair;
    pair.push_back(json::Value(row.copy.copy_id()));
    pair.push_back(json::Value(row.copy.artifact_sha256()));
    pairs.push_back(json::Value(std::move(pair)));
  }
  return json::to_compact_string(json::Value(std::move(pairs)));
}

Result<std::optional<std::string>, LibraryCode> submit_library_reconcile(LibraryDownloadService& service,
                                                                         std::string_view trigger_key) {
  auto mutations = lock_library_download_mutations(service);
  const auto failed = [] { return unexpected(LibraryCode("store_failed")); };
  auto keys = service.tasks->list_command_idempotency_keys("library.reconcileSources");
  if (!keys.has_value()) return failed();
  for (const orchestrator::IdempotencyKeyRow& row : *keys) {
    if (row.idempotency_key == trigger_key) return std::optional<std::string>(row.task_id);
  }
  auto removed = bdl_store::list_removed_local_entry_ids(*service.library);
  if (!removed.has_value()) return failed();
  // Only an original whose content another copy holds can be selected: those are read alone.
  auto rows = bdl_store::list_original_copies_sharing_content(*service.library);
  if (!rows.has_value()) return failed();
  std::vector<bdl_store::LibraryCopyRow> selected = select_reconcile_copies(*rows, *removed);
  if (selected.empty()) return std::optional<std::string>();
  if (!service.runtime || !service.hooks.make_reconcile_task_body) return failed();
  orchestrator::IdempotencyRequest idempotency{"library.reconcileSources", std::string(trigger_key),
                                               reconcile_fingerprint(selected)};
  orchestrator::TaskSpec spec;
  spec.correlation_id = "library-reconcile:" + std::string(trigger_key);
  spec.body = service.hooks.make_reconcile_task_body(std::move(selected), std::string(trigger_key));
  auto accepted = service.runtime->submit_task_idempotent(std::move(spec), std::move(idempotency));
  if (!accepted.has_value()) {
    if (orchestrator::is_task_journal_refusal(accepted.error())) return unexpected(LibraryCode(accepted.error().code));
    return failed();
  }
  return std::optional<std::string>(accepted->task_id);
}

}  // namespace telvo::acquisition
