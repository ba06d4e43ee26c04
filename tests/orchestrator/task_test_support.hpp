// Shared pieces of the task store and runtime tests: a store on a real file in a temporary
// folder, a second raw connection for damaging or inspecting that file, and an event collector.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_error.hpp"
#include "core/channel.hpp"
#include "core/sqlite.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "support/fake_clock.hpp"
#include "support/sqlite_text.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator::test {

// An error as a client reads it: code, message key, category, recoverable flag and correlation
// id, never retryable and without parameters.
inline core::AppErrorV1 client_error(std::string code, std::string message_key, core::ErrorCategory category,
                                     bool recoverable, std::string correlation_id) {
  core::AppErrorV1 error = core::new_app_error(std::move(code), category, std::move(message_key),
                                               std::move(correlation_id));
  error.recoverable = recoverable;
  return error;
}

inline std::shared_ptr<SqliteTaskStore> open_store(const std::filesystem::path& path) {
  auto store = open_task_store(path);
  if (!store) ADD_FAILURE() << "open_task_store: " << store.error().to_string();
  return store ? *store : nullptr;
}

// A second connection to the store's file, for what the store itself never does.
inline core::Connection raw_connection(const std::filesystem::path& path) {
  auto db = core::Connection::open(path.string());
  if (!db) ADD_FAILURE() << db.error().message;
  if (db) (void)db->set_busy_timeout(std::chrono::seconds(5));
  return db ? std::move(*db) : core::Connection();
}

inline void exec(core::Connection& db, const std::string& sql) {
  auto done = db.exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

inline std::int64_t query_int(core::Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error().message;
    return -1;
  }
  auto step = st->step();
  if (!step || *step != core::Step::Row) return -1;
  return st->read_int64(0).value_or(-1);
}

inline std::optional<std::string> query_text(core::Connection& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) {
    ADD_FAILURE() << sql << ": " << st.error().message;
    return std::nullopt;
  }
  auto step = st->step();
  if (!step || *step != core::Step::Row) return std::nullopt;
  if (st->column_type(0) == core::ColumnType::Null) return std::nullopt;
  return telvo::testing::column_as_text(*st, 0);
}

// Makes the file refuse every task event row that meets the SQL `condition` (on NEW), as a full
// disk would: the write fails and its transaction is undone.
inline void refuse_task_events(const std::filesystem::path& path, const std::string& condition) {
  auto db = raw_connection(path);
  exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON task_events WHEN " + condition +
               " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
}

inline NewTaskRow new_row(std::string id, std::string created_at = "2026-01-01T00:00:00.000Z") {
  return NewTaskRow{id, "corr-" + id, std::move(created_at)};
}

inline json::Value object_with(std::string key, json::Value value) {
  json::Object o;
  o.insert(std::move(key), std::move(value));
  return json::Value(std::move(o));
}

// A store on "tasks.db" in a temporary folder, with raw connections to the same file.
class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store = open_store(dir / "tasks.db");
    ASSERT_TRUE(store);
  }
  core::Connection raw() { return raw_connection(dir / "tasks.db"); }

  telvo::testing::TempDir dir;
  std::shared_ptr<SqliteTaskStore> store;
};

// Receives the events of one runtime; waits are bounded so that a broken test fails instead of
// hanging.
class EventLog {
 public:
  explicit EventLog(core::Receiver<TaskEvent> receiver) : receiver_(std::move(receiver)) {}

  // Every event received until the completed (or persistence-failed) event of `task_id`.
  std::vector<TaskEvent> until_end_of(const std::string& task_id) {
    std::vector<TaskEvent> seen;
    while (auto event = next()) {
      seen.push_back(*event);
      if (event->task_id == task_id && (event->kind == TaskEventKind::completed ||
                                        event->kind == TaskEventKind::persistence_failed)) {
        return seen;
      }
    }
    ADD_FAILURE() << "no end event for " << task_id;
    return seen;
  }

  // The events of `task_id` among those received until it ended.
  std::vector<TaskEvent> task_events(const std::string& task_id) {
    std::vector<TaskEvent> mine;
    for (auto& e : until_end_of(task_id)) {
      if (e.task_id == task_id) mine.push_back(std::move(e));
    }
    return mine;
  }

  std::optional<TaskEvent> next(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    auto event = receiver_.recv_timeout(wait);
    if (!event) return std::nullopt;
    return std::move(*event);
  }

  // Nothing more arrives within a short while.
  bool quiet() { return !receiver_.recv_timeout(std::chrono::milliseconds(100)).has_value(); }

 private:
  core::Receiver<TaskEvent> receiver_;
};

inline std::vector<TaskEventKind> kinds_of(const std::vector<TaskEvent>& events) {
  std::vector<TaskEventKind> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  return kinds;
}

// Polls `condition` until it holds; false after a generous bound (a broken test, not a timing).
// A wait on another process's real work (under Wine, on a loaded machine) passes a longer bound.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A one-way signal between a test and a task body.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool is_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }
  // Bounded like eventually().
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The runtime's thread starter for tests: joinable threads, joined when this goes, or (manual)
// work kept until the test runs it, or a refusal as when the platform has no thread to give.
class TestThreads {
 public:
  enum class Mode { threads, manual, refuse };

  ~TestThreads() {
    for (auto& t : threads_) t.join();
  }

  ThreadStarter starter() {
    return [this](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (mode_ == Mode::refuse) return false;
      if (mode_ == Mode::manual) {
        kept_.push_back(std::move(work));
      } else {
        threads_.emplace_back(std::move(work));
      }
      return true;
    };
  }
  void set_mode(Mode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
  }
  std::size_t kept() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.size();
  }
  // The oldest kept work, on a thread of its own or on the caller's.
  void run_kept_on_thread() {
    auto work = take();
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back(std::move(work));
  }
  void run_kept_inline() { take()(); }

 private:
  std::function<void()> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto work = std::move(kept_.front());
    kept_.pop_front();
    return work;
  }

  std::mutex mutex_;
  Mode mode_ = Mode::threads;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> kept_;
};

inline TaskBody returning(json::Value result) {
  return [result](const TaskHandle&) -> TaskBodyOutcome { return std::optional<json::Value>(result); };
}

// A body that says it started, waits for `release`, then returns `outcome`.
inline TaskBody held_body(std::shared_ptr<Gate> started, std::shared_ptr<Gate> release,
                          TaskBodyOutcome outcome = std::optional<json::Value>(json::Value("done"))) {
  return [=](const TaskHandle&) -> TaskBodyOutcome {
    started->open();
    release->wait();
    return outcome;
  };
}

// A runtime over a store on a real file, with a fake clock, fake ids and test threads.
class RuntimeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store = open_store(dir / "tasks.db");
    ASSERT_TRUE(store);
    open_runtime();
  }
  void TearDown() override {
    // Nothing may keep a worker waiting once the test is over.
    for (auto& gate : gates) gate->open();
    if (runtime) {
      if (auto all = runtime->list_active_runtime_tasks()) {
        for (const auto& t : *all) {
          if (is_active_state(t.state)) (void)runtime->request_task_cancellation(t.task_id);
        }
      }
    }
    threads.set_mode(TestThreads::Mode::threads);
    while (threads.kept() > 0) threads.run_kept_on_thread();
  }

  void open_runtime() {
    auto opened = open_task_runtime(store, clock, ids, threads.starter());
    ASSERT_TRUE(opened) << opened.error().to_string();
    runtime = *opened;
    auto receiver = runtime->subscribe_task_events();
    ASSERT_TRUE(receiver);
    events.emplace(std::move(*receiver));
  }

  std::shared_ptr<Gate> gate() {
    gates.push_back(std::make_shared<Gate>());
    return gates.back();
  }

  std::string submit(TaskBody body, std::optional<LaneRequest> lane = std::nullopt,
                     std::optional<TimeLimit> limit = std::nullopt) {
    TaskSpec spec;
    spec.body = std::move(body);
    spec.time_limit = limit;
    auto receipt = runtime->submit_task(std::move(spec), std::nullopt, std::move(lane));
    EXPECT_TRUE(receipt) << (receipt ? "" : receipt.error().code);
    return receipt ? receipt->task_id : std::string();
  }

  TaskHandle handle(const std::string& id) { return TaskHandle(id, runtime); }

  StoredTask stored(const std::string& id) {
    auto t = store->load_task(id);
    EXPECT_TRUE(t && *t);
    return t && *t ? **t : StoredTask{};
  }

  RuntimeTaskStatus status(const std::string& id) {
    auto s = runtime->read_task_handle_status(id);
    EXPECT_TRUE(s);
    return s ? *s : RuntimeTaskStatus{};
  }

  telvo::testing::TempDir dir;
  TestThreads threads;
  std::vector<std::shared_ptr<Gate>> gates;
  std::shared_ptr<telvo::testing::FakeClock> clock = std::make_shared<telvo::testing::FakeClock>();
  std::shared_ptr<telvo::testing::FakeTaskIdGenerator> ids = std::make_shared<telvo::testing::FakeTaskIdGenerator>();
  std::shared_ptr<SqliteTaskStore> store;
  std::shared_ptr<TaskRuntime> runtime;
  std::optional<EventLog> events;
};

}  // namespace telvo::orchestrator::test
