// What a started host serves in each configuration a user can set (nothing optional, a
// warehouse, an editor, a project root, the Creator Companion folder, all of them): one method
// of every served rule answers "unavailable" exactly where its rule's needs are not met, and
// every row of the capability table is available exactly where the rule of the routes behind it
// is met.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/routing/serving_rules.hpp"
#include "support/json_path.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

namespace fs = std::filesystem;

// The inputs start-up builds from the environment (kelm_provider/environment_setup.cpp) when
// the user sets `set`: the job stores, the environment and the project command settings always.
HostInputs inputs_for(Needs set, const fs::path& root) {
  HostInputs in;
  in.task_database = root / "data" / "tasks.db";
  in.bdl_store = bdl_store::open_bdl_store(root / "data" / "bdl" / "bdl.db").value();
  const fs::path production = root / "data" / "production";
  JobExecutionSettings jobs;
  jobs.folders = {production / "recipes", production / "plans", production / "evidence", production / "inspections",
                  production / "records"};
  if (set.has(Need::editor)) {
    const fs::path editor = root / "editors" / "2022.3.22f1" / "Editor" / "Unity";
    jobs.bridge_editor = editor;
    MaterialEnvironmentSettings material;
    material.editor = editor;
    material.provider_data = root / "data";
    material.vpm_home = root / "data" / "vpm-env";
    material.vpm_backend = project_manager::open_vpm_backend(material.vpm_home, false).value();
    in.material_environment = material;
  }
  if (set.has(Need::project_root)) jobs.project_root = root / "project";
  in.job_execution = jobs;
  if (set.has(Need::warehouse)) in.warehouse = WarehouseSettings{root / "warehouse"};
  EnvironmentSettings environment;
  environment.editors_root = root / "editors";
  environment.vcc_settings_candidates = {root / "vcc" / "settings.json"};
  environment.env = platform::fixed_environment({{"HOME", (root / "home").string()}});
  in.environment = environment;
  in.project_command_sources =
      ProjectCommandSources{{root / "vcc" / "settings.json"}, {root / "alcom" / "settings.json"}, {root / "editors"}};
  if (set.has(Need::package_backend)) {
    in.package_backend = project_manager::open_vpm_backend(root / "vcc", false).value();
  }
  return in;
}

json::Value request(ProviderHost& host, const std::string& method, const std::string& kind, const std::string& params,
                    const std::string& command_id) {
  json::Object payload;
  payload.insert("contractVersion", json::Value("0.1"));
  payload.insert("requestId", json::Value("r"));
  payload.insert("correlationId", json::Value("c"));
  payload.insert("kind", json::Value(kind));
  payload.insert("method", json::Value(method));
  payload.insert("params", json::parse_json_value_text(params).value());
  if (!command_id.empty()) payload.insert("commandId", json::Value(command_id));
  auto outcome = dispatch_frame(host, test::request_frame(json::Value(std::move(payload)), *host.routes));
  EXPECT_TRUE(outcome.has_value()) << method;
  return outcome.has_value() ? test::outcome_payload(*outcome) : json::Value();
}

bool answers_unavailable(const json::Value& answer) {
  const json::Value* error = answer.get("error");
  return error != nullptr && error->get("category")->as_string() == "unavailable";
}

const std::string kDesktopPlayIntent = R"({"purposes":["desktop_play"],"editorRoot":"C:\\Unity"})";

// One request of every rule, whose parameters pass the checks that come before the family's
// "unavailable". Left out: the network probes (they reach the internet when served) and the
// game window (it asks the desktop, whatever is configured).
struct Case {
  std::string method, kind, params, command_id;
};
const Case kCases[] = {
    {"task.list", "query", "{}", ""},
    {"environment.listPlaySetups", "query", R"({"schemaVersion":"0.2"})", ""},
    {"catalog.status", "query", "{}", ""},
    {"download.ingest", "command", R"({"schemaVersion":"0.1","events":[]})", ""},
    {"library.entryMetadata", "query", "{}", ""},
    {"library.beginDownload", "command", "{}", ""},
    {"dependencies.lookup", "query", R"({"name":""})", ""},
    {"downloads.listCompleted", "query", "{}", ""},
    {"warehouse.entryDetail", "query", "{}", ""},
    {"warehouse.generateVpm", "command", R"({"warehouseItemId":"whi-0000000000000000"})", ""},
    {"terms.getProduct", "query", R"({"schemaVersion":"0.1","productId":"booth:1"})", ""},
    {"kelm.production.get", "query", "{}", ""},
    {"production.getPlan", "query", "{}", ""},
    {"recipeDraft.list", "query", R"({"schemaVersion":"0.1"})", ""},
    {"recipeDraft.legacyCensus", "query", R"({"schemaVersion":"0.1"})", ""},
    {"recipe.exportProjectDraft", "query", R"({"projectPath":"/nowhere"})", ""},
    {"recipe.list", "query", "{}", ""},
    {"recipe.resolve", "command", R"({"recipeId":"absent"})", ""},
    {"plan.list", "query", "{}", ""},
    {"job.execute", "command", "5", ""},
    {"record.list", "query", "{}", ""},
    {"inspection.list", "query", "{}", ""},
    {"inspection.requestRun", "command", "5", ""},
    {"overlay.getSnapshot", "query", "{}", ""},
    {"release.openForInspection", "command", R"({"buildId":"b-1"})", ""},
    {"project.listProjects", "query", "{}", ""},
    {"packages.listRepos", "query", "{}", ""},
    {"tools.observeInstaller", "query", R"({"toolId":"vrcx"})", ""},
    {"tools.observeConnection", "query", R"({"toolId":"vrchat"})", ""},
    {"environment.observePlay", "query", R"({"route":"desktop_play"})", ""},
    {"environment.checkScenarioEnvironment", "query", R"({"schemaVersion":"0.1","intent":)" + kDesktopPlayIntent + "}",
     ""},
    {"environment.planDeployment", "query", R"({"intent":)" + kDesktopPlayIntent + "}", ""},
    {"environment.inspectManagerApps", "query", "{}", ""},
};

// The capability rows that name a group of operations, each with a method of the group.
const std::map<std::string, std::string> kGroupMethods = {
    {"demo.task", "task.startDemo"},
    {"overlay.snapshot", "overlay.getSnapshot"},
    {"inspection.queries", "inspection.list"},
    {"production.useCase", "production.getPlan"},
    {"production.recipes", "recipe.list"},
    {"dependencies.queries", "dependencies.lookup"},
    {"packages.query", "packages.listInstalled"},
    {"packages.removeOps", "packages.applyRemove"},
    {"packages.installOps", "packages.applyInstall"},
    {"packages.registerOps", "packages.registerLocalPackage"},
    {"packages.repoOps", "packages.addRemoteRepo"},
    {"packages.createOps", "packages.createProject"},
    {"packages.repoCatalogOps", "packages.repoCatalog"},
    {"packages.templatesOps", "packages.listTemplates"},
    {"packages.repoLifecycleOps", "packages.enableRepo"},
    {"kelm.production", "kelm.production.list"},
};

// Whether a configuration meeting `met` serves `method`.
bool served(Needs met, const std::string& method) {
  const std::optional<Serving> serving = serving_of(method);
  return serving.has_value() && met.covers(needs_of(*serving));
}

TEST(ServingWiring, RoutesAndCapabilityTableFollowTheRulesInEveryConfiguration) {
  struct Configuration {
    std::string name;
    Needs set;
  };
  const Configuration configurations[] = {
      {"nothing optional", {}},
      {"a warehouse", {Need::warehouse}},
      {"an editor", {Need::editor}},
      {"a project root", {Need::project_root}},
      {"the Creator Companion folder", {Need::package_backend}},
      {"all of them", {Need::warehouse, Need::editor, Need::project_root, Need::package_backend}},
  };
  // Every rule has its case.
  std::set<Serving> covered;
  for (const Case& c : kCases) covered.insert(serving_of(c.method).value());
  EXPECT_EQ(covered.size(), std::size(kServingRules));

  for (const Configuration& configuration : configurations) {
    SCOPED_TRACE(configuration.name);
    telvo::testing::TempDir dir;
    const Needs met = kStartedProcessNeeds.with(configuration.set);
    auto started = start_host(inputs_for(configuration.set, dir.path()));
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    ProviderHost& host = *started.value().host;
    for (const Case& c : kCases) {
      const json::Value answer = request(host, c.method, c.kind, c.params, c.command_id);
      EXPECT_EQ(answers_unavailable(answer), !served(met, c.method))
          << c.method << ": " << json::to_compact_string(answer);
    }

    const json::Value snapshot = request(host, "application.getSnapshot", "query", "{}", "");
    const json::Value& rows = *snapshot.get("value")->get("capabilities")->get("operations");
    ASSERT_EQ(rows.as_array().size(), 78u);
    for (const json::Value& row : rows.as_array()) {
      const std::string id = row.get("operationId")->as_string();
      const auto group = kGroupMethods.find(id);
      const std::string method = group == kGroupMethods.end() ? id : group->second;
      EXPECT_EQ(row.get("availability")->as_string() == "available", served(met, method)) << id;
    }
  }
}

}  // namespace
}  // namespace telvo::provider_host
