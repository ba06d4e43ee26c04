// Package commands against a repository server that never answers or drips: a command that needs
// no network finishes while the transfer still runs, and cancelling the transfer's task ends it
// as cancelled. Real backend, real loopback HTTPS server; no waiting is timed, only ordered.
#include <gtest/gtest.h>

#include "platform/environment.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "provider_host/families/packages/packages.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"
#include "support/https_server.hpp"

namespace telvo::provider_host::test {
namespace package_transfer_cancellation_test {

using orchestrator::TaskState;
using telvo::testing::LoopbackHttpsServer;
using telvo::testing::ScriptedResponse;

class PackageTransferCancellationTest : public RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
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

  std::string start(const std::string& method, const std::string& params) {
    RouteFacilities facilities;
    facilities.parts.add<PackageBackend>(backend);
    facilities.parts.add<ProjectService>(service);
    const json::Value body = payload(params);
    const json::Value answer = answer_by_family(make_packages_family, facilities, RouteRequest{method, body, "r", "c"});
    EXPECT_EQ(answer_code(answer), "ok") << compact(answer);
    return answer.get("value") ? answer.get("value")->get("taskId")->as_string() : "";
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
    const std::string transfer =
        start("packages.addRemoteRepo", R"({"url":")" + server.url(path) + R"(","name":"Slow"})");
    ASSERT_TRUE(wait_until([&] { return server.requests().size() > before; }));

    // A repository command that needs no network finishes while the transfer is still under way.
    const std::string local = (dir / ("local-" + std::to_string(n++))).string();
    write_file(std::filesystem::path(local) / "repo.json", R"({"id":"local.repo.)" + std::to_string(n) +
                                                               R"(","name":"Local","url":"","packages":{}})");
    const std::string quick = start("packages.addLocalRepo", R"({"path":")" + json_escaped(local) + R"(","name":"Local"})");
    ASSERT_TRUE(wait_until([&] { return terminal(quick); }));
    EXPECT_FALSE(terminal(transfer)) << "the transfer ended before the local command";
    EXPECT_EQ(compact(*load(quick)->result->get("result")->get("kind")), R"("repoReceipt")");

    // Cancelling the transfer's task ends it as cancelled, not as a succeeded rejection.
    ASSERT_TRUE(runtime->request_task_cancellation(transfer).has_value());
    ASSERT_TRUE(wait_until([&] { return terminal(transfer); }));
    EXPECT_EQ(load(transfer)->state, TaskState::cancelled);
  }
}

}  // namespace package_transfer_cancellation_test
}  // namespace telvo::provider_host::test
