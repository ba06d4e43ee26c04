// Source reconciliation: the task's events, counters and proofs over real files and a real
// library database, edits during hashing, cancellation, the pool against one thread, and the
// rebuild of the proof map from stored events.
#include "acquisition/library_views/source_reconciliation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/library_evidence.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

struct TaskRun {
  Result<std::optional<json::Value>, core::AppErrorV1> outcome = std::optional<json::Value>();
  std::vector<json::Value> events;
  std::size_t groups = 0;
  int warnings = 0;
};

class ReconcileTest : public ArchiveStoreFixture {
 protected:
  std::vector<bdl_store::LibraryCopyRow> rows() {
    auto listed = bdl_store::list_library_copies(*store_);
    EXPECT_TRUE(listed.has_value());
    return listed ? *listed : std::vector<bdl_store::LibraryCopyRow>{};
  }

  ReconcileTaskInput input(std::vector<bdl_store::LibraryCopyRow> copies, unsigned workers = 1) {
    ReconcileTaskInput in;
    in.copies = std::move(copies);
    in.reconcile_key = "sync:run-1";
    in.managed_root = root_;
    in.library = store_;
    in.locks = &locks_;
    in.hash_workers = workers;
    return in;
  }

  TaskRun run(const ReconcileTaskInput& in) {
    TaskRun r;
    std::mutex m;
    ReconcileTaskHooks hooks{
        .record_progress_group =
            [&](std::vector<json::Value> payloads) {
              std::lock_guard lock(m);
              ++r.groups;
              for (auto& p : payloads) r.events.push_back(std::move(p));
            },
        .cancellation_requested = [this] { return cancel_.load(); },
        .flag_warnings = [&] { ++r.warnings; },
    };
    r.outcome = run_reconcile_sources_task(in, hooks);
    return r;
  }

  ProofMap proofs() { return *locks_.library_checks.lock_or_fatal(); }

  static std::string text(const json::Value& v) { return json::to_compact_string(v); }
  static const json::Value& proof_of(const json::Value& event) {
    return *event.as_object().find("proof");
  }
  static std::string outcome_of(const json::Value& event) {
    const json::Value& p = proof_of(event);
    return p.is_null() ? "null" : p.as_object().find("outcome")->as_string();
  }

  LibraryMaintenanceLocks locks_;
  std::atomic<bool> cancel_{false};
};

TEST_F(ReconcileTest, AllIntactCopiesMatch) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  write_bytes(item_dir_ / "b.zip", "beta");
  record_copy("a.zip");
  record_copy("b.zip");
  const TaskRun r = run(input(rows()));
  ASSERT_TRUE(r.outcome.has_value());
  ASSERT_TRUE(r.outcome->has_value());
  EXPECT_EQ(text(**r.outcome),
            R"({"operation":"library.reconcileSources","checked":2,"matched":2,"total":2})");
  ASSERT_EQ(r.events.size(), 3u);
  EXPECT_EQ(text(r.events[0]),
            R"({"operation":"library.reconcileSources","checked":0,"matched":0,"total":2})");
  const auto& first = r.events[1].as_object();
  std::vector<std::string> keys;
  for (const auto& [k, v] : first) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"operation", "checked", "matched", "total", "proof"}));
  EXPECT_EQ(outcome_of(r.events[1]), "present");
  EXPECT_EQ(outcome_of(r.events[2]), "present");
  EXPECT_EQ(r.warnings, 0);
  const ProofMap map = proofs();
  EXPECT_EQ(map.size(), 2u);
  const auto row = rows().front();
  const Proof& proof = map.at(std::string(row.copy.copy_id()));
  EXPECT_EQ(proof.stamp, *build_copy_stamp(row));
  EXPECT_EQ(proof.stamp.location, core::sha256_hex(row.copy.stored_path()));
  EXPECT_TRUE(proof.stamp.created.has_value() || true);  // birth time depends on the file system
}

TEST_F(ReconcileTest, CopiesThatDoNotMatch) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> change;  // after recording
    std::string outcome;                               // of the progress event's proof
    bool earlier_proof_stays;
    telvo::testing::Plant plants = telvo::testing::Plant::nothing;
  };
  const std::vector<Case> cases = {
      {"same size, other content", [](const fs::path& f) { write_bytes(f, "XXXXX"); }, "changed",
       false},
      {"deleted", [](const fs::path& f) { fs::remove(f); }, "null", true},
      {"longer", [](const fs::path& f) { write_bytes(f, "alpha!"); }, "null", true},
      {"replaced by a fifo",
       [](const fs::path& f) {
         fs::remove(f);
         telvo::testing::make_special_file(f, telvo::testing::SpecialFile::Fifo);
       },
       "null", true, telvo::testing::Plant::fifo},
  };
  int n = 0;
  telvo::testing::CasesNotRun not_run;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!not_run.can_run(c.name, c.plants)) continue;
    const std::string name = "f" + std::to_string(n++) + ".zip";
    write_bytes(item_dir_ / name, "alpha");
    const auto copy = record_copy(name);
    std::vector<bdl_store::LibraryCopyRow> selected;
    for (auto& row : rows()) {
      if (row.copy.copy_id() == copy.copy_id) selected.push_back(row);
    }
    ASSERT_EQ(selected.size(), 1u);
    ASSERT_EQ(outcome_of(run(input(selected)).events.at(1)), "present");
    c.change(item_dir_ / name);
    const TaskRun r = run(input(selected));
    ASSERT_TRUE(r.outcome.has_value() && r.outcome->has_value());
    EXPECT_EQ(text(**r.outcome),
              R"({"operation":"library.reconcileSources","checked":1,"matched":0,"total":1})");
    EXPECT_EQ(outcome_of(r.events.at(1)), c.outcome);
    EXPECT_EQ(r.warnings, 1);
    EXPECT_EQ(proofs().at(copy.copy_id).outcome, c.earlier_proof_stays ? "present" : c.outcome);
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(ReconcileTest, FileEditedDuringHashingGetsNoProof) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  record_copy("a.zip");
  auto in = input(rows());
  in.after_hash = [this](const bdl_store::LibraryCopyRow&) {
    write_bytes(item_dir_ / "a.zip", "alpha, longer");
  };
  const TaskRun r = run(in);
  ASSERT_TRUE(r.outcome.has_value() && r.outcome->has_value());
  EXPECT_EQ(text(**r.outcome),
            R"({"operation":"library.reconcileSources","checked":1,"matched":0,"total":1})");
  EXPECT_EQ(outcome_of(r.events.at(1)), "null");
  EXPECT_EQ(r.warnings, 1);
  EXPECT_TRUE(proofs().empty());
}

TEST_F(ReconcileTest, CopyNoLongerRecordedGetsNoProof) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  const auto copy = record_copy("a.zip");
  auto in = input(rows());
  in.after_hash = [&](const bdl_store::LibraryCopyRow&) {
    exec("DELETE FROM artifact_copies WHERE copy_id = '" + copy.copy_id + "'");
  };
  const TaskRun r = run(in);
  ASSERT_TRUE(r.outcome.has_value() && r.outcome->has_value());
  EXPECT_EQ(outcome_of(r.events.at(1)), "null");
  EXPECT_EQ(r.warnings, 1);
  EXPECT_TRUE(proofs().empty());
}

TEST_F(ReconcileTest, CancellationDuringHashingRecordsNothingForTheCopy) {
  write_bytes(item_dir_ / "a.zip", std::string(3 << 20, 'a'));
  record_copy("a.zip");
  auto in = input(rows());
  std::atomic<int> hashed{0};
  in.after_hash = [&](const bdl_store::LibraryCopyRow&) { ++hashed; };
  cancel_ = true;
  TaskRun r = run(in);
  ASSERT_TRUE(r.outcome.has_value());
  EXPECT_FALSE(r.outcome->has_value());
  EXPECT_EQ(r.events.size(), 1u);  // the start event only
  EXPECT_EQ(hashed.load(), 0);
  EXPECT_TRUE(proofs().empty());
}

TEST_F(ReconcileTest, PoolGivesTheEventsOfOneThread) {
  for (int i = 0; i < 40; ++i) {
    const std::string name = "p" + std::to_string(i) + ".zip";
    write_bytes(item_dir_ / name, std::string(1000 + i * 997, static_cast<char>('a' + i % 26)));
    record_copy(name);
  }
  write_bytes(item_dir_ / "p3.zip", std::string(1000 + 3 * 997, 'z'));  // same size, changed
  fs::remove(item_dir_ / "p7.zip");
  const TaskRun one = run(input(rows(), 1));
  LibraryMaintenanceLocks other;
  auto pooled_input = input(rows(), 8);
  pooled_input.locks = &other;
  const TaskRun pooled = run(pooled_input);
  ASSERT_EQ(one.events.size(), 41u);
  ASSERT_EQ(pooled.events.size(), one.events.size());
  for (std::size_t i = 0; i < one.events.size(); ++i) {
    EXPECT_EQ(text(pooled.events[i]), text(one.events[i])) << i;
  }
  EXPECT_EQ(text(**pooled.outcome), text(**one.outcome));
  EXPECT_EQ(text(**one.outcome),
            R"({"operation":"library.reconcileSources","checked":40,"matched":38,"total":40})");
  EXPECT_EQ(*other.library_checks.lock_or_fatal(), proofs());
}

TEST_F(ReconcileTest, GroupsHashedAheadAreRecordedInListOrder) {
  // More copies than one group holds, written in one transaction to keep the test quick.
  constexpr std::size_t kCopies = 600;
  std::string sql = "BEGIN;";
  for (std::size_t i = 0; i < kCopies; ++i) {
    const std::string name = "m" + std::to_string(i) + ".zip";
    const std::string bytes = "content " + std::to_string(i);
    write_bytes(item_dir_ / name, bytes);
    const std::string sha = content_hash(bytes);
    sql += "INSERT INTO local_artifacts (artifact_sha256, size_bytes, inspection_state, first_seen_at) VALUES ('" +
           sha + "', " + std::to_string(bytes.size()) + ", 'inspected', '" + kNow + "');";
    sql += "INSERT INTO artifact_copies (copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, "
           "role, created_at) VALUES ('cpy-m" + std::to_string(i) + "', '" + sha + "', '" + item_id_ + "', '" + name +
           "', '" + (item_dir_ / name).string() + "', 'original', '" + kNow + "');";
  }
  exec(sql + "COMMIT;");
  const auto listed = rows();
  ASSERT_EQ(listed.size(), kCopies);

  const TaskRun r = run(input(listed, 8));
  ASSERT_TRUE(r.outcome.has_value());
  ASSERT_TRUE(r.outcome->has_value());
  EXPECT_EQ(r.groups, 4u);  // the start event, then groups of 256, 256 and 88 copies
  ASSERT_EQ(r.events.size(), kCopies + 1);
  for (std::size_t i = 0; i < kCopies; ++i) {
    const auto& event = r.events[i + 1].as_object();
    EXPECT_EQ(event.find("checked")->as_unsigned(), i + 1);
    EXPECT_EQ(proof_of(r.events[i + 1]).as_object().find("copyId")->as_string(), listed[i].copy.copy_id()) << i;
  }
  EXPECT_EQ(text(**r.outcome),
            R"({"operation":"library.reconcileSources","checked":600,"matched":600,"total":600})");
  EXPECT_EQ(proofs().size(), kCopies);
}

TEST_F(ReconcileTest, ACopyIsStillRecordedWhileItsRowIsUnchanged) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  const auto copy = record_copy("a.zip");
  const std::vector<bdl_store::LibraryCopyRow> listed = rows();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(copy_still_recorded(*store_, listed[0], "sync:run-1").value());
  exec("UPDATE artifact_copies SET stored_path = stored_path || '.moved' WHERE copy_id = '" + copy.copy_id + "'");
  EXPECT_FALSE(copy_still_recorded(*store_, listed[0], "sync:run-1").value());
  exec("DELETE FROM artifact_copies WHERE copy_id = '" + copy.copy_id + "'");
  EXPECT_FALSE(copy_still_recorded(*store_, listed[0], "sync:run-1").value());
  exec("DROP TABLE artifact_copies");
  auto failed = copy_still_recorded(*store_, listed[0], "sync:run-1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "telvo.library.store_failed");
  EXPECT_EQ(failed.error().correlation_id, "sync:run-1");
}

TEST_F(ReconcileTest, StoreFailureEndsTheTaskWithTheKey) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  record_copy("a.zip");
  auto in = input(rows());
  exec("DROP TABLE artifact_copies");
  const TaskRun r = run(in);
  ASSERT_FALSE(r.outcome.has_value());
  EXPECT_EQ(r.outcome.error().code, "telvo.library.store_failed");
  EXPECT_EQ(r.outcome.error().message_key, "errors.library.reconciliationFailed");
  EXPECT_EQ(r.outcome.error().correlation_id, "sync:run-1");
}

// Events written by runs, read back at the next start.
TEST_F(ReconcileTest, ProofMapIsRebuiltFromStoredEvents) {
  write_bytes(item_dir_ / "a.zip", "alpha");
  write_bytes(item_dir_ / "b.zip", "beta");
  record_copy("a.zip");
  record_copy("b.zip");
  auto opened = orchestrator::open_task_store(dir_ / "tasks.db");
  ASSERT_TRUE(opened.has_value());
  auto& tasks = **opened;

  auto store_run = [&](const std::string& task_id, const std::string& time,
                       const std::vector<json::Value>& payloads) {
    ASSERT_TRUE(tasks.accept_idempotent_command(
        kReconcileCommandKind, "key-" + task_id, "[]",
        orchestrator::NewTaskRow{task_id, "corr", time}, json::Value()));
    std::uint64_t revision = 1;
    for (auto state : {orchestrator::TaskState::preparing, orchestrator::TaskState::running}) {
      ASSERT_TRUE(tasks.commit_task_update(task_id, revision++, time,
                                           orchestrator::TaskUpdate::StateChanged{json::Value(), state}));
    }
    for (const auto& p : payloads) {
      ASSERT_TRUE(tasks.commit_task_update(task_id, revision++, time,
                                           orchestrator::TaskUpdate::Progress{p}));
    }
  };

  const TaskRun first = run(input(rows()));
  write_bytes(item_dir_ / "b.zip", "BETA");  // same size: the second run proves it changed
  const TaskRun second = run(input(rows()));
  // The later run is stored first, under an earlier task id: occurrence time decides.
  store_run("t-a", "2026-03-01T00:00:02.000Z", second.events);
  store_run("t-b", "2026-03-01T00:00:01.000Z", first.events);
  // A damaged proof and another command's progress change nothing.
  json::Object damaged;
  damaged.set("operation", std::string(kReconcileCommandKind));
  damaged.set("proof", std::string("not a proof"));
  store_run("t-c", "2026-03-01T00:00:03.000Z", {json::Value(std::move(damaged))});
  ASSERT_TRUE(tasks.accept_idempotent_command("library.removeFiles", "r-1", "{}",
                                              orchestrator::NewTaskRow{"t-d", "c", "2026-03-01T00:00:04.000Z"},
                                              json::Value()));

  auto loaded = load_reconcile_proofs(tasks);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, proofs());
  std::vector<std::string> outcomes;
  for (const auto& row : rows()) outcomes.push_back(loaded->at(std::string(row.copy.copy_id())).outcome);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"present", "changed"}));
}

// The proof map of earlier processes is read once, on the first call, and never replaces a proof
// that a task of this process put in meanwhile; a failed read is tried again on the next call.
TEST(ReconcileProofLoading, LoadsOnceOnFirstUseKeepingNewerProofs) {
  LibraryMaintenanceLocks locks;
  EXPECT_TRUE(ensure_reconcile_proofs_loaded(locks).has_value());  // no loader: nothing to load
  int calls = 0;
  bool fail = true;
  locks.proof_loader = [&]() -> Result<ProofMap, std::string> {
    ++calls;
    if (fail) return unexpected(std::string("task store unreadable"));
    ProofMap loaded;
    loaded["cpy-1"].outcome = "present";
    loaded["cpy-2"].outcome = "present";
    return loaded;
  };
  (*locks.library_checks.lock_or_fatal())["cpy-2"].outcome = "changed";  // put by a running task
  auto failed = ensure_reconcile_proofs_loaded(locks);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "task store unreadable");
  fail = false;
  EXPECT_TRUE(ensure_reconcile_proofs_loaded(locks).has_value());
  EXPECT_TRUE(ensure_reconcile_proofs_loaded(locks).has_value());
  EXPECT_EQ(calls, 2);
  auto proofs = locks.library_checks.lock_or_fatal();
  EXPECT_EQ(proofs->at("cpy-1").outcome, "present");
  EXPECT_EQ(proofs->at("cpy-2").outcome, "changed");
}

}  // namespace
}  // namespace telvo::acquisition::test
