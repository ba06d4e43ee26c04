#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "orchestrator/kelm_scene_changes/face_tracking_facts.hpp"

namespace telvo::orchestrator {
namespace {

using json::Value;

const std::string kMenuId(64, 'a');

Value profile(const char* id, std::uint64_t count, std::vector<std::string> matched = {}) {
  json::Array names;
  for (const std::string& name : matched) names.emplace_back(name);
  json::Object object;
  object.insert("id", id);
  object.insert("referenceCount", count);
  object.insert("matched", std::move(names));
  return object;
}

Value mesh() {
  json::Object object;
  object.insert("renderer", "Body");
  object.insert("blendShapeCount", std::uint64_t{60});
  object.insert("missingMesh", false);
  object.insert("profiles", json::Array{profile("arkit52-v1", 52, {"jawOpen"}), profile("unified-core12-v1", 12),
                                        profile("sranipal-core12-v1", 12)});
  return object;
}

Value menu(const std::string& id = kMenuId) {
  json::Object object;
  object.insert("id", id);
  object.insert("sourceId", "src-1");
  object.insert("scriptPath", "Assets/Creator/Editor/Setup.cs");
  object.insert("menuPath", "Creator/Face Tracking/Setup");
  return object;
}

Value facts() {
  json::Object object;
  object.insert("schemaVersion", "0.1");
  object.insert("evidence", "unity_source");
  object.insert("observedAt", "2026-01-01T00:00:00.0000000Z");
  object.insert("state", "observed");
  object.insert("runtime", "unknown");
  object.insert("builtParameterBudget", "unknown");
  object.insert("truncated", false);
  object.insert("manualReplayRequired", false);
  object.insert("expressionParametersObserved", true);
  object.insert("sourceSyncedParameterBits", std::uint64_t{10});
  object.insert("meshes", json::Array{mesh()});
  object.insert("parameters", json::Array{Value("FT/v2/JawOpen")});
  object.insert("components", json::Array{Value("VF.Model.VRCFury")});
  object.insert("patchMenus", json::Array{menu()});
  return object;
}

json::Array& member_array(Value& value, const char* key) { return const_cast<Value*>(value.get(key))->as_array(); }

std::string outcome(const Value& value) {
  auto read = parse_face_tracking_facts(value);
  if (read) return "ok";
  EXPECT_EQ(read.error().code, "telvo.kelm_production.receipt_invalid");
  return read.error().params->at("detail").as_text();
}

TEST(FaceTrackingFacts, AFactsRecordWithinEveryBoundIsAccepted) {
  auto read = parse_face_tracking_facts(facts());
  ASSERT_TRUE(read) << read.error().code;
  EXPECT_EQ(read->patch_menus.size(), 1u);
  EXPECT_EQ(read->meshes[0].profiles[0].matched, std::vector<std::string>{"jawOpen"});
}

TEST(FaceTrackingFacts, UnreadableFactsAreInvalidNotOutOfBounds) {
  EXPECT_EQ(outcome(Value()), "Invalid face tracking facts.");
  Value extra = facts();
  extra.as_object().insert("note", "x");
  EXPECT_EQ(outcome(extra), "Invalid face tracking facts.");
}

TEST(FaceTrackingFacts, EachBoundIsHeld) {
  const std::string bound = "Face tracking evidence exceeds its contract.";
  struct Case {
    const char* name;
    std::function<void(Value&)> change;
    bool accepted;
  };
  auto set = [](const char* key, Value v) { return [key, v](Value& f) { f.as_object().set(key, v); }; };
  auto set_mesh = [](const char* key, Value v) {
    return [key, v](Value& f) { member_array(f, "meshes")[0].as_object().set(key, v); };
  };
  auto set_menu = [](const char* key, Value v) {
    return [key, v](Value& f) { member_array(f, "patchMenus")[0].as_object().set(key, v); };
  };
  const std::vector<Case> cases = {
      {"schema 0.2", set("schemaVersion", "0.2"), false},
      {"observedAt of 64", set("observedAt", std::string(64, '1')), true},
      {"observedAt of 65", set("observedAt", std::string(65, '1')), false},
      {"empty observedAt", set("observedAt", ""), false},
      {"unknown state", set("state", "seen"), false},
      {"runtime known", set("runtime", "vrcft"), false},
      {"observed and truncated", set("truncated", true), false},
      {"partial and truncated",
       [](Value& f) {
         f.as_object().set("state", "partial");
         f.as_object().set("truncated", true);
       },
       true},
      {"bits 65536", set("sourceSyncedParameterBits", std::uint64_t{65536}), true},
      {"bits 65537", set("sourceSyncedParameterBits", std::uint64_t{65537}), false},
      {"bits without observed parameters", set("expressionParametersObserved", false), false},
      {"129 meshes", [](Value& f) { member_array(f, "meshes").assign(129, mesh()); }, false},
      {"128 meshes", [](Value& f) { member_array(f, "meshes").assign(128, mesh()); }, true},
      {"profile twice",
       [](Value& f) {
         auto& mesh_object = member_array(f, "meshes")[0];
         member_array(mesh_object, "profiles")[1] = profile("arkit52-v1", 52);
       },
       false},
      {"arkit counted 12",
       [](Value& f) { member_array(member_array(f, "meshes")[0], "profiles")[0] = profile("arkit52-v1", 12); }, false},
      {"missing mesh with a blend shape", set_mesh("missingMesh", true), false},
      {"more matches than blend shapes", set_mesh("blendShapeCount", std::uint64_t{0}), false},
      {"renderer of 1025", set_mesh("renderer", std::string(1025, 'r')), false},
      {"renderer with a tab", set_mesh("renderer", "Bo\tdy"), false},
      {"empty renderer", set_mesh("renderer", ""), true},
      {"parameter twice",
       [](Value& f) { member_array(f, "parameters").emplace_back("FT/v2/JawOpen"); }, false},
      {"empty component", [](Value& f) { member_array(f, "components").emplace_back(""); }, false},
      {"menu under Window", set_menu("menuPath", "Window/Face/Setup"), false},
      {"menu with a percent sign", set_menu("menuPath", "Creator/Setup %g"), false},
      {"menu with space underscore", set_menu("menuPath", "Creator/Setup _g"), false},
      {"script with a dot-dot segment", set_menu("scriptPath", "Assets/../Setup.cs"), false},
      {"script extension in capitals", set_menu("scriptPath", "Assets/Creator/Setup.CS"), true},
      {"script outside Assets", set_menu("scriptPath", "Packages/Setup.cs"), false},
      {"upper-case menu id", set_menu("id", std::string(64, 'A')), false},
      {"source id of 101", set_menu("sourceId", std::string(101, 's')), false},
      {"two menus with one id",
       [](Value& f) {
         Value other = menu();
         other.as_object().set("menuPath", "Other/Setup");
         member_array(f, "patchMenus").push_back(other);
       },
       false},
      {"65 menus",
       [](Value& f) {
         auto& menus = member_array(f, "patchMenus");
         menus.clear();
         for (int i = 0; i < 65; ++i) {
           char id[65];
           std::snprintf(id, sizeof id, "%064x", i);
           menus.push_back(menu(id));
         }
       },
       false},
  };
  for (const Case& c : cases) {
    Value value = facts();
    c.change(value);
    EXPECT_EQ(outcome(value), c.accepted ? "ok" : bound) << c.name;
  }
}

}  // namespace
}  // namespace telvo::orchestrator
