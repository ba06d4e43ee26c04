// The package and project route tests' fixture: a task store and runtime in a temporary folder,
// a project service whose Creator Companion settings register one project, and helpers that send
// a request to a route and wait for a task's result.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "support/fake_clock.hpp"
#include "support/json_path.hpp"
#include "support/temp_dir.hpp"
#include "support/stored_task_end.hpp"

namespace telvo::provider_host::test {

using ::telvo::test::json_escaped;
using ::telvo::test::json_escaped_path;

inline json::Value parse(std::string_view text) {
  auto value = json::parse_json_value_from_slice(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.has_value() ? std::move(value).value() : json::Value();
}

inline std::string compact(const json::Value& value) { return json::to_compact_string(value); }

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The error code of an answer, or "ok".
inline std::string answer_code(const json::Value& answer) {
  if (const json::Value* error = answer.get("error")) return error->get("code")->as_string();
  return "ok";
}

class RouteFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    store = orchestrator::open_task_store(dir / "tasks.db").value();
    runtime = orchestrator::open_task_runtime(store, std::make_shared<testing::FakeClock>(),
                                              std::make_shared<core::SequentialTaskIdGenerator>())
                  .value();
    service = std::make_shared<ProjectService>();
    service->vcc_settings_candidates = {dir / "vcc" / "settings.json"};
    service->alcom_settings_candidates = {dir / "alcom" / "setting.json"};
    service->editor_roots = {dir / "editors"};
    service->runtime = runtime;
    service->clock = std::make_shared<testing::FakeClock>();
    project = (dir / "proj").string();
    register_projects("[\"" + json_escaped(project) + "\"]");
  }

  void register_projects(const std::string& json_array) {
    write_file(dir / "vcc" / "settings.json", "{\"userProjects\":" + json_array + "}");
  }

  // The request payload: `params` from JSON text, none when `params_json` is empty.
  json::Value payload(const std::string& params_json, const std::string& correlation = "corr-1") {
    json::Object out;
    if (!params_json.empty()) out.insert("params", parse(params_json));
    out.insert("correlationId", json::Value(correlation));
    return json::Value(std::move(out));
  }

  // The terminal task row's result, waiting for the worker to finish it.
  json::Value task_result(const json::Value& answer) {
    const std::string id = answer.get("value")->get("taskId")->as_string();
    const orchestrator::StoredTask task = telvo::testing::wait_for_stored_task_end(*store, id);
    EXPECT_EQ(task.state, orchestrator::TaskState::succeeded);
    return task.result.value_or(json::Value());
  }

  testing::TempDir dir;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
  std::shared_ptr<ProjectService> service;
  std::string project;
};

}  // namespace telvo::provider_host::test
