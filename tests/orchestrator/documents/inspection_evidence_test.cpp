// Inspection dimensions from bridge results, the overall status and the evidence store.
#include "orchestrator/documents/inspection_evidence.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace inspection_evidence_test {

namespace fs = std::filesystem;
using K = DocumentStoreErrorKind;

json::Value parse(std::string_view text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

std::string compact(const json::Value& v) { return json::to_compact_string(v); }

TEST(InspectionDimension, StatusFromTheDiagnostics) {
  struct Case {
    const char* result;
    const char* status;
  };
  const std::vector<Case> cases = {
      {R"({"diagnostics":[{"severity":"warning"},{"severity":"error"}]})", "fail"},
      {R"({"diagnostics":[{"severity":"error"},{"severity":"warning"}]})", "fail"},
      {R"({"diagnostics":[{"severity":"warning"}]})", "warn"},
      {R"({"diagnostics":[{"severity":"info"},{"severity":"Error"},{"severity":{"error":null}}]})", "pass"},
      {R"({"diagnostics":[]})", "pass"},
      {R"({"diagnostics":{"severity":"error"}})", "pass"},
      {R"({"data":{}})", "pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    const json::Value result = parse(c.result);
    const json::Value d = build_inspection_check_entry(InspectionDimensionKind::functional, "bridge_typed_checks", &result);
    EXPECT_EQ(d.get("status")->as_string(), c.status);
    EXPECT_EQ(d.get("basis")->as_string(), "bridge_typed_checks");
  }
}

TEST(InspectionDimension, ChecksCopyTheDiagnostics) {
  const json::Value result = parse(
      R"({"diagnostics":[{"code":"c1","severity":"warning","message":"m","metrics":{"a":1},"extra":true},)"
      R"({"code":7,"severity":null},"not an object",{"code":"c3","metrics":[1]}]})");
  const json::Value d = build_inspection_check_entry(InspectionDimensionKind::lighting, "bridge_typed_checks", &result);
  EXPECT_EQ(compact(d),
            R"({"kind":"lighting","status":"warn","basis":"bridge_typed_checks","checks":[)"
            R"({"code":"c1","severity":"warning","message":"m","metrics":{"a":1}},)"
            R"({"code":7,"severity":null,"message":null},)"
            R"({"code":null,"severity":null,"message":null},)"
            R"({"code":"c3","severity":null,"message":null}]})");

  const json::Value unavailable = build_inspection_check_entry(InspectionDimensionKind::upload_readiness, "ignored", nullptr);
  EXPECT_EQ(compact(unavailable), R"({"kind":"upload_readiness","status":"unavailable","basis":"none","checks":[]})");
}

TEST(InspectionDimension, PerformanceMetricsGoToTheFirstCheck) {
  const json::Value two = parse(
      R"({"data":{"bones":"x","triangles":70000},"diagnostics":[{"code":"a","metrics":{"old":1}},{"code":"b"}]})");
  const json::Value d = build_inspection_check_entry(InspectionDimensionKind::performance, "bridge_local_estimate", &two);
  const json::Array& checks = d.get("checks")->as_array();
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(compact(*checks[0].get("metrics")), R"({"triangles":70000})");
  EXPECT_EQ(checks[1].get("metrics"), nullptr);

  const json::Value all = parse(
      R"({"data":{"bones":3,"skinnedMeshRenderers":2.5,"materialSlots":4,"triangles":1},"diagnostics":[{}]})");
  const json::Value full = build_inspection_check_entry(InspectionDimensionKind::performance, "b", &all);
  EXPECT_EQ(compact(*full.get("checks")->as_array()[0].get("metrics")),
            R"({"triangles":1,"materialSlots":4,"skinnedMeshRenderers":2.5,"bones":3})");

  // No check to carry them, or another dimension: not kept.
  const json::Value none = parse(R"({"data":{"triangles":70000},"diagnostics":[]})");
  EXPECT_TRUE(build_inspection_check_entry(InspectionDimensionKind::performance, "b", &none).get("checks")->as_array().empty());
  const json::Value other = parse(R"({"data":{"triangles":70000},"diagnostics":[{}]})");
  EXPECT_EQ(build_inspection_check_entry(InspectionDimensionKind::functional, "b", &other).get("checks")->as_array()[0].get("metrics"),
            nullptr);
}

TEST(InspectionOverall, WorstStatusWins) {
  auto dims = [](std::vector<const char*> statuses) {
    json::Array out;
    for (const char* s : statuses) out.push_back(parse(std::string(R"({"status":")") + s + "\"}"));
    return out;
  };
  EXPECT_EQ(overall_inspection_status(dims({"pass", "unavailable", "pass", "pass", "pass"})), "warn");
  EXPECT_EQ(overall_inspection_status(dims({"warn", "fail", "pass", "pass", "pass"})), "fail");
  EXPECT_EQ(overall_inspection_status(dims({"pass", "pass", "pass", "pass", "pass"})), "pass");
  EXPECT_EQ(overall_inspection_status(dims({"odd", "Fail"})), "pass");
  EXPECT_EQ(overall_inspection_status({}), "pass");
}

class InspectionStoreTest : public ::testing::Test {
 protected:
  InspectionStoreTest() { store_.directory = dir_ / "production" / "inspections"; }
  static json::Value document(const std::string& id) {
    return parse(R"({"schemaVersion":"0.1","inspectionId":")" + id +
                 R"(","avatarRef":{"ref":"a"},"overallStatus":"pass"})");
  }
  telvo::testing::TempDir dir_;
  JobDocumentStore store_;
};

TEST_F(InspectionStoreTest, StoresOnceAndLists) {
  auto empty = list_inspection_documents(store_);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  struct Case {
    const char* document;
    const char* message;
  };
  const std::vector<Case> refused = {
      {R"({"schemaVersion":"0.3","inspectionId":"i-1"})", "unsupported inspection evidence schema version"},
      {R"({"schemaVersion":"0.1","inspectionId":"i-2"})", "inspectionId mismatch between identity and document"},
  };
  for (const Case& c : refused) {
    auto stored = store_inspection_document(store_, "i-1", parse(c.document));
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind, K::invalid_input);
    EXPECT_EQ(stored.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(store_.directory));

  auto stored = store_inspection_document(store_, "i-1", document("i-1"));
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  EXPECT_EQ(*stored, store_.directory / "i-1.json");
  EXPECT_EQ(*inspection_document_path(store_, "i-1"), *stored);
  std::ifstream in(*stored, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), json::to_pretty_string(document("i-1")) + "\n");

  json::Value changed = document("i-1");
  changed.as_object().set("overallStatus", "fail");
  auto twice = store_inspection_document(store_, "i-1", changed);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind, K::already_exists);
  EXPECT_EQ(twice.error().message, "inspection evidence already exists; observations are immutable");
  EXPECT_EQ(**read_inspection_document(store_, "i-1"), document("i-1"));

  // A leftover temporary file blocks its id without creating the document.
  std::ofstream(store_.directory / ".i-2.tmp") << "half";
  auto blocked = store_inspection_document(store_, "i-2", document("i-2"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, K::already_exists);
  EXPECT_FALSE(fs::exists(store_.directory / "i-2.json"));

  ASSERT_TRUE(store_inspection_document(store_, "i-0", document("i-0")).has_value());
  EXPECT_EQ(*list_inspection_ids(store_), (std::vector<std::string>{"i-0", "i-1"}));
  auto listed = list_inspection_documents(store_);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], document("i-0"));
  EXPECT_EQ((*listed)[1], document("i-1"));

  std::ofstream(store_.directory / ".json") << "{}";
  auto broken = list_inspection_documents(store_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "invalid inspection id");
  EXPECT_EQ(read_inspection_document(store_, "a.b").error().message, "invalid inspection id");
}

}  // namespace inspection_evidence_test
}  // namespace telvo::orchestrator
