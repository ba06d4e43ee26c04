// Project mutation leases with their generation fences, and production domain records.
#include "orchestrator/tasks/sqlite_task_store.hpp"

#include "core/ascii.hpp"
#include "core/sha256.hpp"
#include "orchestrator/tasks/sqlite_task_store_rows.hpp"

namespace telvo::orchestrator {

using namespace store_rows;

namespace {

TaskStoreError invalid_identity() {
  return TaskStoreError::CorruptValue{"project identity", "invalid digest"};
}

StoreResult<std::optional<ProjectMutationLease>> select_project_lease(Connection& db,
                                                                     std::string_view identity) {
  TELVO_TRY(Statement st, db.query("SELECT project_identity, generation, owner_instance_id, task_id, "
                                   "acquired_at, heartbeat_at, recovery_required, recovery_marked_at, "
                                   "inspection_id FROM project_mutation_leases WHERE project_identity = ?1",
                                   identity));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return std::optional<ProjectMutationLease>();
  TELVO_TRY(std::string stored_identity, st.read_text(0));
  TELVO_TRY(std::int64_t generation, st.read_int64(1));
  TELVO_TRY(std::string owner, st.read_text(2));
  TELVO_TRY(std::string task_id, st.read_text(3));
  TELVO_TRY(std::string acquired_at, st.read_text(4));
  TELVO_TRY(std::string heartbeat_at, st.read_text(5));
  TELVO_TRY(std::int64_t recovery_required, st.read_int64(6));
  TELVO_TRY(auto recovery_marked_at, st.read_optional_text(7));
  TELVO_TRY(auto inspection_id, st.read_optional_text(8));
  auto parsed = ProjectIdentity::parse(stored_identity);
  if (!parsed) return unexpected(invalid_identity());
  TELVO_TRY(std::uint64_t checked_generation, revision_from_sql(generation, "lease generation"));
  return std::optional<ProjectMutationLease>(ProjectMutationLease{
      std::move(*parsed), checked_generation, std::move(owner), std::move(task_id),
      std::move(acquired_at), std::move(heartbeat_at), recovery_required != 0,
      std::move(recovery_marked_at), std::move(inspection_id)});
}

StoreResult<std::int64_t> next_generation(Connection& db, std::string_view identity) {
  TELVO_TRY(Statement st, db.query("INSERT INTO project_lease_generations(project_identity, generation) "
                                   "VALUES (?1, 1) ON CONFLICT(project_identity) DO UPDATE SET "
                                   "generation = generation + 1 RETURNING generation",
                                   identity));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return unexpected(TaskStoreError::Database{"generation upsert returned no row"});
  return st.read_int64(0);
}

StoreResult<std::int64_t> bump_lease_generation(Connection& db, std::string_view identity) {
  TELVO_TRY(Statement st, db.query("UPDATE project_lease_generations SET generation = generation + 1 "
                                   "WHERE project_identity = ?1 RETURNING generation",
                                   identity));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return unexpected(TaskStoreError::Database{"lease generation row is missing"});
  return st.read_int64(0);
}

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// A lease written in the running transaction must read back; its absence is a broken invariant.
StoreResult<ProjectMutationLease> read_back_lease(Connection& db, std::string_view identity,
                                                  const char* invariant) {
  TELVO_TRY(auto lease, select_project_lease(db, identity));
  if (!lease) return unexpected(TaskStoreError::InvariantBreak{invariant});
  return std::move(*lease);
}

StoreResult<std::uint64_t> mark_leases(Connection& db, std::string_view sql,
                                       std::string_view own_instance_id, std::string_view now) {
  TELVO_TRY(std::int64_t changed, db.run(sql, now, own_instance_id));
  return static_cast<std::uint64_t>(changed);
}

}  // namespace

std::optional<ProjectIdentity> ProjectIdentity::parse(std::string_view text) {
  if (!core::is_sha256_content_hash(text, core::HexDigits::either_case)) return std::nullopt;
  return ProjectIdentity(core::ascii_lower(text));
}

StoreResult<ProjectMutationLease> SqliteTaskStore::acquire_project_lease(
    const ProjectIdentity& project, std::string_view owner_instance_id, std::string_view task_id,
    std::string_view now) {
  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  const std::string& identity = project.text();
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  TELVO_TRY(auto held, select_project_lease(db, identity));
  if (held) {
    if (held->owner_instance_id == owner_instance_id && held->task_id == task_id) return std::move(*held);
    return unexpected(TaskStoreError::LeaseHeld{identity, held->owner_instance_id, held->generation,
                                                held->recovery_required});
  }
  TELVO_TRY(std::int64_t generation, next_generation(db, identity));
  TELVO_TRY_VOID(
      db.run("INSERT INTO project_mutation_leases(project_identity, generation, "
             "owner_instance_id, task_id, acquired_at, heartbeat_at, "
             "recovery_required) VALUES (?1, ?2, ?3, ?4, ?5, ?5, 0)",
             identity, generation, owner_instance_id, task_id, now));
  TELVO_TRY(ProjectMutationLease lease,
            read_back_lease(db, identity, "lease was inserted in this transaction"));
  TELVO_TRY_VOID(tx.commit());
  return lease;
}

StoreResult<ProjectMutationLease> SqliteTaskStore::take_over_project_lease(
    const ProjectIdentity& project, std::uint64_t expected_generation,
    std::string_view owner_instance_id, std::string_view task_id, std::string_view inspection_id,
    std::string_view now) {
  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  const std::string& identity = project.text();
  TELVO_TRY(Transaction tx, Transaction::begin(db));
  TELVO_TRY(auto held, select_project_lease(db, identity));
  if (!held || held->generation != expected_generation) {
    return unexpected(TaskStoreError::LeaseFenceMismatch{identity, expected_generation});
  }
  if (!held->recovery_required || is_blank(inspection_id)) {
    return unexpected(TaskStoreError::LeaseInspectionRequired{identity});
  }
  TELVO_TRY(std::int64_t expected, revision_to_sql(expected_generation));
  TELVO_TRY(std::int64_t generation, bump_lease_generation(db, identity));
  TELVO_TRY_VOID(
      db.run("UPDATE project_mutation_leases SET generation = ?1, "
             "owner_instance_id = ?2, task_id = ?3, acquired_at = ?4, "
             "heartbeat_at = ?4, recovery_required = 0, recovery_marked_at = "
             "NULL, inspection_id = ?5 WHERE project_identity = ?6 AND "
             "generation = ?7",
             generation, owner_instance_id, task_id, now, inspection_id, identity, expected));
  TELVO_TRY(ProjectMutationLease lease,
            read_back_lease(db, identity, "lease remains present after takeover"));
  TELVO_TRY_VOID(tx.commit());
  return lease;
}

StoreResult<void> SqliteTaskStore::release_project_lease(const ProjectIdentity& project,
                                                         std::string_view owner_instance_id,
                                                         std::uint64_t generation) {
  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  const std::string& identity = project.text();
  TELVO_TRY(auto held, select_project_lease(db, identity));
  if (held && held->recovery_required) {
    return unexpected(TaskStoreError::LeaseInspectionRequired{identity});
  }
  TELVO_TRY(std::int64_t sql_generation, revision_to_sql(generation));
  TELVO_TRY(std::int64_t changed,
            db.run("DELETE FROM project_mutation_leases WHERE project_identity = ?1 AND "
                   "owner_instance_id = ?2 AND generation = ?3",
                   identity, owner_instance_id, sql_generation));
  if (changed != 1) return unexpected(TaskStoreError::LeaseFenceMismatch{identity, generation});
  return {};
}

StoreResult<std::optional<ProjectMutationLease>> SqliteTaskStore::load_project_lease(
    const ProjectIdentity& project) {
  TELVO_TRY(auto locked, impl_->lock());
  return select_project_lease(locked->db, project.text());
}

StoreResult<std::vector<ProjectMutationLease>> SqliteTaskStore::list_leased_projects() {
  TELVO_TRY(auto locked, impl_->lock());
  Connection& db = locked->db;
  std::vector<std::string> identities;
  {
    TELVO_TRY(Statement st, db.query("SELECT project_identity FROM project_mutation_leases ORDER BY "
                                     "project_identity"));
    for (;;) {
      TELVO_TRY(Step step, st.step());
      if (step == Step::Done) break;
      TELVO_TRY(std::string identity, st.read_text(0));
      identities.push_back(std::move(identity));
    }
  }
  std::vector<ProjectMutationLease> leases;
  for (const std::string& identity : identities) {
    if (!ProjectIdentity::parse(identity)) return unexpected(invalid_identity());
    TELVO_TRY(auto lease, select_project_lease(db, identity));
    if (lease) leases.push_back(std::move(*lease));
  }
  return leases;
}

StoreResult<std::uint64_t> SqliteTaskStore::mark_foreign_leases_for_recovery(
    std::string_view own_instance_id, std::string_view now) {
  TELVO_TRY(auto locked, impl_->lock());
  return mark_leases(locked->db,
                     "UPDATE project_mutation_leases SET recovery_required = 1, recovery_marked_at "
                     "= ?1 WHERE owner_instance_id <> ?2 AND recovery_required = 0",
                     own_instance_id, now);
}

StoreResult<std::uint64_t> SqliteTaskStore::mark_own_leases_for_recovery(
    std::string_view own_instance_id, std::string_view now) {
  TELVO_TRY(auto locked, impl_->lock());
  return mark_leases(locked->db,
                     "UPDATE project_mutation_leases SET recovery_required = 1, recovery_marked_at "
                     "= ?1 WHERE owner_instance_id = ?2 AND recovery_required = 0",
                     own_instance_id, now);
}

// ---- Production domain records ----

StoreResult<bool> SqliteTaskStore::insert_production_domain_record(
    std::string_view domain_id, std::string_view kind, std::string_view task_id,
    std::string_view document_json, std::string_view binding_json, std::string_view created_at) {
  TELVO_TRY(auto locked, impl_->lock());
  TELVO_TRY(
      const std::int64_t inserted,
      locked->db.run("INSERT INTO production_domain_records( domain_id, kind, task_id, "
                     "document_json, binding_json, created_at ) VALUES (?1, ?2, ?3, ?4, "
                     "?5, ?6) ON CONFLICT(domain_id) DO NOTHING",
                     domain_id, kind, task_id, document_json, binding_json, created_at));
  return inserted == 1;
}

StoreResult<std::optional<ProductionDomainRecord>> SqliteTaskStore::load_production_domain_record(
    std::string_view domain_id) {
  TELVO_TRY(auto locked, impl_->lock());
  TELVO_TRY(Statement st, locked->db.query("SELECT kind, task_id, document_json, binding_json FROM "
                                           "production_domain_records WHERE domain_id = ?1",
                                           domain_id));
  TELVO_TRY(Step step, st.step());
  if (step == Step::Done) return std::optional<ProductionDomainRecord>();
  ProductionDomainRecord record;
  TELVO_TRY(record.kind, st.read_text(0));
  TELVO_TRY(record.task_id, st.read_text(1));
  TELVO_TRY(std::string document, st.read_text(2));
  TELVO_TRY(std::string binding, st.read_text(3));
  TELVO_TRY(record.document, parse_json_column(document));
  TELVO_TRY(record.binding, parse_json_column(binding));
  return std::optional<ProductionDomainRecord>(std::move(record));
}

}  // namespace telvo::orchestrator
