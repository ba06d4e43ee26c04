#include "bdl_store/archive_members.hpp"
#include "bdl_store/warehouse_values.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/store_internal.hpp"
#include "core/time.hpp"

namespace telvo::bdl_store {

namespace {

BdlError parent_changed() { return BdlError::invalid_event("archive parent changed"); }

BdlResult<void> check_parent_unchanged(core::Connection& db, const ArtifactCopy& parent) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT EXISTS(SELECT 1 FROM artifact_copies WHERE copy_id=?1 AND "
                     "artifact_sha256=?2 AND stored_path=?3 AND warehouse_item_id=?4 "
                     "AND role='original')",
                     parent.copy_id, parent.artifact_sha256, parent.stored_path,
                     parent.warehouse_item_id));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return unexpected(BdlError::database("Query returned no rows"));
  TELVO_TRY(std::int64_t found, statement.read_int64(0));
  if (found == 0) return unexpected(parent_changed());
  return {};
}

BdlResult<std::optional<std::string>> find_member_copy(core::Connection& db,
                                                       std::string_view parent_copy_id,
                                                       std::string_view member_path) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT copy_id FROM archive_members WHERE parent_copy_id=?1 AND "
                     "member_path=?2",
                     parent_copy_id, member_path));
  TELVO_TRY(core::Step row, statement.step());
  if (row == core::Step::Done) return std::optional<std::string>();
  TELVO_TRY(std::string copy_id, statement.read_text(0));
  return std::optional<std::string>(std::move(copy_id));
}

// The member's copy id: the one an earlier expansion made, pointed at the new content, or a new
// copy in the parent's warehouse item.
BdlResult<std::string> place_member_copy(core::Connection& db, const ArtifactCopy& parent,
                                         const ExpandedArchiveMember& member,
                                         std::string new_copy_id, std::string_view recorded_at) {
  TELVO_TRY(std::optional<std::string> existing,
            find_member_copy(db, parent.copy_id, member.member_path));
  if (existing) {
    TELVO_TRY_VOID(
        db.run("UPDATE artifact_copies SET artifact_sha256=?1,"
               "relative_path=?2,stored_path=?3 WHERE copy_id=?4",
               member.artifact_sha256, member.relative_path, member.stored_path, *existing));
    return std::move(*existing);
  }
  TELVO_TRY_VOID(
      db.run("INSERT INTO artifact_copies(copy_id,artifact_sha256,warehouse_item_id,relative_path,"
             "stored_path,role,created_at) VALUES (?1,?2,?3,?4,?5,'original',?6)",
             new_copy_id, member.artifact_sha256, parent.warehouse_item_id, member.relative_path,
             member.stored_path, recorded_at));
  return new_copy_id;
}

BdlResult<std::string> record_member(core::Connection& db, const ArtifactCopy& parent,
                                     const ExpandedArchiveMember& member, std::string new_copy_id,
                                     std::string_view recorded_at) {
  if (member.size_bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return unexpected(BdlError::invalid_event("archive member size"));
  }
  TELVO_TRY_VOID(
      db.run("INSERT INTO local_artifacts(artifact_sha256,size_bytes,suggested_file_name,"
             "inspection_state,first_seen_at,inspected_at) VALUES (?1,?2,?3,'inspected',?4,?4) "
             "ON CONFLICT(artifact_sha256) DO NOTHING",
             member.artifact_sha256, static_cast<std::int64_t>(member.size_bytes),
             member.member_path, recorded_at));
  TELVO_TRY(std::string copy_id,
            place_member_copy(db, parent, member, std::move(new_copy_id), recorded_at));
  TELVO_TRY_VOID(
      db.run("INSERT INTO archive_members(copy_id,parent_copy_id,parent_sha256,member_path) "
             "VALUES (?1,?2,?3,?4) ON CONFLICT(copy_id) DO UPDATE SET "
             "parent_sha256=excluded.parent_sha256",
             copy_id, parent.copy_id, parent.artifact_sha256, member.member_path));
  return copy_id;
}

// The copies of members that the expansion just recorded no longer yields: their files went with
// the expansion it replaced. Deleting a copy deletes its lineage row.
BdlResult<void> delete_members_not_in(core::Connection& db, std::string_view parent_copy_id,
                                      const std::set<std::string>& kept) {
  TELVO_TRY(core::Statement statement,
            db.query("SELECT copy_id FROM archive_members WHERE parent_copy_id=?1", parent_copy_id));
  TELVO_TRY(std::vector<std::string> copy_ids,
            core::collect_rows(statement, [&] { return statement.read_text(0); }));
  for (const std::string& copy_id : copy_ids) {
    if (kept.count(copy_id) == 0) TELVO_TRY_VOID(db.run("DELETE FROM artifact_copies WHERE copy_id=?1", copy_id));
  }
  return {};
}

}  // namespace

std::string format_archive_member_copy_id(unsigned __int128 nanos, std::size_t position) {
  return "cpy-zip-" + core::to_decimal(nanos) + "-" + std::to_string(position);
}

BdlResult<void> record_archive_member_copies(BdlStore& store, const ArtifactCopy& parent,
                                             const std::vector<ExpandedArchiveMember>& members,
                                             std::string_view recorded_at) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Transaction transaction, core::Transaction::begin(*db));
  TELVO_TRY_VOID(check_parent_unchanged(*db, parent));
  // The same strictly increasing clock as every other clock-derived id, so two expansions in
  // one nanosecond do not repeat member ids.
  TELVO_TRY(const std::uint64_t nanos, next_clock_id_nanos());
  std::set<std::string> recorded;
  for (std::size_t position = 0; position < members.size(); ++position) {
    TELVO_TRY(std::string copy_id, record_member(*db, parent, members[position],
                                                 format_archive_member_copy_id(nanos, position), recorded_at));
    recorded.insert(std::move(copy_id));
  }
  TELVO_TRY_VOID(delete_members_not_in(*db, parent.copy_id, recorded));
  TELVO_TRY_VOID(db->run(
      "INSERT INTO archive_expansions(parent_copy_id,parent_sha256,state,error_code,updated_at) "
      "VALUES (?1,?2,'expanded',NULL,?3) ON CONFLICT(parent_copy_id) DO UPDATE SET "
      "parent_sha256=excluded.parent_sha256,state=excluded.state,error_code=NULL,"
      "updated_at=excluded.updated_at",
      parent.copy_id, parent.artifact_sha256, recorded_at));
  return transaction.commit();
}

BdlResult<void> set_archive_expansion_state(BdlStore& store, const ArtifactCopy& parent,
                                            std::string_view state, std::string_view error_code,
                                            std::string_view updated_at) {
  if (state != "failed" && state != "cancelled") {
    return unexpected(BdlError::invalid_event("archive state"));
  }
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(std::int64_t changed,
            db->run("INSERT INTO archive_expansions(parent_copy_id,parent_sha256,state,error_code,"
                    "updated_at) SELECT copy_id,artifact_sha256,?3,?4,?5 FROM artifact_copies "
                    "WHERE copy_id=?1 AND artifact_sha256=?2 ON CONFLICT(parent_copy_id) DO UPDATE "
                    "SET parent_sha256=excluded.parent_sha256,state=excluded.state,"
                    "error_code=excluded.error_code,updated_at=excluded.updated_at",
                    parent.copy_id, parent.artifact_sha256, state, error_code, updated_at));
  if (changed != 1) return unexpected(parent_changed());
  return {};
}

BdlResult<std::vector<ArchiveMember>> list_archive_members(BdlStore& store,
                                                           std::string_view parent_copy_id) {
  TELVO_TRY(LockedConnection db, lock_store(store));
  TELVO_TRY(core::Statement statement,
            db->query("SELECT c.copy_id,m.member_path,c.stored_path,c.artifact_sha256,"
                      "m.parent_sha256 FROM archive_members m JOIN artifact_copies c "
                      "ON c.copy_id=m.copy_id WHERE m.parent_copy_id=?1 "
                      "ORDER BY m.member_path",
                      parent_copy_id));
  std::vector<ArchiveMember> members;
  for (;;) {
    TELVO_TRY(core::Step row, statement.step());
    if (row == core::Step::Done) break;
    ArchiveMember member;
    TELVO_TRY(member.copy_id, statement.read_text(0));
    TELVO_TRY(member.member_path, statement.read_text(1));
    TELVO_TRY(member.stored_path, statement.read_text(2));
    TELVO_TRY(member.artifact_sha256, statement.read_text(3));
    TELVO_TRY(member.parent_sha256, statement.read_text(4));
    members.push_back(std::move(member));
  }
  return members;
}

}  // namespace telvo::bdl_store
