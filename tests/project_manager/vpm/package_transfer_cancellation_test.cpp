// Package operations against a repository server that never answers or drips: an operation that
// needs no network finishes while the transfer still runs, and cancelling the transfer's task ends
// it as cancelled. Real backend, real task runtime, real loopback HTTPS server; no waiting is
// timed, only ordered.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "platform/environment.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/package_operations.hpp"
#include "support/fake_clock.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager::test {
namespace package_transfer_cancellation_test {

using orchestrator::TaskState;
using telvo::testing::LoopbackHttpsServer;
using telvo::testing::ScriptedResponse;

class PackageTransferCancellationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = orchestrator::open_task_store(dir.path() / "tasks.db").value();
    runtime = orchestrator::open_task_runtime(store, std::make_shared<::telvo::testing::FakeClock>(),
                                              std::make_shared<core::SequentialTaskIdGenerator>())
                  .value();
    project_manager::BackendOptions options;
    const std::string certificate = server.certificate_file().string();
    platform::http::HttpClientOptions client_options;
    client_options.plain_loopback = server.plain();  // the Windows test server speaks plain HTTP
    options.make_client = [certificate, client_options] {
      return platform::http::make_http_client(platform::fixed_environment({{"SSL_CERT_FILE", certificate}}),
                                              client_options);
    };
    auto opened = project_manager::open_vpm_backend(dir / "vpm-home", false, std::move(options));
    ASSERT_TRUE(opened.has_value());
    backend = *opened;
  }

  std::string start(PackageOperation operation) {
    auto accepted = submit_package_operation(*runtime, backend, std::move(operation), "c");
    EXPECT_TRUE(accepted.has_value()) << accepted.error().code;
    return accepted ? accepted->task_id : "";
  }

  std::optional<orchestrator::StoredTask> load(const std::string& id) { return store->load_task(id).value(); }

  // Waits (a bounded number of turns) until `done` holds; false when it never did.
  template <typename Done>
  bool wait_until(Done done) {
    for (int i = 0; i < 60000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  bool terminal(const std::string& id) {
    auto task = load(id);
    return task && orchestrator::is_terminal_state(task->state);
  }

  ::telvo::testing::TempDir dir;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  LoopbackHttpsServer server;
  std::shared_ptr<project_manager::PackageBackend> backend;
};

TEST_F(PackageTransferCancellationTest, ASlowRepositoryHoldsNoOtherCommandAndEndsWhenCancelled) {
  ScriptedResponse drip;
  drip.chunks.assign(100000, " ");
  drip.delay_between = std::chrono::milliseconds(50);
  server.on("/drip.json", drip);
  server.on("/hang.json", ScriptedResponse::hanging());
  int n = 0;
  for (const char* path : {"/hang.json", "/drip.json"}) {
    SCOPED_TRACE(path);
    const std::size_t before = server.requests().size();
    const std::string transfer = start(AddRemoteRepo{server.url(path), "Slow"});
    ASSERT_TRUE(wait_until([&] { return server.requests().size() > before; }));

    // A repository command that needs no network finishes while the transfer is still under way.
    const std::filesystem::path local = dir.path() / ("local-" + std::to_string(n++));
    std::filesystem::create_directories(local);
    std::ofstream(local / "repo.json", std::ios::binary)
        << R"({"id":"local.repo.)" + std::to_string(n) + R"(","name":"Local","url":"","packages":{}})";
    const std::string quick = start(AddLocalRepo{core::path_utf8_lossy(local), "Local"});
    ASSERT_TRUE(wait_until([&] { return terminal(quick); }));
    EXPECT_FALSE(terminal(transfer)) << "the transfer ended before the local command";
    EXPECT_EQ(json::to_compact_string(*load(quick)->result->get("result")->get("kind")), R"("repoReceipt")");

    // Cancelling the transfer's task ends it as cancelled, not as a succeeded rejection.
    ASSERT_TRUE(runtime->request_task_cancellation(transfer).has_value());
    ASSERT_TRUE(wait_until([&] { return terminal(transfer); }));
    EXPECT_EQ(load(transfer)->state, TaskState::cancelled);
  }
}

}  // namespace package_transfer_cancellation_test
}  // namespace telvo::project_manager::test
