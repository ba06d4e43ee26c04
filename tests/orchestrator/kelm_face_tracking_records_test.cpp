// The face-tracking evidence records: both forms, every key required and no other, integer widths,
// nested records in either form, list readers without partial lists, and the menu's key order.
#include <gtest/gtest.h>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/face_tracking_records.hpp"

namespace telvo::orchestrator {
namespace kelm_face_tracking_records_test {

json::Value parse(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

const std::string kMenu =
    R"({"menuPath":"Tools/FT/Apply","id":"ab","scriptPath":"Assets/FT/Apply.cs","sourceId":"s1"})";
const std::string kMesh =
    R"(["Body",52,false,[["arkit52-v1",52,["jawOpen"]],{"id":"unified-core12-v1","referenceCount":12,"matched":[]},)"
    R"(["sranipal-core12-v1",12,[]]]])";

std::string facts_object(const std::string& replace_key = "", const std::string& value = "") {
  const std::vector<std::pair<std::string, std::string>> members = {
      {"schemaVersion", R"("0.1")"}, {"evidence", R"("unity_source")"},
      {"observedAt", R"("2026-03-01T10:00:00.0000000Z")"}, {"state", R"("observed")"}, {"runtime", R"("unknown")"},
      {"builtParameterBudget", R"("unknown")"}, {"truncated", "false"}, {"manualReplayRequired", "false"},
      {"expressionParametersObserved", "true"}, {"sourceSyncedParameterBits", "10"}, {"meshes", "[" + kMesh + "]"},
      {"parameters", R"(["FT/v2/JawOpen"])"}, {"components", "[]"}, {"patchMenus", "[" + kMenu + "]"}};
  std::string out = "{";
  for (const auto& [key, v] : members) {
    if (key == replace_key && value.empty()) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + (key == replace_key ? value : v);
  }
  return out + "}";
}

TEST(FaceTrackingRecords, ReadsBothForms) {
  auto facts = parse_face_tracking_facts_value(parse(facts_object()));
  ASSERT_TRUE(facts.has_value()) << facts.error().message;
  EXPECT_EQ(facts->source_synced_parameter_bits, 10u);
  ASSERT_EQ(facts->meshes.size(), 1u);
  EXPECT_EQ(facts->meshes[0].profiles[0].matched, (std::vector<std::string>{"jawOpen"}));
  EXPECT_EQ(facts->patch_menus[0].menu_path, "Tools/FT/Apply");
  const std::string array = R"(["0.1","unity_source","2026-03-01T10:00:00.0000000Z","observed","unknown","unknown",)"
                            R"(false,false,true,10,[)" + kMesh + R"(],["FT/v2/JawOpen"],[],[)" + kMenu + "]]";
  auto from_array = parse_face_tracking_facts_value(parse(array));
  ASSERT_TRUE(from_array.has_value()) << from_array.error().message;
  EXPECT_EQ(*from_array, *facts);
  EXPECT_EQ(json::to_compact_string(serialize_face_tracking_menu(facts->patch_menus[0])),
            R"({"id":"ab","sourceId":"s1","scriptPath":"Assets/FT/Apply.cs","menuPath":"Tools/FT/Apply"})");
  auto widest = parse_face_tracking_facts_value(
      parse(facts_object("meshes", R"([["Body",1,false,[["x",18446744073709551615,[]]]]])")));
  ASSERT_TRUE(widest.has_value()) << widest.error().message;
  EXPECT_EQ(widest->meshes[0].profiles[0].reference_count, 18446744073709551615ull);
  auto no_meshes = parse_face_tracking_facts_value(parse(facts_object("meshes", "[]")));
  ASSERT_TRUE(no_meshes.has_value()) << no_meshes.error().message;
  EXPECT_TRUE(no_meshes->meshes.empty());
}

TEST(FaceTrackingRecords, RefusesWhatIsOutOfShape) {
  struct Case {
    std::string text;
    const char* names;  // a text the error must name
  };
  const Case cases[] = {
      {facts_object("note", "1").substr(0, facts_object().size() - 1) + R"(,"note":1})", "note"},
      {facts_object().substr(0, facts_object().size() - 1) + R"(,"State":"x"})", "State"},
      {facts_object("runtime"), "runtime"},
      {facts_object("sourceSyncedParameterBits", "4294967296"), ""},
      {facts_object("sourceSyncedParameterBits", "-1"), ""},
      {facts_object("sourceSyncedParameterBits", "1.5"), ""},
      {facts_object("meshes", "null"), ""},
      {facts_object("state", "7"), ""},
      {R"(["0.1","unity_source","t","observed","unknown","unknown",false,false,true,10,[],[],[]])", "13"},
      {"5", "Facts"},
  };
  for (const Case& c : cases) {
    auto read = parse_face_tracking_facts_value(parse(c.text));
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_NE(read.error().message.find(c.names), std::string::npos) << read.error().message;
  }
  EXPECT_FALSE(parse_face_tracking_facts_value(parse(facts_object("meshes", R"([["Body",1,false,[["x",-1,[]]]]])")))
                   .has_value());
  EXPECT_FALSE(parse_face_tracking_facts_value(parse(facts_object("patchMenus", R"([["a","b","c"]])"))).has_value());
  auto menus = parse_face_tracking_facts_value(
      parse(facts_object("patchMenus", "[" + kMenu + R"(,{"id":"x","sourceId":"s","scriptPath":"Assets/a.cs"}])")));
  ASSERT_FALSE(menus.has_value());
  EXPECT_NE(menus.error().message.find("menuPath"), std::string::npos);
}

}  // namespace kelm_face_tracking_records_test
}  // namespace telvo::orchestrator
