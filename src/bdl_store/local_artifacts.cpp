#include "bdl_store/local_artifacts.hpp"

#include <utility>

#include "bdl_store/artifact_row_steps.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/store_internal.hpp"
#include "bdl_store/warehouse_row_readers.hpp"
#include "core/json_write.hpp"
#include "core/unicode_text.hpp"

namespace telvo::bdl_store {

namespace {

BdlResult<LocalArtifact> read_back_artifact(core::Connection& db, std::string_view sha) {
  TELVO_TRY(std::optional<LocalArtifact> artifact, read_local_artifact_row(db, sha));
  if (!artifact) return unexpected(BdlError::database("Query returned no rows"));
  return std::move(*artifact);
}

}  // namespace

namespace {

// The stored row of the sighting's identity, checked against the sighting's size; none when the
// identity is new and its size can be stored.
BdlResult<std::optional<LocalArtifact>> stored_artifact_of(core::Connection& db,
                                                           const LocalArtifactSighting& sighting) {
  TELVO_TRY(std::optional<LocalArtifact> stored,
            read_local_artifact_row(db, sighting.artifact_sha256));
  if (stored) {
    if (sighting.size_bytes < 0 ||
        stored->size_bytes != static_cast<std::uint64_t>(sighting.size_bytes)) {
      return unexpected(BdlError::corrupt_value(
          "artifact size", "sha256 " + sighting.artifact_sha256 + " recorded " +
                               std::to_string(stored->size_bytes) + " bytes, sighting reports " +
                               std::to_string(sighting.size_bytes)));
    }
    return stored;
  }
  if (sighting.size_bytes < 0) {
    return unexpected(
        BdlError::corrupt_value("artifact size", std::to_string(sighting.size_bytes)));
  }
  return std::optional<LocalArtifact>();
}

}  // namespace

BdlResult<EnsuredLocalArtifact> ensure_artifact_row(core::Connection& db, const LocalArtifactSighting& sighting) {
  TELVO_TRY(std::optional<LocalArtifact> stored, stored_artifact_of(db, sighting));
  if (stored) return EnsuredLocalArtifact{std::move(*stored), true};
  TELVO_TRY_VOID(db.run(
      "INSERT INTO local_artifacts (artifact_sha256, size_bytes, suggested_file_name, "
      "inspection_state, download_id, first_seen_at) VALUES (?1, ?2, ?3, 'untrusted', ?4, ?5)",
      sighting.artifact_sha256, sighting.size_bytes, sighting.suggested_file_name,
      sighting.download_id, sighting.first_seen_at));
  TELVO_TRY(LocalArtifact artifact, read_back_artifact(db, sighting.artifact_sha256));
  return EnsuredLocalArtifact{std::move(artifact), false};
}

BdlResult<bool> ensure_inspected_artifact_row(core::Connection& db, const LocalArtifactSighting& sighting,
                                              std::string_view inspected_at) {
  TELVO_TRY(std::optional<LocalArtifact> stored, stored_artifact_of(db, sighting));
  if (stored) return true;
  TELVO_TRY_VOID(
      db.run("INSERT INTO local_artifacts (artifact_sha256, size_bytes, suggested_file_name, "
             "inspection_state, inspected_at, download_id, first_seen_at) "
             "VALUES (?1, ?2, ?3, 'inspected', ?4, ?5, ?6)",
             sighting.artifact_sha256, sighting.size_bytes, sighting.suggested_file_name, inspected_at,
             sighting.download_id, sighting.first_seen_at));
  return false;
}

namespace {

BdlResult<EnsuredLocalArtifact> ensure_in_transaction(core::Connection& db,
                                                      const LocalArtifactSighting& sighting) {
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(db));
  TELVO_TRY(EnsuredLocalArtifact ensured, ensure_artifact_row(db, sighting));
  TELVO_TRY_VOID(transaction.commit());
  return ensured;
}

bool transition_allowed(InspectionState from, InspectionState to) {
  switch (from) {
    case InspectionState::Untrusted:
      return to == InspectionState::Inspected || to == InspectionState::Rejected;
    case InspectionState::Inspected:
      return to == InspectionState::Admitted || to == InspectionState::Rejected;
    case InspectionState::Admitted:
    case InspectionState::Rejected:
      break;
  }
  return false;
}

}  // namespace

BdlResult<LocalArtifact> transition_artifact_row(core::Connection& db, std::string_view sha,
                                                 InspectionState target,
                                                 std::string_view inspected_at,
                                                 const std::optional<std::string>& reason) {
  TELVO_TRY(std::optional<LocalArtifact> stored, read_local_artifact_row(db, sha));
  if (!stored) return unexpected(BdlError::unknown_artifact(std::string(sha)));
  if (!transition_allowed(stored->inspection_state, target)) {
    return unexpected(
        BdlError::invalid_transition(std::string(sha), stored->inspection_state, target));
  }
  const bool sets_time =
      target == InspectionState::Inspected || target == InspectionState::Rejected;
  TELVO_TRY_VOID(
      db.run("UPDATE local_artifacts SET inspection_state = ?2, rejection_reason = ?3, "
             "inspected_at = COALESCE(?4, inspected_at) WHERE artifact_sha256 = ?1",
             sha, inspection_state_text(target), reason,
             sets_time ? core::SqlValue(inspected_at) : core::SqlValue(core::SqlNull{})));
  return read_back_artifact(db, sha);
}

namespace {

BdlResult<LocalArtifact> transition_in_transaction(core::Connection& db, std::string_view sha,
                                                   InspectionState target,
                                                   std::string_view inspected_at,
                                                   const std::optional<std::string>& reason) {
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(db));
  TELVO_TRY(LocalArtifact artifact, transition_artifact_row(db, sha, target, inspected_at, reason));
  TELVO_TRY_VOID(transaction.commit());
  return artifact;
}

BdlResult<bool> row_exists(core::Connection& db, std::string_view sql, std::string_view key) {
  TELVO_TRY(core::Statement statement, db.query(sql, key));
  TELVO_TRY(core::Step step, statement.step());
  return step == core::Step::Row;
}

BdlResult<bool> artifact_exists(core::Connection& db, std::string_view sha) {
  return row_exists(db, "SELECT 1 FROM local_artifacts WHERE artifact_sha256 = ?1", sha);
}

}  // namespace

BdlResult<bool> warehouse_item_exists(core::Connection& db, std::string_view item_id) {
  return row_exists(db, "SELECT 1 FROM warehouse_items WHERE warehouse_item_id = ?1", item_id);
}

BdlResult<ArtifactCopy> insert_copy_row(core::Connection& db, const NewCopy& copy) {
  TELVO_TRY(bool item_found, warehouse_item_exists(db, copy.item_id));
  if (!item_found) return unexpected(BdlError::unknown_warehouse_item(std::string(copy.item_id)));
  TELVO_TRY(bool artifact_found, artifact_exists(db, copy.sha));
  if (!artifact_found) return unexpected(BdlError::unknown_artifact(std::string(copy.sha)));
  return insert_copy_of_known_rows(db, copy);
}

BdlResult<ArtifactCopy> insert_copy_of_known_rows(core::Connection& db, const NewCopy& copy) {
  TELVO_TRY(std::string copy_id, make_clock_id(kCopyIdPrefix));
  auto inserted = db.run(
      "INSERT INTO artifact_copies (copy_id, artifact_sha256, warehouse_item_id, relative_path, "
      "stored_path, role, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      copy_id, copy.sha, copy.item_id, copy.relative_path, copy.stored_path,
      copy_role_text(copy.role), copy.created_at);
  if (!inserted) {
    if (!is_constraint_violation(inserted.error())) return unexpected(inserted.error());
    return unexpected(BdlError::corrupt_value(
        "artifact copy", std::string(copy.item_id) + ":" + std::string(copy.relative_path)));
  }
  return ArtifactCopy{std::move(copy_id),
                      std::string(copy.item_id),
                      std::string(copy.sha),
                      std::string(copy.relative_path),
                      std::string(copy.stored_path),
                      copy.role,
                      std::string(copy.created_at)};
}

namespace {

BdlResult<ArtifactCopy> insert_copy_in_transaction(core::Connection& db, const NewCopy& copy) {
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(db));
  TELVO_TRY(ArtifactCopy inserted, insert_copy_row(db, copy));
  TELVO_TRY_VOID(transaction.commit());
  return inserted;
}

BdlResult<std::vector<std::string>> collect_texts(core::Connection& db, std::string_view sql,
                                                  std::string_view key) {
  TELVO_TRY(core::Statement statement, db.query(sql, key));
  return core::collect_rows(statement, [&] { return statement.read_text(0); });
}

}  // namespace

BdlResult<EnsuredLocalArtifact> ensure_local_artifact(BdlStore& store,
                                                      const LocalArtifactSighting& sighting) {
  if (!is_artifact_identity(sighting.artifact_sha256)) {
    return unexpected(BdlError::corrupt_value("artifact identity", sighting.artifact_sha256));
  }
  TELVO_TRY(LockedConnection db, lock_store(store));
  return ensure_in_transaction(*db, sighting);
}

BdlResult<LocalArtifact> transition_artifact_inspection_state(
    BdlStore& store, std::string_view artifact_sha256, InspectionState target,
    std::string_view inspected_at, const std::optional<std::string>& rejection_reason) {
  if (target == InspectionState::Rejected && !rejection_reason) {
    return unexpected(
        BdlError::invalid_event("rejection without a reason is not an honest verdict"));
  }
  if (target != InspectionState::Rejected && rejection_reason) {
    return unexpected(BdlError::invalid_event("rejection reason only applies to rejections"));
  }
  TELVO_TRY(LockedConnection db, lock_store(store));
  return transition_in_transaction(*db, artifact_sha256, target, inspected_at, rejection_reason);
}

BdlResult<std::optional<LocalArtifact>> read_local_artifact(BdlStore& store,
                                                            std::string_view artifact_sha256) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return read_local_artifact_row(*db, artifact_sha256);
}

BdlResult<ArtifactCopy> insert_artifact_copy(BdlStore& store, std::string_view warehouse_item_id,
                                             std::string_view artifact_sha256,
                                             std::string_view relative_path,
                                             std::string_view stored_path, CopyRole role,
                                             std::string_view created_at) {
  if (core::is_blank_text(relative_path) || core::is_blank_text(stored_path)) {
    return unexpected(BdlError::invalid_event("artifact copy path"));
  }
  TELVO_TRY(LockedConnection db, lock_store(store));
  return insert_copy_in_transaction(*db, NewCopy{warehouse_item_id, artifact_sha256, relative_path,
                                                 stored_path, role, created_at});
}

BdlResult<bool> delete_artifact_copy_row(core::Connection& db, std::string_view copy_id) {
  TELVO_TRY(std::int64_t deleted,
            db.run("DELETE FROM artifact_copies WHERE copy_id = ?1", copy_id));
  return deleted == 1;
}

BdlResult<bool> delete_artifact_copy(BdlStore& store, std::string_view copy_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return delete_artifact_copy_row(*db, copy_id);
}

BdlResult<bool> insert_artifact_mapping(BdlStore& store, std::string_view artifact_sha256,
                                        std::string_view product_id,
                                        const std::optional<std::string>& native_subproduct_id,
                                        const std::optional<std::string>& channel,
                                        std::string_view mapped_at) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  TELVO_TRY(bool artifact_found, artifact_exists(*db, artifact_sha256));
  if (!artifact_found) return unexpected(BdlError::unknown_artifact(std::string(artifact_sha256)));
  TELVO_TRY(bool product_found,
            row_exists(*db, "SELECT 1 FROM products WHERE product_id = ?1", product_id));
  if (!product_found) return unexpected(BdlError::unknown_product(std::string(product_id)));
  TELVO_TRY(std::int64_t added,
            db->run("INSERT INTO artifact_mappings (artifact_sha256, product_id, "
                    "native_subproduct_id, channel, mapped_at) VALUES (?1, ?2, ?3, ?4, ?5) "
                    "ON CONFLICT(artifact_sha256, product_id) DO NOTHING",
                    artifact_sha256, product_id, native_subproduct_id, channel, mapped_at));
  TELVO_TRY_VOID(transaction.commit());
  return added == 0;
}

BdlResult<std::vector<ArtifactCopy>> list_warehouse_item_copies(
    BdlStore& store, std::string_view warehouse_item_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return collect_artifact_copies(*db, warehouse_item_id);
}

BdlResult<std::vector<ArtifactCopy>> find_artifact_copies(BdlStore& store, std::span<const std::string> copy_ids) {
  if (copy_ids.empty()) return std::vector<ArtifactCopy>{};
  // One statement for the whole list: the ids travel as a JSON array.
  std::string ids = "[";
  for (std::size_t i = 0; i < copy_ids.size(); ++i) {
    if (i > 0) ids += ',';
    json::write_json_string(copy_ids[i], ids);
  }
  ids += ']';
  TELVO_TRY(LockedConnection db, lock_store(store));
  return collect_artifact_copies_matching(*db, "WHERE copy_id IN (SELECT value FROM json_each(?1))", ids);
}

BdlResult<std::vector<std::string>> list_warehouse_item_mapped_products(
    BdlStore& store, std::string_view warehouse_item_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return collect_texts(*db,
                       "SELECT DISTINCT m.product_id FROM artifact_copies c "
                       "JOIN artifact_mappings m ON m.artifact_sha256 = c.artifact_sha256 "
                       "WHERE c.warehouse_item_id = ?1 ORDER BY m.product_id",
                       warehouse_item_id);
}

BdlResult<std::vector<std::string>> list_product_warehouse_items(BdlStore& store,
                                                                 std::string_view product_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return collect_texts(*db,
                       "SELECT DISTINCT c.warehouse_item_id FROM artifact_mappings m "
                       "JOIN artifact_copies c ON c.artifact_sha256 = m.artifact_sha256 "
                       "WHERE m.product_id = ?1 ORDER BY c.warehouse_item_id",
                       product_id);
}

}  // namespace telvo::bdl_store
