#include "project_manager/vpm/package_operations.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "project_manager/vpm/fake_package_backend.hpp"
#include "support/fake_clock.hpp"
#include "support/json_path.hpp"
#include "support/stored_task_end.hpp"
#include "support/temp_dir.hpp"
#include "support/test_gate.hpp"

namespace telvo::project_manager::test {
namespace {

using ::telvo::test::json_escaped_path;

json::Value parse(std::string_view text) {
  auto value = json::parse_json_value_from_slice(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.has_value() ? std::move(value).value() : json::Value();
}

std::string compact(const json::Value& value) { return json::to_compact_string(value); }

// A backend failure's detail keeps the port text and goes on with what the backend said: its
// reason first, then its other parameters.
TEST(PackageOperations, RejectionDetailsCarryTheBackendsReason) {
  auto with = [](AppErrorV1 e, std::string name, core::ParamValue value) {
    return core::app_error_with_param(std::move(e), std::move(name), std::move(value));
  };
  struct Case {
    const char* what;
    const char* failing;
    AppErrorV1 error;
    std::string detail;
  };
  const AppErrorV1 apply_failed = backend_error("telvo.vpm.apply_failed", "errors.vpm.applyFailed");
  const std::vector<Case> cases = {
      {"apply with a reason", "apply_package_install",
       with(apply_failed, "reason", "package a@1.0.0: archive digest 00 does not match zipSHA256 11"),
       "port code telvo.vpm.apply_failed: errors.vpm.applyFailed: package a@1.0.0: archive digest 00 does not match "
       "zipSHA256 11"},
      {"apply without parameters", "apply_package_install", apply_failed,
       "port code telvo.vpm.apply_failed: errors.vpm.applyFailed"},
      {"preview with a reason and a package", "compute_install_preview",
       with(with(backend_error("telvo.vpm.no_matching_package"), "reason", "no version fits"), "package", "a"),
       "port code telvo.vpm.no_matching_package: errors.vpm.some: no version fits; package a"},
      {"a number and a flag", "compute_install_preview",
       with(with(backend_error("telvo.vpm.x"), "count", 3), "partial", true),
       "port code telvo.vpm.x: errors.vpm.some: count 3; partial true"},
  };
  for (const Case& c : cases) {
    FakePackageBackend backend;
    backend.failures[c.failing] = c.error;
    const json::Value result =
        run_package_operation(backend, ApplyPackageInstall{"/p", {{"a", std::nullopt}}, "0123456789abcdef"});
    EXPECT_EQ(result.get("result")->get("kind")->as_string(), "rejected") << c.what;
    EXPECT_EQ(result.get("result")->get("detail")->as_string(), c.detail) << c.what;
  }
  FakePackageBackend backend;
  backend.failures["add_remote_repo"] =
      with(backend_error("telvo.vpm.repo_fetch_failed", "errors.vpm.repoFetchFailed"), "reason", "HTTP 404");
  EXPECT_EQ(run_package_operation(backend, AddRemoteRepo{"https://x", "X"}).get("result")->get("detail")->as_string(),
            "port code telvo.vpm.repo_fetch_failed: errors.vpm.repoFetchFailed: HTTP 404");
}

// The apply operations' outcomes, straight over the backend.
TEST(PackageOperations, ApplyOutcomesBecomeRecords) {
  struct Case {
    const char* what;
    bool install;
    std::function<void(FakePackageBackend&)> setup;
    std::string digest;
    std::string guard;  // "" for a receipt
    std::string detail_start;
    bool apply_called;
  };
  const std::vector<Case> cases = {
      {"digest differing in case drifts",
       false,
       {},
       "0123456789ABCDEF",
       "preview_drift",
       "confirmed digest 0123456789ABCDEF does not match the re-computed preview digest 0123456789abcdef",
       false},
      {"backend drift at apply", true,
       [](FakePackageBackend& b) { b.failures["apply_package_install"] = backend_error("telvo.vpm.preview_drift"); },
       "0123456789abcdef", "preview_drift", "port code telvo.vpm.preview_drift: errors.vpm.some", true},
      {"remove of a package not installed", false,
       [](FakePackageBackend& b) {
         b.failures["preview_package_removal"] = backend_error("telvo.vpm.package_not_installed");
       },
       "0123456789abcdef", "package_not_found", "port code telvo.vpm.package_not_installed", false},
      {"not-installed code reaching install", true,
       [](FakePackageBackend& b) {
         b.failures["compute_install_preview"] = backend_error("telvo.vpm.package_not_installed");
       },
       "0123456789abcdef", "execution_failed", "port code ", false},
      {"install of an unknown package", true,
       [](FakePackageBackend& b) {
         b.failures["apply_package_install"] = backend_error("telvo.vpm.no_matching_package");
       },
       "0123456789abcdef", "package_not_found", "port code telvo.vpm.no_matching_package", true},
      {"apply value without member", false, [](FakePackageBackend& b) { b.apply_value = parse("{}"); },
       "0123456789abcdef", "execution_failed",
       "the backend result carried no `removed` item array (port contract: {\"removed\": items})", true},
      {"apply member null", false, [](FakePackageBackend& b) { b.apply_value = parse(R"({"removed":null})"); },
       "0123456789abcdef", "execution_failed", "the backend result carried no `removed`", true},
      {"apply member an object", true, [](FakePackageBackend& b) { b.apply_value = parse(R"({"applied":{}})"); },
       "0123456789abcdef", "execution_failed", "the backend result carried no `applied`", true},
      {"apply value a text", true, [](FakePackageBackend& b) { b.apply_value = json::Value("applied"); },
       "0123456789abcdef", "execution_failed", "the backend result carried no `applied`", true},
      {"empty array is a receipt", false, [](FakePackageBackend& b) { b.apply_value = parse(R"({"removed":[]})"); },
       "0123456789abcdef", "", "", true},
  };
  for (const Case& c : cases) {
    FakePackageBackend backend;
    if (c.setup) c.setup(backend);
    const json::Value result =
        c.install ? run_package_operation(backend, ApplyPackageInstall{"/p", {{"a", std::nullopt}}, c.digest})
                  : run_package_operation(backend, ApplyPackageRemoval{"/p", {"a"}, c.digest});
    const json::Value& record = *result.get("result");
    const auto calls = backend.calls();
    const bool applied = std::find(calls.begin(), calls.end(),
                                   c.install ? "apply_package_install" : "apply_package_removal") != calls.end();
    EXPECT_EQ(applied, c.apply_called) << c.what;
    EXPECT_EQ(record.get("schemaVersion")->as_string(),
              c.install ? "telvo.packages-ops/v0.2" : "telvo.packages-ops/v0.1")
        << c.what;
    if (c.guard.empty()) {
      EXPECT_EQ(record.get("kind")->as_string(), "receipt") << c.what;
      continue;
    }
    EXPECT_EQ(record.get("kind")->as_string(), "rejected") << c.what;
    EXPECT_EQ(record.get("guard")->as_string(), c.guard) << c.what;
    EXPECT_EQ(record.get("code")->as_string(), "telvo.packages." + c.guard) << c.what;
    EXPECT_TRUE(record.get("detail")->as_string().starts_with(c.detail_start))
        << c.what << ": " << record.get("detail")->as_string();
  }
}

TEST(PackageOperations, SingleCallFailuresAreExecutionFailedWhateverTheCode) {
  FakePackageBackend backend;
  backend.failures["enable_repo"] = backend_error("telvo.vpm.preview_drift", "errors.vpm.previewDrift");
  backend.refreshed = false;
  EXPECT_EQ(
      compact(*run_package_operation(backend, EnableRepo{"r"}).get("result")),
      R"({"schemaVersion":"telvo.packages-ops/v0.6","kind":"rejected","guard":"execution_failed","code":"telvo.packages.execution_failed","detail":"port code telvo.vpm.preview_drift: errors.vpm.previewDrift"})");
  EXPECT_EQ(run_package_operation(backend, RefreshRepo{"r"}).get("result")->get("cacheUpdated")->as_bool(), false);
  EXPECT_EQ(compact(*run_package_operation(backend, CreateProjectFromTemplate{"/p", "n", "tpl"})
                         .get("result")
                         ->get("projectPath")),
            "\"" + json_escaped_path(std::filesystem::path("/p") / "n") + "\"");
  EXPECT_EQ(backend.calls().back(), "create_project_from_template:tpl");
  run_package_operation(backend, CreateProjectFromTemplate{"/p", "n", std::nullopt});
  EXPECT_EQ(backend.calls().back(), "create_project_from_template:-");
}

// The name an operation gives its receipt is the one its result carries, whether it succeeds or
// is rejected.
TEST(PackageOperations, EveryOperationNamesItsResultsMethodAndEnvelope) {
  struct Case {
    PackageOperation operation;
    const char* method;
    const char* envelope;
    const char* failing;  // the backend call that fails for the rejected run
  };
  const std::vector<Case> cases = {
      {EnableRepo{"r"}, "packages.enableRepo", "0.6", "enable_repo"},
      {DisableRepo{"r"}, "packages.disableRepo", "0.6", "disable_repo"},
      {RefreshRepo{"r"}, "packages.refreshRepo", "0.6", "refresh_repo"},
      {RemoveRepo{"r"}, "packages.removeRepo", "0.4", "remove_repo"},
      {AddLocalRepo{"/repo", "Mine"}, "packages.addLocalRepo", "0.4", "add_local_repo"},
      {AddRemoteRepo{"https://x", "X"}, "packages.addRemoteRepo", "0.4", "add_remote_repo"},
      {RegisterLocalPackage{"/pkg"}, "packages.registerLocalPackage", "0.3", "register_local_package"},
      {CreateProjectFromTemplate{"/p", "n", std::nullopt}, "packages.createProject", "0.5",
       "create_project_from_template"},
      {ApplyPackageRemoval{"/p", {"a"}, "0123456789abcdef"}, "packages.applyRemove", "0.1", "apply_package_removal"},
      {ApplyPackageInstall{"/p", {{"a", std::nullopt}}, "0123456789abcdef"}, "packages.applyInstall", "0.2",
       "apply_package_install"},
  };
  for (const Case& c : cases) {
    const PackageOperationName name = package_operation_name(c.operation);
    EXPECT_EQ(name.method, c.method);
    EXPECT_EQ(name.envelope, c.envelope) << c.method;
    for (const bool failing : {false, true}) {
      FakePackageBackend backend;
      if (failing) backend.failures[c.failing] = backend_error("telvo.vpm.x");
      const json::Value result = run_package_operation(backend, c.operation);
      EXPECT_EQ(result.get("schemaVersion")->as_string(), c.envelope) << c.method;
      EXPECT_EQ(result.get("operation")->as_string(), c.method);
      const std::string kind = result.get("result")->get("kind")->as_string();
      EXPECT_EQ(kind == "rejected", failing) << c.method << ": " << kind;
      EXPECT_EQ(result.get("result")->get("schemaVersion")->as_string(),
                std::string("telvo.packages-ops/v") + c.envelope)
          << c.method;
    }
  }
}

// Submitted operations on a real task runtime over a task store in a temporary folder.
class PackageOperationTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    store = orchestrator::open_task_store(dir.path() / "tasks.db").value();
    runtime = orchestrator::open_task_runtime(store, std::make_shared<::telvo::testing::FakeClock>(),
                                              std::make_shared<core::SequentialTaskIdGenerator>())
                  .value();
  }

  ::telvo::testing::TempDir dir;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<FakePackageBackend> backend = std::make_shared<FakePackageBackend>();
};

TEST_F(PackageOperationTasks, SubmittedOperationsKeepTheirCorrelationAndEndWithTheirResult) {
  for (const std::string correlation : {"corr-1", ""}) {
    auto accepted = submit_package_operation(*runtime, backend, EnableRepo{"r1"}, correlation);
    ASSERT_TRUE(accepted.has_value()) << accepted.error().code;
    const orchestrator::StoredTask task = ::telvo::testing::wait_for_stored_task_end(*store, accepted->task_id);
    EXPECT_EQ(task.state, orchestrator::TaskState::succeeded);
    EXPECT_EQ(task.correlation_id, correlation);
    ASSERT_TRUE(task.result.has_value());
    EXPECT_EQ(
        compact(*task.result),
        R"({"schemaVersion":"0.6","operation":"packages.enableRepo","result":{"schemaVersion":"telvo.packages-ops/v0.6","kind":"enabled","repoId":"r1"}})");
  }
}

// The hold is taken on the task's thread before the backend is called and let go after its last
// call. A cancellation requested while the operation waits for its hold ends the task as
// cancelled when the operation stopped for it (an apply rejected before it changes the project),
// and as a success when the work completed anyway.
TEST_F(PackageOperationTasks, TheHoldSpansTheOperationAndACancelledRejectionEndsCancelled) {
  struct Case {
    const char* what;
    PackageOperation operation;
    bool cancel;
    orchestrator::TaskState state;
    std::size_t backend_calls;  // made while the hold was held
    const char* kind;           // the record's kind; none when the task ends without a result
  };
  const std::vector<Case> cases = {
      {"apply held", ApplyPackageInstall{"/p", {{"a", std::nullopt}}, "0123456789abcdef"}, false,
       orchestrator::TaskState::succeeded, 2, "receipt"},
      {"apply cancelled while waiting", ApplyPackageRemoval{"/p", {"a"}, "0123456789abcdef"}, true,
       orchestrator::TaskState::cancelled, 1, nullptr},
      {"refresh cancelled but done", RefreshRepo{"r"}, true, orchestrator::TaskState::succeeded, 1, "refreshed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backend = std::make_shared<FakePackageBackend>();
    std::promise<void> entered;
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::mutex seen_mutex;
    std::vector<std::size_t> calls_seen;  // the backend's call count as the hold is taken and let go
    auto fake = backend;
    PackageOperationHold hold = [&, fake, released]() -> std::shared_ptr<void> {
      {
        std::lock_guard lock(seen_mutex);
        calls_seen.push_back(fake->calls().size());
      }
      entered.set_value();
      released.wait();
      return std::shared_ptr<void>(nullptr, [&, fake](void*) {
        std::lock_guard lock(seen_mutex);
        calls_seen.push_back(fake->calls().size());
      });
    };
    auto accepted = submit_package_operation(*runtime, backend, c.operation, "corr-h", std::move(hold));
    ASSERT_TRUE(accepted.has_value()) << accepted.error().code;
    // However the case ends, its task is let go and has ended before what its hold uses goes.
    bool let_go = false;
    const ::telvo::testing::ScopeExit end_task([&] {
      if (let_go) return;
      go.set_value();
      (void)::telvo::testing::wait_for_stored_task_end(*store, accepted->task_id);
    });
    ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the operation's task never took its hold";
    if (c.cancel) ASSERT_TRUE(runtime->request_task_cancellation(accepted->task_id).has_value());
    go.set_value();
    let_go = true;
    const orchestrator::StoredTask task = ::telvo::testing::wait_for_stored_task_end(*store, accepted->task_id);
    EXPECT_EQ(task.state, c.state);
    {
      std::lock_guard lock(seen_mutex);
      EXPECT_EQ(calls_seen, (std::vector<std::size_t>{0, c.backend_calls}));
    }
    if (c.kind == nullptr) {
      EXPECT_FALSE(task.result.has_value());
    } else {
      ASSERT_TRUE(task.result.has_value());
      EXPECT_EQ(task.result->get("result")->get("kind")->as_string(), c.kind);
    }
  }
}

}  // namespace
}  // namespace telvo::project_manager::test
