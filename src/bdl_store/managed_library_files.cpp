#include "bdl_store/managed_library_files.hpp"

#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/store_internal.hpp"

namespace telvo::bdl_store {

namespace {

constexpr std::string_view kMapToProduct =
    "INSERT INTO artifact_mappings(artifact_sha256,product_id,channel,mapped_at) "
    "VALUES (?1,?2,'download',?3) ON CONFLICT(artifact_sha256,product_id) DO NOTHING";

// The owning product of a captured downloadable; a missing one is the Database no-rows error.
BdlResult<std::string> read_downloadable_product(core::Connection& db,
                                                 std::int64_t downloadable_id) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT product_id FROM product_downloadables WHERE downloadable_id=?1",
                     downloadable_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return unexpected(BdlError::database("Query returned no rows"));
  return statement.read_text(0);
}

BdlResult<ArtifactCopy> bind_in_transaction(core::Connection& db,
                                            const NewManagedLibraryFile& file) {
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(db));
  TELVO_TRY(std::string product_id, read_downloadable_product(db, file.downloadable_id));
  const std::string copy_id = std::string(kCopyIdPrefix) + file.warehouse_item_id;
  TELVO_TRY_VOID(db.run(
      "INSERT INTO warehouse_items(warehouse_item_id,display_name,folder_name,kind,created_at) "
      "VALUES (?1,?2,?1,'downloaded_material',?3)",
      file.warehouse_item_id, file.display_name, file.recorded_at));
  TELVO_TRY_VOID(
      db.run("INSERT INTO artifact_copies(copy_id,artifact_sha256,warehouse_item_id,relative_path,"
             "stored_path,role,created_at) VALUES (?1,?2,?3,?4,?5,'original',?6)",
             copy_id, file.artifact_sha256, file.warehouse_item_id, file.relative_path,
             file.stored_path, file.recorded_at));
  TELVO_TRY_VOID(
      db.run("INSERT INTO managed_library_files(downloadable_id,copy_id,download_id,bound_at) "
             "VALUES (?1,?2,?3,?4)",
             file.downloadable_id, copy_id, file.download_id, file.recorded_at));
  TELVO_TRY_VOID(db.run(kMapToProduct, file.artifact_sha256, product_id, file.recorded_at));
  TELVO_TRY_VOID(transaction.commit());
  return ArtifactCopy{
      copy_id,          file.warehouse_item_id, file.artifact_sha256, file.relative_path,
      file.stored_path, CopyRole::Original,     file.recorded_at};
}

struct Rebind {
  std::int64_t downloadable_id;
  const ArtifactCopy& copy;
  std::string_view new_sha;
  std::string_view download_id;
  std::string_view changed_at;
};

BdlResult<std::optional<std::string>> read_bound_copy(core::Connection& db,
                                                      std::int64_t downloadable_id) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT copy_id FROM managed_library_files WHERE downloadable_id=?1",
                     downloadable_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<std::string>();
  TELVO_TRY(std::string copy_id, statement.read_text(0));
  return std::optional<std::string>(std::move(copy_id));
}

BdlResult<void> rebind_in_transaction(core::Connection& db, const Rebind& r) {
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(db));
  TELVO_TRY(std::string product_id, read_downloadable_product(db, r.downloadable_id));
  TELVO_TRY(std::optional<std::string> bound, read_bound_copy(db, r.downloadable_id));
  if (bound && *bound != r.copy.copy_id) {
    return unexpected(BdlError::invalid_event("managed file binding conflict"));
  }
  // Compare and swap: the copy moves only while its row is still the one the caller read.
  TELVO_TRY(std::int64_t moved,
            db.run("UPDATE artifact_copies SET artifact_sha256=?1 WHERE copy_id=?2 "
                   "AND artifact_sha256=?3 AND stored_path=?4 AND warehouse_item_id=?5 "
                   "AND relative_path=?6 AND role='original'",
                   r.new_sha, r.copy.copy_id, r.copy.artifact_sha256, r.copy.stored_path,
                   r.copy.warehouse_item_id, r.copy.relative_path));
  if (moved != 1) return unexpected(BdlError::invalid_event("managed file fingerprint conflict"));
  if (r.new_sha != r.copy.artifact_sha256) {
    TELVO_TRY_VOID(db.run(
        "INSERT INTO superseded_generated_copies(copy_id,replaced_original_sha256,superseded_at) "
        "SELECT copy_id,?1,?2 FROM artifact_copies WHERE warehouse_item_id=?3 "
        "AND role='generated_vpm' ON CONFLICT(copy_id) DO NOTHING",
        r.copy.artifact_sha256, r.changed_at, r.copy.warehouse_item_id));
  }
  TELVO_TRY_VOID(
      db.run("INSERT INTO managed_library_files(downloadable_id,copy_id,download_id,bound_at) "
             "VALUES (?1,?2,?3,?4) ON CONFLICT(downloadable_id) DO UPDATE SET "
             "download_id=excluded.download_id,bound_at=excluded.bound_at",
             r.downloadable_id, r.copy.copy_id, r.download_id, r.changed_at));
  TELVO_TRY_VOID(db.run(kMapToProduct, r.new_sha, product_id, r.changed_at));
  return transaction.commit();
}

}  // namespace

BdlResult<ArtifactCopy> bind_new_managed_library_file(BdlStore& store,
                                                      const NewManagedLibraryFile& file) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return bind_in_transaction(*db, file);
}

BdlResult<void> rebind_managed_library_file(BdlStore& store, std::int64_t downloadable_id,
                                            const ArtifactCopy& bound_copy,
                                            std::string_view new_artifact_sha256,
                                            std::string_view download_id,
                                            std::string_view changed_at) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  return rebind_in_transaction(
      *db, Rebind{downloadable_id, bound_copy, new_artifact_sha256, download_id, changed_at});
}

BdlResult<std::optional<ManagedLibraryFile>> find_managed_library_file(
    BdlStore& store, std::int64_t downloadable_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement,
            db->query("SELECT m.downloadable_id,c.copy_id,c.warehouse_item_id,"
                      "c.artifact_sha256,c.stored_path,c.relative_path,m.download_id "
                      "FROM managed_library_files m JOIN artifact_copies c "
                      "ON c.copy_id=m.copy_id WHERE m.downloadable_id=?1",
                      downloadable_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<ManagedLibraryFile>();
  ManagedLibraryFile file;
  TELVO_TRY(file.downloadable_id, statement.read_int64(0));
  TELVO_TRY(file.copy_id, statement.read_text(1));
  TELVO_TRY(file.warehouse_item_id, statement.read_text(2));
  TELVO_TRY(file.artifact_sha256, statement.read_text(3));
  TELVO_TRY(file.stored_path, statement.read_text(4));
  TELVO_TRY(file.relative_path, statement.read_text(5));
  TELVO_TRY(file.download_id, statement.read_text(6));
  return std::optional<ManagedLibraryFile>(std::move(file));
}

BdlResult<bool> is_generated_copy_superseded(BdlStore& store, std::string_view warehouse_item_id,
                                             std::string_view artifact_sha256) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement,
            db->query("SELECT EXISTS(SELECT 1 FROM artifact_copies c "
                      "JOIN superseded_generated_copies s ON s.copy_id=c.copy_id "
                      "WHERE c.warehouse_item_id=?1 AND c.artifact_sha256=?2)",
                      warehouse_item_id, artifact_sha256));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return unexpected(BdlError::database("Query returned no rows"));
  TELVO_TRY(std::int64_t exists, statement.read_int64(0));
  return exists != 0;
}

}  // namespace telvo::bdl_store
