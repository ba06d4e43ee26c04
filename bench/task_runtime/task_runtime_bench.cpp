// Task runtime throughput against a plain SQLite program, and the memory of a runtime that holds
// many finished tasks.
//
//   BM_RuntimeVsPlain/N     each iteration runs both, in alternating order (the disk is shared,
//                           so their rates are only comparable when measured side by side):
//                           - the runtime: N tasks with trivial bodies submitted to one runtime,
//                             waiting for all N completed events;
//                           - the plain program: the same rows and events written with the SQLite
//                             C API alone, four transactions per task;
//                           - the same grouped as the runtime journals them: the creation, then
//                             the worker's three steps in one transaction (two per task, about the
//                             1.99 syncs per task the runtime makes); runtime_share_equal_syncs
//                             is the share on equal work (aim >= 0.85).
//                           Both on a real file (WAL, synchronous FULL). Counters: tasks per second
//                           of each, the runtime's share of the plain rate, and the syncs per task
//                           each arm asked of the file system (counted by a VFS that every
//                           connection of the process goes through), which shows whether the
//                           grouped arm makes as many as the runtime.
//   BM_RuntimeMemory/100000 opens a runtime over a database of 100,000 finished tasks and reports
//                           the heap the runtime keeps for them.
//
// TELVO_BENCH_DIR names the folder for the database files (default: the current folder). A smoke
// run: 5 tasks, 1,000 finished tasks, 50 progress events (one partial group), one iteration.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_smoke.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace {

using namespace telvo;
using namespace telvo::orchestrator;

// A fresh folder beside the build (a real disk, not a memory file system), removed afterwards.
class BenchDir {
 public:
  BenchDir() {
    const char* base = std::getenv("TELVO_BENCH_DIR");
    path_ = std::filesystem::path(base ? base : std::filesystem::current_path().string()) /
            ("task-runtime-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path db() const { return path_ / "tasks.db"; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::abort();
  }
}

std::shared_ptr<SqliteTaskStore> fresh_store(const BenchDir& dir) {
  auto store = open_task_store(dir.db());
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().to_string().c_str());
    std::abort();
  }
  return *store;
}

// Seconds of processor time that the whole process has used so far (every thread).
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Every connection of the process opens its files through this VFS: it hands each call to the
// default one and counts the syncs.
std::atomic<std::uint64_t> g_syncs{0};
sqlite3_vfs* g_base_vfs = nullptr;
sqlite3_vfs g_counting_vfs;

struct CountingFile {
  sqlite3_file base;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real(); }

const sqlite3_io_methods kCountingMethods = {
    3,
    [](sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); },
    [](sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return real_of(f)->pMethods->xRead(real_of(f), p, n, o); },
    [](sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
      return real_of(f)->pMethods->xWrite(real_of(f), p, n, o);
    },
    [](sqlite3_file* f, sqlite3_int64 size) { return real_of(f)->pMethods->xTruncate(real_of(f), size); },
    [](sqlite3_file* f, int flags) {
      g_syncs.fetch_add(1);
      return real_of(f)->pMethods->xSync(real_of(f), flags);
    },
    [](sqlite3_file* f, sqlite3_int64* size) { return real_of(f)->pMethods->xFileSize(real_of(f), size); },
    [](sqlite3_file* f, int lock) { return real_of(f)->pMethods->xLock(real_of(f), lock); },
    [](sqlite3_file* f, int lock) { return real_of(f)->pMethods->xUnlock(real_of(f), lock); },
    [](sqlite3_file* f, int* out) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return real_of(f)->pMethods->xFileControl(real_of(f), op, arg); },
    [](sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); },
    [](sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
      return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
    },
    [](sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); },
    [](sqlite3_file* f, int remove) { return real_of(f)->pMethods->xShmUnmap(real_of(f), remove); },
    [](sqlite3_file* f, sqlite3_int64 o, int n, void** out) {
      return real_of(f)->pMethods->xFetch(real_of(f), o, n, out);
    },
    [](sqlite3_file* f, sqlite3_int64 o, void* p) { return real_of(f)->pMethods->xUnfetch(real_of(f), o, p); },
};

int counting_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* counting = reinterpret_cast<CountingFile*>(file);
  counting->base.pMethods = nullptr;
  const int rc = g_base_vfs->xOpen(g_base_vfs, name, counting->real(), flags, out_flags);
  if (counting->real()->pMethods != nullptr) counting->base.pMethods = &kCountingMethods;
  return rc;
}

// Makes the counting VFS the default, once, before any connection opens.
void count_syncs() {
  static const bool registered = [] {
    g_base_vfs = sqlite3_vfs_find(nullptr);
    g_counting_vfs = *g_base_vfs;
    g_counting_vfs.zName = "telvo-bench-counting";
    g_counting_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_base_vfs->szOsFile;
    g_counting_vfs.xOpen = counting_open;
    return sqlite3_vfs_register(&g_counting_vfs, 1) == SQLITE_OK;
  }();
  if (!registered) std::abort();
}

struct Measured {
  double seconds = 0;
  double cpu_seconds = 0;
  std::uint64_t syncs = 0;
};

Measured run_runtime_tasks(std::size_t n) {
  BenchDir dir;
  auto runtime = *open_task_runtime(fresh_store(dir), std::make_shared<core::SystemClock>(),
                                    std::make_shared<core::SequentialTaskIdGenerator>());
  auto events = *runtime->subscribe_task_events();
  const double cpu_start = process_cpu_seconds();
  const std::uint64_t syncs_start = g_syncs.load();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    TaskSpec spec;
    spec.body = [](const TaskHandle&) -> TaskBodyOutcome { return std::optional<json::Value>(json::Value(1u)); };
    if (!runtime->submit_task_plain(std::move(spec))) std::abort();
  }
  std::size_t completed = 0;
  while (completed < n) {
    auto event = events.recv();
    if (!event) std::abort();
    if (event->kind == TaskEventKind::completed) ++completed;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double cpu = process_cpu_seconds() - cpu_start;
  const std::uint64_t syncs = g_syncs.load() - syncs_start;
  // Workers let go of the runtime right after their task's completed event.
  while (runtime.use_count() > 1) std::this_thread::yield();
  return Measured{took.count(), cpu, syncs};
}

// The runtime's writes for one task, by hand: creation with its accepted event, then preparing,
// running and the completion, each with its event, each in its own transaction.
class PlainWriter {
 public:
  explicit PlainWriter(const std::filesystem::path& path) {
    check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db_, "open");
    check(sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;", nullptr,
                       nullptr, nullptr),
          db_, "pragmas");
    insert_task_ = prepare("INSERT INTO tasks(task_id, correlation_id, state, revision, cancel_requested, "
                           "created_at, updated_at) VALUES (?1, ?2, 'queued', 1, 0, ?3, ?3)");
    update_task_ = prepare("UPDATE tasks SET state = ?1, revision = ?2, result_json = COALESCE(?3, result_json), "
                           "updated_at = ?4 WHERE task_id = ?5 AND revision = ?6");
    insert_event_ = prepare("INSERT INTO task_events(task_id, revision, kind, state, occurred_at, correlation_id, "
                            "payload_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    begin_ = prepare("BEGIN IMMEDIATE");
    commit_ = prepare("COMMIT");
  }
  ~PlainWriter() {
    for (sqlite3_stmt* s : {insert_task_, update_task_, insert_event_, begin_, commit_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  void write_task(const std::string& id, const std::string& now) {
    const std::string corr = "corr-" + id;
    run(begin_);
    bind(insert_task_, {id.c_str(), corr.c_str(), now.c_str()});
    run(insert_task_);
    event(id, corr, now, 1, "accepted", "queued", "null");
    run(commit_);
    change(id, corr, now, 2, "state_changed", "preparing", nullptr, "null");
    change(id, corr, now, 3, "state_changed", "running", nullptr, "null");
    change(id, corr, now, 4, "completed", "succeeded", "1", "1");
  }

  // The same rows grouped as the runtime journals them: the creation in its own transaction (a
  // submission answers only once it is durable), the worker's three steps in one.
  void write_task_grouped(const std::string& id, const std::string& now) {
    const std::string corr = "corr-" + id;
    run(begin_);
    bind(insert_task_, {id.c_str(), corr.c_str(), now.c_str()});
    run(insert_task_);
    event(id, corr, now, 1, "accepted", "queued", "null");
    run(commit_);
    run(begin_);
    step(id, corr, now, 2, "state_changed", "preparing", nullptr, "null");
    step(id, corr, now, 3, "state_changed", "running", nullptr, "null");
    step(id, corr, now, 4, "completed", "succeeded", "1", "1");
    run(commit_);
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr), db_, sql);
    return st;
  }
  void bind(sqlite3_stmt* st, std::initializer_list<const char*> texts) {
    int i = 1;
    for (const char* t : texts) {
      check(t ? sqlite3_bind_text(st, i, t, -1, SQLITE_TRANSIENT) : sqlite3_bind_null(st, i), db_, "bind");
      ++i;
    }
  }
  void run(sqlite3_stmt* st) {
    check(sqlite3_step(st), db_, sqlite3_sql(st));
    sqlite3_reset(st);
  }
  void event(const std::string& id, const std::string& corr, const std::string& now, int revision, const char* kind,
             const char* state, const char* payload) {
    bind(insert_event_, {id.c_str(), nullptr, kind, state, now.c_str(), corr.c_str(), payload});
    sqlite3_bind_int64(insert_event_, 2, revision);
    run(insert_event_);
  }
  void change(const std::string& id, const std::string& corr, const std::string& now, int revision, const char* kind,
              const char* state, const char* result, const char* payload) {
    run(begin_);
    step(id, corr, now, revision, kind, state, result, payload);
    run(commit_);
  }
  void step(const std::string& id, const std::string& corr, const std::string& now, int revision, const char* kind,
            const char* state, const char* result, const char* payload) {
    bind(update_task_, {state, nullptr, result, now.c_str(), id.c_str(), nullptr});
    sqlite3_bind_int64(update_task_, 2, revision);
    sqlite3_bind_int64(update_task_, 6, revision - 1);
    run(update_task_);
    if (sqlite3_changes(db_) != 1) std::abort();
    event(id, corr, now, revision, kind, state, payload);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_task_ = nullptr;
  sqlite3_stmt* update_task_ = nullptr;
  sqlite3_stmt* insert_event_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
};

Measured run_plain_sqlite(std::size_t n, bool grouped) {
  BenchDir dir;
  fresh_store(dir);  // the same schema, then closed
  core::SequentialTaskIdGenerator ids;
  core::SystemClock clock;
  PlainWriter writer(dir.db());
  const double cpu_start = process_cpu_seconds();
  const std::uint64_t syncs_start = g_syncs.load();
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < n; ++i) {
    if (grouped) {
      writer.write_task_grouped(ids.next_task_id(), clock.now_timestamp());
    } else {
      writer.write_task(ids.next_task_id(), clock.now_timestamp());
    }
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return Measured{took.count(), process_cpu_seconds() - cpu_start, g_syncs.load() - syncs_start};
}

void BM_RuntimeVsPlain(benchmark::State& state) {
  count_syncs();
  const auto n = static_cast<std::size_t>(state.range(0));
  Measured runtime;
  Measured plain;
  Measured grouped;
  auto add = [](Measured& sum, Measured m) {
    sum.seconds += m.seconds;
    sum.cpu_seconds += m.cpu_seconds;
    sum.syncs += m.syncs;
  };
  int turn = 0;
  for (auto _ : state) {
    // The three arms in a rotating order, so that a busy disk disturbs them alike.
    for (int k = 0; k < 3; ++k) {
      switch ((turn + k) % 3) {
        case 0: add(runtime, run_runtime_tasks(n)); break;
        case 1: add(plain, run_plain_sqlite(n, false)); break;
        default: add(grouped, run_plain_sqlite(n, true)); break;
      }
    }
    ++turn;
  }
  const double tasks = static_cast<double>(state.iterations() * n);
  state.counters["runtime_tasks_per_s"] = tasks / runtime.seconds;
  state.counters["plain_tasks_per_s"] = tasks / plain.seconds;
  state.counters["plain_grouped_tasks_per_s"] = tasks / grouped.seconds;
  // Against the plain program at four commits per task (more syncs than the runtime makes) and
  // at two, as the runtime groups a worker's steps (equal work and syncs; aim >= 0.85).
  state.counters["runtime_share"] = plain.seconds / runtime.seconds;
  state.counters["runtime_share_equal_syncs"] = grouped.seconds / runtime.seconds;
  // Processor time per task, all threads: what the runtime adds besides waiting for the disk.
  state.counters["runtime_cpu_us_per_task"] = runtime.cpu_seconds / tasks * 1e6;
  state.counters["plain_cpu_us_per_task"] = plain.cpu_seconds / tasks * 1e6;
  state.counters["runtime_syncs_per_task"] = static_cast<double>(runtime.syncs) / tasks;
  state.counters["plain_syncs_per_task"] = static_cast<double>(plain.syncs) / tasks;
  state.counters["plain_grouped_syncs_per_task"] = static_cast<double>(grouped.syncs) / tasks;
}

// A database of `n` finished tasks, written in one transaction.
void fill_finished_tasks(const std::filesystem::path& path, std::size_t n) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db, "open");
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO tasks(task_id, correlation_id, state, revision, cancel_requested, "
                           "result_json, created_at, updated_at) VALUES (?1, 'corr-' || ?1, 'succeeded', 4, 0, "
                           "'1', ?2, ?2)",
                           -1, &st, nullptr),
        db, "prepare");
  core::SequentialTaskIdGenerator ids;
  const std::string now = core::SystemClock().now_timestamp();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = ids.next_task_id();
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, now.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

void BM_RuntimeMemory(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  BenchDir dir;
  auto store = fresh_store(dir);
  fill_finished_tasks(dir.db(), n);
  double bytes = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    auto runtime = open_task_runtime(store, std::make_shared<core::SystemClock>(),
                                     std::make_shared<core::SequentialTaskIdGenerator>());
    if (!runtime) std::abort();
    bytes = static_cast<double>(mallinfo2().uordblks - before);
    benchmark::DoNotOptimize(runtime);
  }
  state.counters["runtime_MiB"] = bytes / (1024.0 * 1024.0);
  state.counters["bytes_per_task"] = bytes / static_cast<double>(n);
}

// One running task whose body journals `n` progress events, either in groups of `group` events
// (one transaction each) or one event per transaction; the wall time until the task completes.
double run_progress(std::size_t n, std::size_t group) {
  BenchDir dir;
  auto runtime = *open_task_runtime(fresh_store(dir), std::make_shared<core::SystemClock>(),
                                    std::make_shared<core::SequentialTaskIdGenerator>());
  auto events = *runtime->subscribe_task_events();
  const auto start = std::chrono::steady_clock::now();
  TaskSpec spec;
  spec.body = [n, group](const TaskHandle& handle) -> TaskBodyOutcome {
    std::vector<json::Value> payloads;
    for (std::size_t i = 0; i < n; ++i) {
      json::Object o;
      o.insert("files", json::Value(static_cast<std::uint64_t>(i)));
      o.insert("bytes", json::Value(static_cast<std::uint64_t>(i) * 4096));
      if (group <= 1) {
        handle.record_task_progress(json::Value(std::move(o)));
        continue;
      }
      payloads.emplace_back(std::move(o));
      if (payloads.size() == group) handle.record_task_progress_group(std::exchange(payloads, {}));
    }
    if (!payloads.empty()) handle.record_task_progress_group(std::move(payloads));
    return std::optional<json::Value>(json::Value(1u));
  };
  if (!runtime->submit_task_plain(std::move(spec))) std::abort();
  for (;;) {
    auto event = events.recv();
    if (!event) std::abort();
    if (event->kind == TaskEventKind::completed) break;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  while (runtime.use_count() > 1) std::this_thread::yield();
  return took.count();
}

//   BM_ProgressGroupVsSingle/N  N progress events of one task in groups of 256 (as a warehouse
//                               batch records them) beside the same events one per transaction.
void BM_ProgressGroupVsSingle(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  double grouped = 0;
  double single = 0;
  for (auto _ : state) {
    grouped += run_progress(n, 256);
    single += run_progress(n, 1);
  }
  const double total = static_cast<double>(state.iterations() * n);
  state.counters["grouped_events_per_s"] = total / grouped;
  state.counters["single_events_per_s"] = total / single;
  state.counters["grouped_speedup"] = single / grouped;
}

using telvo::bench::smoke_or;
BENCHMARK(BM_RuntimeVsPlain)
    ->Arg(smoke_or(250, 5))
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(smoke_or(24, 1));
BENCHMARK(BM_RuntimeMemory)->Arg(smoke_or(100000, 1000))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProgressGroupVsSingle)->Arg(smoke_or(10000, 50))->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
