// End-to-end: work that runs only in the process that took it (a batch run of the editor, a wait
// for the editor's handshake) whose provider is killed with SIGKILL (TerminateProcess) while the
// fake editor is at it. The next provider on the same data closes the task as interrupted, so that
// it is no longer shown running and a cancellation finds it finished. An end of input that cuts
// such work off says so.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "editor_work_fixture.hpp"
#include "provider_process.hpp"
#include "support/built_programs.hpp"
#include "support/json_path.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {
namespace {

namespace fs = std::filesystem;
using ::telvo::test::at;
using ::telvo::test::str;

// A stored recipe and its approved plan, as the recipe routes and plan.approve leave them.
void store_approved_plan(const fs::path& production) {
  const orchestrator::RecipeDocumentStore recipes{production / "recipes", [] { return std::string("t"); }};
  const json::Value recipe =
      json::parse_json_value_text(R"({"title":"r","environment":{"unityVersionConstraint":"2022.3.22f1"}})").value();
  ASSERT_TRUE(orchestrator::save_stored_recipe_document(recipes, "r-1", recipe, 0).has_value());
  json::Value plan = json::parse_json_value_text(
                         R"({"schemaVersion":"0.3","planId":"p-1","title":"t","status":"approved","recipeId":"r-1",)"
                         R"("recipeRevision":1,"fingerprint":{"expectedProjectFingerprint":"sha256:)" + std::string(64, '0') +
                         R"("},"jobs":[{"jobId":"j-1","kind":"import"}]})")
                         .value();
  plan.as_object().insert("planHash", json::Value(orchestrator::compute_plan_hash(plan)));
  ASSERT_TRUE(orchestrator::write_plan_document(production / "plans", "p-1", plan).has_value());
}

// One kind of process-bound work: how it is asked for, what makes its editor block, and what
// shows that the editor is at work (the fake records every batch run as it starts, and an
// interactive editor writes its process id).
struct KilledWork {
  std::string method;
  std::string params;
  std::string scenario;
  std::function<void(const fs::path& data)> prepare;
  std::function<bool(const fs::path& project)> editor_at_work;
};

using InterruptedWorkEndToEnd = EditorWorkEndToEnd;

TEST_F(InterruptedWorkEndToEnd, WorkOfAKilledProviderIsClosedByTheNext) {
  const auto batch_run_started = [](const fs::path& project) {
    return has_entries(project / ".fake-unity" / "observed");
  };
  const std::vector<KilledWork> kinds = {
      {"inspection.requestRun", R"({"avatarGlobalObjectId":"GlobalObjectId_V1-2-a-1-0","avatarRef":{"ref":"a"}})",
       R"({"operations":{"validate_avatar":{"sleepMs":120000}}})", nullptr, batch_run_started},
      {"job.execute", R"({"planId":"p-1"})", R"({"operations":{"execute_production_job":{"sleepMs":120000}}})",
       [](const fs::path& data) { store_approved_plan(data / "production"); }, batch_run_started},
      {"release.openForHandoff", R"({"buildId":"build-1"})", R"({"handshakeDelayMs":120000})",
       [](const fs::path& data) {
         seed_file(data / "production" / "records" / "build-1.json",
                    R"({"schemaVersion":"0.3","buildId":"build-1","status":"succeeded","projectId":"avatar-1"})");
       },
       [](const fs::path& project) { return fs::exists(project / ".fake-unity" / "interactive.pid"); }},
  };
  for (const KilledWork& kind : kinds) {
    SCOPED_TRACE(kind.method);
    fs::remove_all(project() / ".fake-unity");
    fs::remove_all(project() / ".telvo");
    seed_file(project() / ".fake-unity" / "scenario.json", kind.scenario);
    if (kind.prepare) kind.prepare(data());

    auto first = start();
    const std::string task_id = task_at_work(*first, kind.method, kind.params, kind.editor_at_work);
    ASSERT_FALSE(task_id.empty());
    const auto task_now = [&](ProviderProcess& p) { return this->task_now(p, task_id); };
    const json::Value before = task_now(*first);
    EXPECT_EQ(str(before, {"value", "state"}), "running") << json::to_compact_string(before);
    kill_process(static_cast<std::uint64_t>(first->pid()));
    first->wait_exit();
    // An editor started for the user is not the provider's child: it stays until it is ended.
    ::telvo::testing::kill_fake_editor(project());

    auto next = start();
    const json::Value closed = task_now(*next);
    EXPECT_EQ(str(closed, {"value", "state"}), "failed") << json::to_compact_string(closed);
    EXPECT_EQ(str(closed, {"value", "error", "code"}), "telvo.task.interrupted");
    // One journalled completion after what the killed process wrote.
    const json::Value& revision = at(before, {"value", "revision"});
    ASSERT_TRUE(revision.is_unsigned());
    EXPECT_EQ(json::to_compact_string(at(closed, {"value", "revision"})), std::to_string(revision.as_unsigned() + 1));
    const json::Value cancel = call(*next, "task.requestCancellation", R"({"taskId":")" + task_id + "\"}",
                                    R"(,"commandId":"cancel-)" + kind.method + "\"");
    EXPECT_EQ(str(cancel, {"value", "outcome"}), "already_terminal") << json::to_compact_string(cancel);
    EXPECT_EQ(str(cancel, {"value", "state"}), "failed");
    next->close_input();
    EXPECT_EQ(next->wait_exit(), 0) << next->stderr_text();
  }
}

// Closing standard input while work runs ends the process as ever (the answers, then exit code
// 0), with one line naming the tasks it cut off.
TEST_F(InterruptedWorkEndToEnd, TheEndOfInputNamesTheWorkItCutsOff) {
  auto p = start();
  const std::string task_id = inspection_at_work(*p);
  ASSERT_FALSE(task_id.empty());
  p->close_input();
  EXPECT_EQ(p->wait_exit(), 0);
  const std::string line = "TELVO provider: standard input closed while tasks ran; tasks cut off: " + task_id +
                           "; the next start closes them or has them inspected\n";
  EXPECT_NE(("\n" + p->stderr_text()).find("\n" + line), std::string::npos) << p->stderr_text();
}

}  // namespace
}  // namespace telvo::testing
