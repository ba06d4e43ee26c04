// Built-in tool descriptors, path keys and the listing orders of stored production documents.
#include <gtest/gtest.h>

#include "core/json_parse.hpp"
#include "orchestrator/listing_orders.hpp"
#include "orchestrator/tool_descriptors.hpp"
#include "support/not_utf8_path.hpp"

namespace telvo::orchestrator {
namespace {

TEST(ToolDescriptors, LookupsAreExact) {
  ASSERT_NE(find_external_tool("vrcft"), nullptr);
  EXPECT_EQ(find_external_tool("vrcft")->folder, "VRCFaceTracking");
  EXPECT_EQ(find_external_tool("toolkit")->program, "Launcher/OVR Toolkit Launcher.exe");
  for (const char* id : {"VRCFT", "vrcft ", ""}) EXPECT_EQ(find_external_tool(id), nullptr) << id;
  EXPECT_EQ(external_tools().size(), 12u);
  EXPECT_EQ(external_tools().back().id, "fpsvr");

  const auto* vrcx = find_official_tool("vrcx");
  ASSERT_NE(vrcx, nullptr);
  EXPECT_TRUE(vrcx->mirror_eligible);
  EXPECT_FALSE(vrcx->elevated);
  EXPECT_TRUE(find_official_tool("slimevr")->elevated && find_official_tool("slimevr")->mirror_eligible);
  EXPECT_EQ(find_official_tool("vrcs")->installer_file, "VRCS-0.3.7-windows-x64.exe");
  EXPECT_EQ(find_official_tool("VRCX"), nullptr);
}

TEST(PathKey, Spellings) {
  EXPECT_TRUE(same_windows_path("/opt/tools/VRCX", "/opt/tools/VRCX/"));
  EXPECT_TRUE(same_windows_path("/opt/tools/VRCX//", "/opt/tools/VRCX"));
  EXPECT_FALSE(same_windows_path("/opt/tools/vrcx", "/opt/tools/VRCX"));
  EXPECT_FALSE(same_windows_path("/opt/a\\b", "/opt/a/b"));
  EXPECT_EQ(windows_path_key("/"), "/");
  EXPECT_EQ(windows_path_key("//"), "/");
  EXPECT_EQ(windows_path_key(telvo::testing::path_not_utf8("/a")), "/a\xEF\xBF\xBD");
}

std::vector<json::Value> summaries(const char* text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v);
  return v->as_array();
}

std::vector<std::string> field(const std::vector<json::Value>& list, const char* key) {
  std::vector<std::string> out;
  for (const auto& s : list) {
    const json::Value* v = s.as_object().find(key);
    out.push_back(v != nullptr && v->is_string() ? v->as_string() : "-");
  }
  return out;
}

TEST(ListingOrders, ThreeSorts) {
  auto records = summaries(R"([{"buildId":"b-10","n":1},{"buildId":"b-9"},{"n":2},{"buildId":7},{"buildId":"b-1"}])");
  sort_build_record_summaries(records);
  EXPECT_EQ(field(records, "buildId"), (std::vector<std::string>{"-", "-", "b-1", "b-10", "b-9"}));
  EXPECT_EQ(records[0].as_object().find("n")->as_unsigned(), 2u);  // stable among the missing

  auto plans = summaries(R"([{"planId":"p2"},{"planId":"p10"},{"planId":"p1"}])");
  sort_plan_summaries(plans);
  EXPECT_EQ(field(plans, "planId"), (std::vector<std::string>{"p1", "p10", "p2"}));

  auto inspections = summaries(
      R"([{"inspectionId":"i1"},{"performedAt":"2026-01-01","inspectionId":"i2"},)"
      R"({"performedAt":"2026-02-01","inspectionId":"i3"},{"performedAt":"2026-01-01","inspectionId":"i9"}])");
  sort_inspection_summaries(inspections);
  EXPECT_EQ(field(inspections, "inspectionId"), (std::vector<std::string>{"i3", "i9", "i2", "i1"}));
}

}  // namespace
}  // namespace telvo::orchestrator
