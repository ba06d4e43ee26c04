// The parameter records of the job document families ("plan.", "record.", "inspection.",
// "recipe."): a listing's page and the id of one stored document, through the families' routes,
// for the odd inputs their readers must take as they always did (wrong kinds of value, negative,
// fractional and huge numbers, null, unknown members, params that are no object).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "provider_host/routing/route_test_support.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
RouteModulePtr make_plan_family(const RouteFacilities& facilities);
RouteModulePtr make_record_family(const RouteFacilities& facilities);
RouteModulePtr make_inspection_family(const RouteFacilities& facilities);
RouteModulePtr make_recipe_family(const RouteFacilities& facilities);
}  // namespace telvo::provider_host

namespace telvo::provider_host::test {
namespace {

namespace fs = std::filesystem;

class DocumentParamsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path production = dir / "production";
    facilities.parts.add<JobStoreFolders>(std::make_shared<JobStoreFolders>(
        JobStoreFolders{production / "recipes", production / "plans", production / "evidence",
                        production / "inspections", production / "records"}));
    auto runs = std::make_shared<JobRunContext>();
    runs->project_root = dir / "project";
    facilities.parts.add<JobRunContext>(runs);
    facilities.clock = std::make_shared<testing::FakeClock>("2026-12-14T10:00:00.000Z");
    for (const char* id : {"d-1", "d-2", "d-3"}) {
      write_doc("plans", id, std::string(R"({"planId":")") + id + R"(","status":"draft"})");
      write_doc("records", id, std::string(R"({"buildId":")") + id + R"(","status":"succeeded"})");
      write_doc("inspections", id,
                std::string(R"({"inspectionId":")") + id +
                    R"(","avatarRef":{"ref":"a"},"overallStatus":"pass","performedAt":"2026-01-02"})");
      const std::string saved = std::string(R"({"baseRevision":0,"recipeDocument":{"recipeId":")") + id + R"("}})";
      EXPECT_EQ(answer_code(send(make_recipe_family, "recipe.save", saved)), "ok") << id;
    }
  }

  void write_doc(const std::string& folder, const std::string& id, const std::string& json_text) {
    write_file(dir / "production" / folder / (id + ".json"), json_text + "\n");
  }

  json::Value send(const FamilyFactory& family, const std::string& method, const std::string& params_json) {
    json::Object payload;
    if (!params_json.empty()) payload.insert("params", parse(params_json));
    held = json::Value(std::move(payload));
    return answer_by_family(family, facilities, RouteRequest{method, held, "req-1", "corr-1"});
  }

  // "ok <total>/<entries>" for a page, else the error code.
  static std::string page_of(const json::Value& answer) {
    const json::Value* value = answer.get("value");
    if (value == nullptr) return answer_code(answer);
    const json::Value* total = value->get("total");
    const json::Value* entries = value->get("entries");
    if (total == nullptr || entries == nullptr) return "ok, no page: " + compact(*value);
    return "ok " + std::to_string(total->as_unsigned()) + "/" + std::to_string(entries->as_array().size());
  }

  testing::TempDir dir;
  RouteFacilities facilities;
  json::Value held;
};

struct Lister {
  const char* method;
  FamilyFactory family;
  const char* refused;  // the family's invalid-params code
};

// limit: an unsigned integer, 0 counting as 1 and above 200 as 200; offset: an unsigned integer;
// any other value of either, null too, is its default (50, 0). A key outside the method's own is
// refused; params that are no object read as {}.
TEST_F(DocumentParamsTest, AListingsPageReadsOnlyUnsignedIntegersAndRefusesUnknownKeys) {
  const Lister listers[] = {
      {"plan.list", make_plan_family, "telvo.plan.invalid_params"},
      {"record.list", make_record_family, "telvo.record.invalid_params"},
      {"inspection.list", make_inspection_family, "telvo.inspection.invalid_params"},
      {"recipe.list", make_recipe_family, "telvo.recipe.invalid_params"},
  };
  struct Case {
    const char* params;
    const char* page;  // "refused": the lister's invalid-params code
  };
  const Case cases[] = {
      {"", "ok 3/3"},
      {"null", "ok 3/3"},
      {"[1,2]", "ok 3/3"},
      {R"("limit")", "ok 3/3"},
      {"7", "ok 3/3"},
      {"{}", "ok 3/3"},
      {R"({"limit":0})", "ok 3/1"},
      {R"({"limit":2})", "ok 3/2"},
      {R"({"limit":201})", "ok 3/3"},
      {R"({"limit":18446744073709551615})", "ok 3/3"},
      {R"({"limit":18446744073709551616})", "ok 3/3"},
      {R"({"limit":1e300})", "ok 3/3"},
      {R"({"limit":-1})", "ok 3/3"},
      {R"({"limit":1.0})", "ok 3/3"},
      {R"({"limit":"1"})", "ok 3/3"},
      {R"({"limit":null})", "ok 3/3"},
      {R"({"limit":true})", "ok 3/3"},
      {R"({"limit":[1]})", "ok 3/3"},
      {R"({"limit":{"n":1}})", "ok 3/3"},
      {R"({"offset":1})", "ok 3/2"},
      {R"({"offset":3})", "ok 3/0"},
      {R"({"offset":18446744073709551615,"limit":200})", "ok 3/0"},
      {R"({"offset":2,"limit":18446744073709551615})", "ok 3/1"},
      {R"({"offset":-2})", "ok 3/3"},
      {R"({"offset":1.5})", "ok 3/3"},
      {R"({"offset":"2"})", "ok 3/3"},
      {R"({"offset":null,"limit":null})", "ok 3/3"},
      {R"({"page":1})", "refused"},
      {R"({"limit":1,"Limit":1})", "refused"},
      {R"({"":null})", "refused"},
  };
  for (const Lister& lister : listers) {
    for (const Case& c : cases) {
      const std::string expected = std::string(c.page) == "refused" ? lister.refused : c.page;
      EXPECT_EQ(page_of(send(lister.family, lister.method, c.params)), expected) << lister.method << " " << c.params;
    }
  }
}

struct Getter {
  const char* method;
  FamilyFactory family;
  const char* key;
  const char* not_found;
  const char* refused;
  bool refuses_unknown;  // a member other than the id is refused
};

// The id of one stored document: a text of 1 to 128 ASCII letters, digits, "_" or "-"; anything
// else, null and absence too, is the request's fault (invalid params), never the store's.
TEST_F(DocumentParamsTest, ADocumentIdIsAStoreNameTextAndNothingElse) {
  const Getter getters[] = {
      {"plan.get", make_plan_family, "planId", "telvo.plan.not_found", "telvo.plan.invalid_params", false},
      {"plan.approve", make_plan_family, "planId", "telvo.plan.not_found", "telvo.plan.invalid_params", false},
      {"record.get", make_record_family, "buildId", "telvo.record.not_found", "telvo.record.invalid_params", false},
      {"inspection.get", make_inspection_family, "inspectionId", "telvo.inspection.not_found",
       "telvo.inspection.invalid_params", true},
      {"recipe.get", make_recipe_family, "recipeId", "telvo.recipe.not_found", "telvo.recipe.invalid_params", true},
  };
  struct Case {
    std::string id;     // the id member's JSON text; empty: no id member
    std::string extra;  // further members' JSON text
    std::string code;   // "found", "not_found", "refused", "unknown": refused where unknown members are
  };
  const Case cases[] = {
      {R"("d-1")", "", "found"},
      {R"("d_9-Z")", "", "not_found"},
      {"\"" + std::string(128, 'a') + "\"", "", "not_found"},
      {"\"" + std::string(129, 'a') + "\"", "", "refused"},
      {R"("")", "", "refused"},
      {R"("a b")", "", "refused"},
      {R"("a.b")", "", "refused"},
      {R"("../d-1")", "", "refused"},
      {R"("d\u00e9")", "", "refused"},
      {R"("d-1\u0000")", "", "refused"},
      {"5", "", "refused"},
      {"-5", "", "refused"},
      {"null", "", "refused"},
      {"true", "", "refused"},
      {R"(["d-1"])", "", "refused"},
      {R"({"id":"d-1"})", "", "refused"},
      {"", "", "refused"},
      {R"("d-1")", R"("extra":1)", "unknown"},
      {R"("d-1")", R"("extra":null)", "unknown"},
  };
  for (const Getter& getter : getters) {
    for (const Case& c : cases) {
      std::string params = "{";
      if (!c.id.empty()) params += "\"" + std::string(getter.key) + "\":" + c.id;
      if (!c.extra.empty()) params += (c.id.empty() ? "" : ",") + c.extra;
      params += "}";
      std::string expected = c.code;
      if (c.code == "unknown") expected = getter.refuses_unknown ? "refused" : "found";
      if (expected == "found") expected = "ok";
      if (expected == "not_found") expected = getter.not_found;
      if (expected == "refused") expected = getter.refused;
      EXPECT_EQ(answer_code(send(getter.family, getter.method, params)), expected) << getter.method << " " << params;
    }
    // Params that are no object never name a document.
    for (const char* params : {"", "null", R"(["d-1"])", R"("d-1")", "5"}) {
      EXPECT_EQ(answer_code(send(getter.family, getter.method, params)), getter.refused)
          << getter.method << " " << params;
    }
  }
}

}  // namespace
}  // namespace telvo::provider_host::test
