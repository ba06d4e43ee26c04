#include "bdl_store/imported_copies.hpp"

#include "bdl_store/artifact_row_steps.hpp"
#include "bdl_store/store_internal.hpp"
#include "bdl_store/warehouse_values.hpp"
#include "core/unicode_text.hpp"

namespace telvo::bdl_store {
namespace {

// The rows of one file, once its item is known to be there: a new artifact is registered as
// inspected at once, then the copy is inserted.
BdlResult<ArtifactCopy> record_one(core::Connection& db, std::string_view item_id,
                                   const ImportedFileRecord& file, std::string_view recorded_at) {
  // The checks the single operations make before they lock.
  if (!is_artifact_identity(file.sighting.artifact_sha256)) {
    return unexpected(BdlError::corrupt_value("artifact identity", file.sighting.artifact_sha256));
  }
  if (core::is_blank_text(file.relative_path) || core::is_blank_text(file.stored_path)) {
    return unexpected(BdlError::invalid_event("artifact copy path"));
  }
  TELVO_TRY_VOID(ensure_inspected_artifact_row(db, file.sighting, recorded_at));
  return insert_copy_of_known_rows(db, NewCopy{item_id, file.sighting.artifact_sha256, file.relative_path,
                                               file.stored_path, CopyRole::Original, recorded_at});
}

BdlResult<void> require_item(core::Connection& db, std::string_view item_id) {
  TELVO_TRY(bool found, warehouse_item_exists(db, item_id));
  if (!found) return unexpected(BdlError::unknown_warehouse_item(std::string(item_id)));
  return {};
}

BdlResult<std::vector<ArtifactCopy>> record_all(core::Connection& db, std::string_view item_id,
                                                const std::vector<ImportedFileRecord>& files,
                                                std::string_view recorded_at) {
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(db));
  std::vector<ArtifactCopy> copies;
  copies.reserve(files.size());
  // The item is looked up once for the batch, not once per file.
  if (!files.empty()) TELVO_TRY_VOID(require_item(db, item_id));
  for (const ImportedFileRecord& file : files) {
    TELVO_TRY(ArtifactCopy copy, record_one(db, item_id, file, recorded_at));
    copies.push_back(std::move(copy));
  }
  TELVO_TRY_VOID(transaction.commit());
  return copies;
}

BdlResult<ArtifactCopy> record_alone(core::Connection& db, std::string_view item_id,
                                     const ImportedFileRecord& file, std::string_view recorded_at) {
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(db));
  TELVO_TRY_VOID(require_item(db, item_id));
  TELVO_TRY(ArtifactCopy copy, record_one(db, item_id, file, recorded_at));
  TELVO_TRY_VOID(transaction.commit());
  return copy;
}

}  // namespace

ImportedCopiesOutcome record_imported_copies(BdlStore& store, std::string_view warehouse_item_id,
                                             const std::vector<ImportedFileRecord>& files,
                                             std::string_view recorded_at) {
  ImportedCopiesOutcome outcome;
  auto locked = lock_store(store);
  if (!locked) {
    outcome.error = locked.error();
    return outcome;
  }
  core::Connection& db = **locked;
  auto all = record_all(db, warehouse_item_id, files, recorded_at);
  if (all) {
    outcome.copies = std::move(*all);
    return outcome;
  }
  for (const ImportedFileRecord& file : files) {
    auto copy = record_alone(db, warehouse_item_id, file, recorded_at);
    if (!copy) {
      outcome.error = copy.error();
      return outcome;
    }
    outcome.copies.push_back(std::move(*copy));
  }
  return outcome;
}

}  // namespace telvo::bdl_store
