// The task database: one SQLite file keeping every task and its event journal, the idempotency
// records of commands (cancellation answers included), project mutation leases with their
// generation counters, and production domain records, so that tasks survive restarts.
//
// SqliteTaskStore owns the process's one writing connection to that file, behind the mutex
// "SQLite connection". Every operation holds the mutex for its whole run, transaction included,
// so any thread may call any operation; the connection lock is always the innermost lock and no
// operation calls out while holding it. The one exception is the full listing, which reads on
// connections of its own (core/sqlite_readers.hpp) so that a long history read and written out
// row by row never holds the other operations. Writes that span statements run in one BEGIN IMMEDIATE
// transaction that is rolled back on every early exit, so a failure never leaves half a change.
// Every failure is a TaskStoreError value (task_store_error.hpp). Nothing here writes to standard output; a task row
// that does not read back is reported once on standard error (see list_all_tasks).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "core/diagnostics.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/task_records.hpp"
#include "orchestrator/tasks/task_store_error.hpp"

namespace telvo::orchestrator {

// The line of a task row that does not read back ("{...}" filled in, core/line_text.hpp).
inline constexpr std::string_view kUnreadableTaskRow =
    "TELVO provider: task {task id} left out, its row does not read back: {error}";

// One tasks row.
struct StoredTask {
  std::string task_id;
  std::string correlation_id;
  TaskState state = TaskState::queued;
  std::uint64_t revision = 0;
  bool cancel_requested = false;
  std::optional<core::AppErrorV1> error;
  std::optional<json::Value> result;
  std::string created_at;
  std::string updated_at;
};

// One tasks row as a listing hands it over: checked as load_task checks it, with its texts in
// place (valid during the visit only) and its result as compact JSON text.
struct TaskListingRow {
  std::string_view task_id;
  std::string_view correlation_id;
  TaskState state = TaskState::queued;
  std::uint64_t revision = 0;
  bool cancel_requested = false;
  std::optional<core::AppErrorV1> error;
  // What json::write_json_value writes of the stored result; none without one.
  std::optional<std::string_view> result_json;
  std::string_view created_at;
  std::string_view updated_at;
};

// What a task listing learns before its rows.
struct TaskListingStart {
  std::uint64_t revision = 0;  // the highest event id, as read_max_task_event_id gives it
  std::size_t rows = 0;        // the rows stored, readable or not
};

// What start-up needs of a tasks row: no error record or result.
struct TaskHead {
  std::string task_id;
  std::string correlation_id;
  TaskState state = TaskState::queued;
  std::uint64_t revision = 0;
  bool cancel_requested = false;
  std::string created_at;
};

struct OpenTaskHeads {
  std::vector<TaskHead> heads;  // active tasks, by created_at then task_id
  std::int64_t history_mark = 0;
};

// The input of a task creation; the task starts queued at revision 1.
struct NewTaskRow {
  std::string task_id;
  std::string correlation_id;
  std::string created_at;
};

// One change that commit_task_update applies and journals.
struct TaskUpdate {
  // To an active state allowed by the transition rule.
  struct StateChanged {
    json::Value payload;
    TaskState state = TaskState::preparing;
  };
  struct Progress {
    json::Value payload;
  };
  // Sets cancel_requested; a no-op for a row that already carries it or has ended.
  struct CancellationRequested {
    json::Value payload;
  };
  // To a terminal state. The event's payload is the error when there is one, else the result.
  struct Completed {
    std::optional<core::AppErrorV1> error;
    std::optional<json::Value> result;
    TaskState state = TaskState::succeeded;
  };

  using Variant = std::variant<StateChanged, Progress, CancellationRequested, Completed>;

  template <typename V>
    requires std::is_constructible_v<Variant, V&&>
  TaskUpdate(V&& v) : value(std::forward<V>(v)) {}

  Variant value;
};

// What a caller already holds of a task row (the runtime keeps it in memory), so that a change
// need not read the row back. A row found otherwise is read and judged as without it.
struct KnownTaskRow {
  std::string_view correlation_id;
  TaskState state = TaskState::queued;
  bool cancel_requested = false;
};

// One change of a batch given to commit_task_updates.
struct TaskChange {
  std::string task_id;
  std::uint64_t expected_revision = 0;
  TaskUpdate update;
  std::string occurred_at = {};           // empty: the batch's time
  std::optional<KnownTaskRow> known = {};  // what the caller holds of the row, as for commit_task_update
};

struct AcceptedTask {
  StoredTask task;
  TaskEvent event;
};

struct CommandAcceptance {
  // The command was new: its task, accepted event and idempotency row were written.
  struct Accepted {
    StoredTask task;
    TaskEvent event;
  };
  // Seen before with the same fingerprint: the first command's task and stored response.
  struct Replayed {
    std::string task_id;
    json::Value response;
  };
  std::variant<Accepted, Replayed> value;
};

struct IdempotencyKeyRow {
  std::string idempotency_key;
  std::string request_fingerprint;
  std::string task_id;

  friend bool operator==(const IdempotencyKeyRow&, const IdempotencyKeyRow&) = default;
};

struct CancellationAcceptance {
  struct Replayed {
    StoredCancellationResult result;
  };
  // The event is there exactly when the outcome is "requested".
  struct Recorded {
    StoredCancellationResult result;
    std::optional<TaskEvent> event;
  };
  std::variant<Replayed, Recorded> value;
};

// "sha256:" and 64 hexadecimal digits, held with lower-case digits; the key of project leases.
class ProjectIdentity {
 public:
  // Takes the prefix in lower case only and the digits in either case.
  static std::optional<ProjectIdentity> parse(std::string_view text);
  const std::string& text() const { return text_; }
  friend bool operator==(const ProjectIdentity&, const ProjectIdentity&) = default;

 private:
  explicit ProjectIdentity(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

struct ProjectMutationLease {
  ProjectIdentity project_identity;
  std::uint64_t generation = 0;
  std::string owner_instance_id;
  std::string task_id;
  std::string acquired_at;
  std::string heartbeat_at;
  bool recovery_required = false;
  std::optional<std::string> recovery_marked_at;
  std::optional<std::string> inspection_id;
};

struct ProductionDomainRecord {
  std::string kind;  // "inspection" or "plan", as stored
  std::string task_id;
  json::Value document;
  json::Value binding;
};

class SqliteTaskStore {
 public:
  struct Impl;
  explicit SqliteTaskStore(std::unique_ptr<Impl> impl);
  ~SqliteTaskStore();
  SqliteTaskStore(const SqliteTaskStore&) = delete;
  SqliteTaskStore& operator=(const SqliteTaskStore&) = delete;

  const std::filesystem::path& path() const;

  // Whether new tasks may be journalled: true from opening, false for good once a new task's write
  // ended without telling whether its rows are there. Every runtime over this store reads it, and
  // while it is false the two writers of new tasks (insert_task_with_accepted_event,
  // accept_idempotent_command) refuse with TaskStoreError::JournalRecoveryRequired, writing
  // nothing, so that a front end meets the same refusal in every family.
  bool journal_healthy() const { return journal_healthy_.load(); }
  void clear_journal_healthy() { journal_healthy_.store(false); }

  // ---- Tasks and their journal ----

  StoreResult<AcceptedTask> insert_task_with_accepted_event(const NewTaskRow& row);
  // Applies one change if the row is still at `expected_revision`, raising it by one and
  // journalling the event of the new revision. No event: a cancellation request for a row that
  // already carries one or has ended (accepted whatever the expected revision).
  StoreResult<std::optional<TaskEvent>> commit_task_update(std::string_view task_id,
                                                           std::uint64_t expected_revision,
                                                           std::string_view occurred_at,
                                                           TaskUpdate update,
                                                           const KnownTaskRow* known = nullptr);
  // Applies each change as commit_task_update would, all in one transaction (one sync to disk):
  // a change that fails is undone alone and the others still go. One outcome per change, in
  // order; an error of the transaction itself leaves every change unwritten. A change without
  // its own time takes `occurred_at`.
  StoreResult<std::vector<StoreResult<std::optional<TaskEvent>>>> commit_task_updates(
      std::string_view occurred_at, std::vector<TaskChange> changes);
  // Journals `payloads` as progress events of one active task in one transaction: revisions
  // expected_revision + 1 onwards, in order, all or none. Gives the row's new revision
  // (unchanged, and nothing written, for no payloads).
  StoreResult<std::uint64_t> commit_task_progress_group(std::string_view task_id,
                                                        std::uint64_t expected_revision,
                                                        std::string_view occurred_at,
                                                        const std::vector<json::Value>& payloads,
                                                        const KnownTaskRow* known = nullptr);
  StoreResult<std::optional<StoredTask>> load_task(std::string_view task_id);
  // The same on a read connection of its own that takes no store lock and never waits: in WAL mode
  // no write holds it up (this process's nor another program's), and a lock that would (another
  // program's exclusive locking mode) fails it busy at once (is_task_store_busy). Without WAL, as
  // load_task. The last few answers are kept and given again while the database's WAL-index header
  // shows no commit since (sqlite_task_store_point_reads.hpp).
  StoreResult<std::optional<StoredTask>> load_task_without_waiting(std::string_view task_id);
  // The same into `task`, which keeps its texts' memory from one read to the next: a kept answer
  // is copied into it without allocating. `task` is unspecified after a failure.
  StoreResult<void> load_task_without_waiting(std::string_view task_id, std::optional<StoredTask>& task);
  // Opens the read connections ahead of the first reads (a listing's reader and the point reads'
  // connection, each with the schema read), so that the first listing or point read after start
  // does not pay for them. A failure is dropped: the read that needs the connection opens it and
  // answers as it would have. Any thread; meant for one beside the frame loop. Without WAL, nothing.
  void open_read_connections();
  // Every task row, by created_at then task_id. A row that does not read back (a damaged value,
  // an error record that does not read) is left out and reported once per process to the
  // diagnostics sink (kUnreadableTaskRow), so one bad row cannot keep every later start from
  // loading the others.
  StoreResult<std::vector<StoredTask>> list_all_tasks();
  // The rows whose task id begins with `prefix` (byte for byte), in the same order and left out
  // alike, read through the task id's index: their cost follows those rows, not the history.
  StoreResult<std::vector<StoredTask>> list_tasks_with_id_prefix(std::string_view prefix);
  // The same rows with the application revision of the same moment, handed over one at a time
  // instead of held together: `start` gets the revision and the number of rows first, then
  // `visit` each row, read in place rather than copied out. In WAL mode they are read on a read
  // connection, in one read transaction, with no store lock held: every other operation (writes
  // included) goes on meanwhile and the listing does not see its changes. Otherwise both run
  // under the store's lock; so they must not call this store nor anything that may wait for it.
  StoreResult<void> visit_task_listing(const std::function<void(const TaskListingStart&)>& start,
                                       const std::function<void(const TaskListingRow&)>& visit);
  // The heads of the open (active) tasks only, through an index, and the history mark: every
  // task stored at that moment has a row number up to it. Start-up reads this instead of every
  // row, so that its cost follows the open work, not the history.
  StoreResult<OpenTaskHeads> list_open_task_heads();
  // The head of a task stored by the time of `history_mark`; none when there is no such task or
  // its row does not read back (reported like an unreadable row of a listing).
  StoreResult<std::optional<TaskHead>> load_task_head_up_to(std::string_view task_id, std::int64_t history_mark);
  // Where unreadable rows are reported; none (the default) drops the lines.
  void set_diagnostics(core::DiagnosticSink sink);
  // The task's events with a revision above `revision`, in ascending revision.
  StoreResult<std::vector<TaskEvent>> list_task_events_after(std::string_view task_id,
                                                             std::uint64_t revision);
  // The highest event id, 0 without events: the application revision of snapshots.
  StoreResult<std::uint64_t> read_max_task_event_id();
  // "PRAGMA wal_checkpoint(TRUNCATE);", once, when the host stops.
  StoreResult<void> checkpoint_task_database();

  // ---- Commands ----

  StoreResult<CommandAcceptance> accept_idempotent_command(std::string_view command_kind,
                                                           std::string_view idempotency_key,
                                                           std::string_view request_fingerprint,
                                                           const NewTaskRow& task,
                                                           const json::Value& response);
  // (key, fingerprint, task id) of one command kind, by key.
  StoreResult<std::vector<IdempotencyKeyRow>> list_command_idempotency_keys(
      std::string_view command_kind);
  // Records a cancellation request once per key (command kind "task.requestCancellation").
  StoreResult<CancellationAcceptance> request_task_cancellation_command(
      std::string_view idempotency_key, std::string_view request_fingerprint,
      std::string_view task_id, std::optional<std::uint64_t> observed_revision,
      std::string_view request_time);

  // ---- Project mutation leases ----

  StoreResult<ProjectMutationLease> acquire_project_lease(const ProjectIdentity& project,
                                                          std::string_view owner_instance_id,
                                                          std::string_view task_id,
                                                          std::string_view now);
  StoreResult<ProjectMutationLease> take_over_project_lease(const ProjectIdentity& project,
                                                            std::uint64_t expected_generation,
                                                            std::string_view owner_instance_id,
                                                            std::string_view task_id,
                                                            std::string_view inspection_id,
                                                            std::string_view now);
  StoreResult<void> release_project_lease(const ProjectIdentity& project,
                                          std::string_view owner_instance_id,
                                          std::uint64_t generation);
  StoreResult<std::optional<ProjectMutationLease>> load_project_lease(
      const ProjectIdentity& project);
  // Every lease, by project identity.
  StoreResult<std::vector<ProjectMutationLease>> list_leased_projects();
  // Marks the unmarked leases of other instances (or of this one); gives how many it marked.
  StoreResult<std::uint64_t> mark_foreign_leases_for_recovery(std::string_view own_instance_id,
                                                              std::string_view now);
  StoreResult<std::uint64_t> mark_own_leases_for_recovery(std::string_view own_instance_id,
                                                          std::string_view now);

  // ---- Production domain records ----

  // The first registration of a domain id wins; later ones change nothing and succeed. True when
  // this call inserted the row.
  StoreResult<bool> insert_production_domain_record(std::string_view domain_id,
                                                    std::string_view kind,
                                                    std::string_view task_id,
                                                    std::string_view document_json,
                                                    std::string_view binding_json,
                                                    std::string_view created_at);
  StoreResult<std::optional<ProductionDomainRecord>> load_production_domain_record(
      std::string_view domain_id);

  // ---- Legacy import ----

  // Copies, once per store, the tasks of this module (and their events, idempotency rows,
  // domain records and leases) and every lease generation from an older task database of the
  // same format, attached read-only. The marker "module_split_import_v1" records the outcome:
  //   "kelm"                          every owned row was copied;
  //   "kelm, skipped {n} rows already present"  rows whose key the store already held were left
  //                                   out (the store's row wins; generations keep the higher);
  // A refused import returns its error and writes nothing (no marker), so the next call tries
  // again; a "failed: {error}" marker that earlier versions wrote counts as no import.
  // Events get new event ids, so they never collide with the store's own journal.
  StoreResult<void> import_legacy_task_database(const std::filesystem::path& legacy_path);

 private:
  // The store's own translation units and white-box tests reach the connection through this.
  friend Impl& store_internals(SqliteTaskStore& store);
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> journal_healthy_{true};
};

// Creates the folder, opens (or creates) the file and migrates its schema to the current level.
// A link, a folder or a hard link in place of its -wal or -shm file is refused before SQLite opens
// it (Database, core::check_journal_files' text).
StoreResult<std::shared_ptr<SqliteTaskStore>> open_task_store(const std::filesystem::path& path);

}  // namespace telvo::orchestrator
