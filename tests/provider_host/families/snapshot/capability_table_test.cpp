// The capability table: 78 rows in a fixed order, availability per set of met needs and the
// services' answers, the reason record on the three deployment-side rows only while they are
// unavailable, and no caching.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "acquisition/booth_pages/dependency_queries.hpp"
#include "core/json_write.hpp"
#include "project_manager/vpm/fake_package_backend.hpp"
#include "provider_host/families/snapshot/capability_table.hpp"

namespace telvo::provider_host {
namespace {

class ScriptedDependencyQueries final : public acquisition::DependencyQueries {
 public:
  bool available = true;
  bool is_available() const override { return available; }
  Result<acquisition::DependenciesLookupResultV05, core::AppErrorV1> lookup_dependency_product(
      std::string_view, std::uint32_t, std::uint64_t, std::optional<acquisition::DependencyKind>) const override {
    return unexpected(core::AppErrorV1{});
  }
  Result<std::optional<acquisition::DependenciesListByProductResultV05>, core::AppErrorV1> list_dependencies_by_product(
      std::string_view) const override {
    return unexpected(core::AppErrorV1{});
  }
};

// The 1-based rows that are "available".
std::set<int> available_rows(const json::Value& table) {
  std::set<int> rows;
  const json::Array& entries = table.as_array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].get("availability")->as_string() == "available") rows.insert(static_cast<int>(i) + 1);
  }
  return rows;
}

std::set<int> range(int from, int to) {
  std::set<int> out;
  for (int i = from; i <= to; ++i) out.insert(i);
  return out;
}

std::set<int> join(std::initializer_list<std::set<int>> parts) {
  std::set<int> out;
  for (const auto& part : parts) out.insert(part.begin(), part.end());
  return out;
}

const std::set<int> kAlways = {1, 2, 5, 16, 17, 69, 70};

TEST(CapabilityTable, RowsInTheirOrderWithoutServices) {
  const json::Value table = build_capability_table(CapabilityServices{});
  const json::Array& entries = table.as_array();
  ASSERT_EQ(entries.size(), 78u);
  const std::pair<std::size_t, std::string_view> spots[] = {
      {1, "task.list"},           {5, "environment.observeGameWindow"}, {14, "environment.planDeployment"},
      {17, "demo.task"},          {23, "recipe.exportProjectDraft"},    {56, "project.import-copy"},
      {68, "packages.repoLifecycleOps"}, {71, "environment.checkScenarioEnvironment"},
      {74, "kelm.production"},    {75, "terms.getProduct"},             {78, "terms.refreshLibrary"},
  };
  for (const auto& [row, id] : spots) EXPECT_EQ(entries[row - 1].get("operationId")->as_string(), id) << row;
  std::set<std::string> ids;
  for (const auto& entry : entries) ids.insert(entry.get("operationId")->as_string());
  EXPECT_EQ(ids.size(), 78u);

  EXPECT_EQ(available_rows(table), kAlways);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const bool deployment_side = i + 1 == 14 || i + 1 == 15 || i + 1 == 71;
    EXPECT_EQ(entries[i].as_object().size(), deployment_side ? 3u : 2u) << i + 1;
  }
  EXPECT_EQ(json::to_compact_string(*entries[13].get("reason")),
            R"({"contractVersion":"0.1","code":"telvo.deployment.unavailable","category":"unavailable",)"
            R"("messageKey":"errors.deployment.failed","recoverable":true,"retryable":false,)"
            R"("correlationId":"corr-capability-deployment"})");
}

TEST(CapabilityTable, AvailabilityPerServiceSet) {
  ScriptedDependencyQueries queries;
  ScriptedDependencyQueries refusing;
  refusing.available = false;
  // The catalog rows need only the shared core; the warehouse rows a warehouse.
  const std::set<int> catalog_rows = join({range(25, 29), range(34, 37)});
  const std::set<int> warehouse_rows = join({{32, 33}, range(38, 48), range(51, 55), {72, 73, 74}, range(75, 78)});
  struct Case {
    std::string name;
    CapabilityServices services;
    std::set<int> available;
  };
  const auto with = [](Needs met) {
    CapabilityServices s;
    s.met = met;
    return s;
  };
  std::vector<Case> cases;
  cases.push_back({"environment", with({Need::environment_tools}), join({kAlways, {3, 4}, range(6, 15), {71}})});
  cases.push_back({"shared core", with({Need::core}), join({kAlways, catalog_rows})});
  {
    CapabilityServices s = with({Need::core, Need::warehouse});
    cases.push_back({"warehouse without intents", s, join({kAlways, catalog_rows, warehouse_rows})});
    s.met = s.met.with({Need::download_intents});
    s.dependency_queries = &queries;
    cases.push_back(
        {"warehouse with intents and queries", s, join({kAlways, catalog_rows, warehouse_rows, {24, 30, 31}})});
    s.dependency_queries = &refusing;
    cases.push_back({"queries that answer no", s, join({kAlways, catalog_rows, warehouse_rows, {30, 31}})});
  }
  {
    CapabilityServices s = with({Need::job_stores});
    s.project_draft_available = [] { return true; };
    cases.push_back({"job stores without a project root", s, join({kAlways, {18, 19}})});
    s.met = s.met.with({Need::project_root});
    cases.push_back({"job stores and a project root", s, join({kAlways, {18, 19, 22}})});
    s.met = s.met.with({Need::project_commands});
    cases.push_back({"with the project face and a draft exporter", s, join({kAlways, {18, 19, 22, 23, 56, 57}})});
    s.project_draft_available = [] { return false; };
    cases.push_back({"draft exporter that answers no", s, join({kAlways, {18, 19, 22, 56, 57}})});
  }
  {
    CapabilityServices s = with({Need::job_stores, Need::warehouse});
    cases.push_back(
        {"job stores and a warehouse without a project root", s, join({kAlways, {18, 19}, warehouse_rows})});
    s.met = s.met.with({Need::project_root});
    cases.push_back({"job stores, a warehouse and a project root", s,
                     join({kAlways, warehouse_rows, {18, 19, 20, 22, 49, 50}})});
  }
  cases.push_back({"editor", with({Need::editor}), join({kAlways, {21}})});
  for (const Case& c : cases) {
    const json::Value table = build_capability_table(c.services);
    EXPECT_EQ(available_rows(table), c.available) << c.name;
    EXPECT_EQ(table.as_array()[13].get("reason") != nullptr, !c.services.met.has(Need::environment_tools)) << c.name;
  }
}

TEST(CapabilityTable, PackageRowsFollowTheBackendsAnswers) {
  struct Case {
    std::string name;
    void (*script)(project_manager::test::FakePackageBackend&);
    std::set<int> package_rows;
  };
  const Case cases[] = {
      {"everything", [](project_manager::test::FakePackageBackend&) {}, range(58, 68)},
      {"no removal", [](project_manager::test::FakePackageBackend& b) { b.caps.remove = false; },
       join({range(58, 60), range(62, 68)})},
      {"one edit flag",
       [](project_manager::test::FakePackageBackend& b) {
         b.repo_caps = {false, true, false};
       },
       range(58, 68)},
      {"no edit flag, no lifecycle flag",
       [](project_manager::test::FakePackageBackend& b) {
         b.repo_caps = {false, false, false};
         b.lifecycle = {false, false, false};
       },
       join({range(58, 63), range(65, 67)})},
      {"no listing, install, creation, registration, catalog or templates",
       [](project_manager::test::FakePackageBackend& b) {
         b.repo_listing = false;
         b.caps.install = false;
         b.caps.create = false;
         b.local_packages = false;
         b.repo_catalog = false;
         b.templates = false;
       },
       {58, 61, 64, 68}},
  };
  for (const Case& c : cases) {
    project_manager::test::FakePackageBackend backend;
    c.script(backend);
    CapabilityServices s;
    s.met = {Need::package_backend};
    s.package_backend = &backend;
    EXPECT_EQ(available_rows(build_capability_table(s)), join({kAlways, c.package_rows})) << c.name;
    EXPECT_TRUE(backend.calls().empty()) << c.name;
  }
}

TEST(CapabilityTable, QuestionsAreAskedAgainOnEveryBuild) {
  ScriptedDependencyQueries queries;
  CapabilityServices s;
  s.met = {Need::warehouse};
  s.dependency_queries = &queries;
  const json::Value first = build_capability_table(s);
  EXPECT_EQ(json::to_compact_string(first), json::to_compact_string(build_capability_table(s)));
  queries.available = false;
  EXPECT_EQ(build_capability_table(s).as_array()[23].get("availability")->as_string(), "unavailable");
  EXPECT_EQ(first.as_array()[23].get("availability")->as_string(), "available");
}

TEST(CapabilityTable, DeploymentEntryCarriesItsReasonOnlyWhileUnavailable) {
  EXPECT_EQ(json::to_compact_string(deployment_capability_entry(true, "environment.planDeployment")),
            R"({"operationId":"environment.planDeployment","availability":"available"})");
  const json::Value refused = deployment_capability_entry(false, "environment.executeDeployment");
  EXPECT_EQ(refused.get("availability")->as_string(), "unavailable");
  EXPECT_EQ(refused.get("reason")->get("params"), nullptr);
}

}  // namespace
}  // namespace telvo::provider_host
