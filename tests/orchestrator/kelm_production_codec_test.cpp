#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_production/handoff_probes.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "orchestrator/kelm_production/stored_fit_records.hpp"
#include "orchestrator/kelm_production/unity_progress.hpp"

namespace telvo::orchestrator {
namespace {

// The 13 required members.
constexpr std::string_view kRequired =
    R"("schemaVersion":"0.1","runId":"r","phase":"ready","taskId":"t","editor":{"path":"/u","version":"v"},)"
    R"("projectRoot":"/p","choices":[],"sources":[],"prefabs":[],"projectFingerprint":"pf","unityFingerprint":"uf",)"
    R"("steps":[],"result":null)";

std::string object_with(std::string_view extra) {
  return "{" + std::string(kRequired) + (extra.empty() ? "" : ",") + std::string(extra) + "}";
}

// An array of `n` elements: positions 0..n-1 with a valid value each.
std::string array_of(std::size_t n) {
  const std::string values[40] = {
      R"("0.1")", R"("")", "null", "0", R"("r")", R"("ready")", R"("t")", R"({"path":"/u","version":"v"})", R"("/p")",
      "[]", "[]", "[]", R"("pf")", R"("uf")", "[]", "null", "null", "null", "null", "null", "null", "null", "[]",
      "[]", "null", "[]", "[]", "null", "null", "{}", "{}", "[]", "{}", "{}", "[]", "null", "null", "null", "null",
      "null"};
  std::string text = "[";
  for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + (i < 40 ? values[i] : std::string("null"));
  return text + "]";
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ProductionRunCodec, ReadingErrorsInBothForms) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {"empty object", "{}", "missing field `schemaVersion`"},
      {"required only", object_with(""), ""},
      {"result missing", object_with("").replace(object_with("").find(R"(,"result":null)"), 14, ""),
       "missing field `result`"},
      {"createdAt null", object_with(R"("createdAt":null)"), "invalid type: null, expected a string"},
      {"revision null", object_with(R"("revision":null)"), "invalid type: null, expected u64"},
      {"revisions null", object_with(R"("revisions":null)"), "invalid type: null, expected a sequence"},
      {"packagePins null", object_with(R"("packagePins":null)"), "invalid type: null, expected a map"},
      {"selection null", object_with(R"("selection":null)"), ""},
      {"selection twice", object_with(R"("selection":null,"selection":null)"), "duplicate field `selection`"},
      {"case-different key", "{" + std::string(kRequired).replace(kRequired.find("runId"), 5, "RunId") + "}",
       "missing field `runId`"},
      {"revision negative", object_with(R"("revision":-1)"), "invalid value: integer `-1`, expected u64"},
      {"revision fraction", object_with(R"("revision":1.5)"), "invalid type: floating point `1.5`, expected u64"},
      {"revision largest", object_with(R"("revision":18446744073709551615)"), ""},
      {"unknown deep", object_with(R"("later":)" + nested(126)), ""},
      {"result 127 deep", "{" + std::string(kRequired).replace(kRequired.find(R"("result":null)"), 13,
                                                                  R"("result":)" + nested(126)) + "}", ""},
      {"result 128 deep", "{" + std::string(kRequired).replace(kRequired.find(R"("result":null)"), 13,
                                                                  R"("result":)" + nested(127)) + "}",
       "recursion limit exceeded"},
      {"bad step", object_with("").replace(object_with("").find(R"("steps":[])"), 10,
                                           R"("steps":[{"key":"a","name":"","state":"","detail":"","startedAt":null,"endedAt":null},)"
                                           R"({"key":"b","name":"","state":"","detail":"","startedAt":null,"endedAt":null},)"
                                           R"({"key":"c","name":"","state":"","startedAt":null,"endedAt":null}])"),
       "missing field `detail`"},
      {"string", R"("run")", "invalid type: string \"run\", expected struct ProductionRun"},
      {"trailing", object_with("") + " x", "trailing characters"},
      {"0 elements", array_of(0), "invalid length 0, expected struct ProductionRun with 40 elements"},
      {"2 elements", array_of(2), "invalid length 4, expected struct ProductionRun with 40 elements"},
      {"16 elements", array_of(16), "invalid length 16, expected struct ProductionRun with 40 elements"},
      {"17 elements", array_of(17), "invalid length 35, expected struct ProductionRun with 40 elements"},
      {"38 elements", array_of(38), ""},
      {"40 elements", array_of(40), ""},
      {"41 elements", array_of(41), "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = parse_production_run_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(run.has_value()) << run.error().to_string();
    } else {
      ASSERT_FALSE(run.has_value());
      EXPECT_TRUE(run.error().has_position);
      EXPECT_NE(run.error().message.find(c.error), std::string::npos) << run.error().message;
    }
  }
  auto minimal = parse_production_run_json(object_with(""));
  ASSERT_TRUE(minimal.has_value());
  EXPECT_EQ(minimal->created_at, "");
  EXPECT_EQ(minimal->revision, 0u);
  EXPECT_FALSE(minimal->selection);
  EXPECT_TRUE(minimal->package_pins.empty());
  EXPECT_TRUE(minimal->result.is_null());
}

TEST(ProductionRunCodec, DocumentRoundTripAndMapOrder) {
  auto run = parse_production_run_json(object_with(
      R"("packagePins":{"z":"1","a":"2","z":"3"},"completedAt":"c","snapshotId":"s","optimizer":{"enabled":false})"));
  ASSERT_TRUE(run.has_value()) << run.error().to_string();
  EXPECT_EQ(run->package_pins, (std::map<std::string, std::string>{{"a", "2"}, {"z", "3"}}));
  auto text = write_production_run_document(*run);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("{\n  \"schemaVersion\": \"0.1\",\n"));
  EXPECT_FALSE(text->ends_with("\n"));
  EXPECT_LT(text->find("\"a\": \"2\""), text->find("\"z\": \"3\""));
  auto back = parse_production_run_json(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, *run);
  auto value = json::to_value(*run);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_pretty_string(*value), *text);
  std::string buffer = "old content";
  ASSERT_TRUE(write_production_run_document_into(*run, buffer).has_value());
  EXPECT_EQ(buffer, *text);
}

TEST(ProductionRunCodec, SelectionValueReaders) {
  const auto read = [](std::string_view text) {
    auto value = json::parse_json_value_text(text);
    EXPECT_TRUE(value.has_value());
    return deserialize_assembly_selection_from_value(std::move(*value));
  };
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"avatarPrefab":"A","outfits":[]})", ""},
      {R"(["A",[]])", ""},
      {R"(["A",[["s","p","attach_to_bone","Head","T",true]]])", ""},
      {R"({"avatarPrefab":"A","outfits":[{"sourceId":"s","prefabPath":"p","mode":{"merge_armature":null},"bone":"","toggleName":"","active":false}]})", ""},
      {R"({"avatarPrefab":"A"})", "missing field `outfits`"},
      {R"({"outfits":[]})", "missing field `avatarPrefab`"},
      {R"({"avatarPrefab":"A","outfits":[],"x":1})", "unknown field `x`, expected `avatarPrefab` or `outfits`"},
      {R"(["A"])", "invalid length 1, expected struct AssemblySelection with 2 elements"},
      {R"(["A",[],1])", "invalid length 3, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct AssemblySelection"},
      {R"({"avatarPrefab":1,"outfits":[]})", "invalid type: integer `1`, expected a string"},
      {R"({"avatarPrefab":"A","outfits":{}})", "expected a sequence"},
      {R"(["A",[null]])", "invalid type: null, expected struct OutfitSelection"},
      {R"({"avatarPrefab":"A","outfits":[{"sourceId":"s","prefabPath":"p","mode":"Merge_armature","bone":"","toggleName":"","active":false}]})",
       "unknown variant `Merge_armature`, expected `merge_armature` or `attach_to_bone`"},
      {R"({"avatarPrefab":"A","outfits":[{"sourceId":"s","prefabPath":"p","mode":1,"bone":"","toggleName":"","active":false}]})",
       "invalid type: integer `1`, expected"},
      {R"({"avatarPrefab":"A","outfits":[{"sourceId":"s","prefabPath":"p","mode":"merge_armature","bone":"","toggleName":"","active":false,"fit":{}}]})",
       "unknown field `fit`, expected one of `sourceId`, `prefabPath`, `mode`, `bone`, `toggleName`, `active`, `saved`, `group`"},
      {R"({"avatarPrefab":"A","outfits":[{"sourceId":"s","prefabPath":"p","mode":"merge_armature","bone":"","toggleName":"","active":null}]})",
       "invalid type: null, expected a boolean"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto selection = read(text);
    if (error.empty()) {
      EXPECT_TRUE(selection.has_value()) << selection.error().to_string();
    } else {
      ASSERT_FALSE(selection.has_value());
      EXPECT_FALSE(selection.error().has_position);
      EXPECT_NE(selection.error().message.find(error), std::string::npos) << selection.error().message;
    }
  }
  auto empty = read(R"(["A",[]])");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->outfits.empty());
}

TEST(ProductionRunCodec, UnityProgressIsWrittenOnly) {
  EXPECT_EQ(json::to_compact_string(serialize_unity_progress(UnityProgress{UnityStage::license, std::nullopt, std::nullopt, "t"})),
            R"({"stage":"license","lastActivityAt":"t"})");
  EXPECT_EQ(json::to_compact_string(serialize_unity_progress(UnityProgress{UnityStage::fingerprint, 3, 9, "t"})),
            R"({"stage":"fingerprint","current":3,"total":9,"lastActivityAt":"t"})");
}

TEST(StoredFitRecords, DocumentsAndTheirKeyRules) {
  const std::string identity = R"({"sha256":"h","prefabPath":"p","name":"n"})";
  const std::string fit = R"({"schemaVersion":"x","fitId":"fit-1","name":")" + std::string(200, 'n') +
                          R"(","createdAt":"c","updatedAt":"u","garment":)" + identity + R"(,"avatar":)" + identity +
                          R"(,"objects":[{"path":"","localPosition":[1,2,3],"localRotation":{"x":0,"y":0,"z":0,"w":1},"localScale":[1,1,1]}]})";
  auto stored = json::from_slice<StoredFit>(std::string_view(fit));
  ASSERT_TRUE(stored.has_value()) << stored.error().to_string();
  EXPECT_EQ(stored->objects[0].local_position.y, 2.0);
  const std::pair<std::string, std::string_view> refused[] = {
      {R"({"schemaVersion":"x","fitId":"f","name":"n","createdAt":"c","updatedAt":"u","garment":)" + identity +
           R"(,"objects":[]})",
       "missing field `avatar`"},
      {R"({"schemaVersion":"x","fitId":"f","name":"n","name":"m"})", "duplicate field `name`"},
      {R"({"schemaVersion":"x","extra":1})", "unknown field `extra`"},
  };
  for (const auto& [text, error] : refused) {
    auto result = json::from_slice<StoredFit>(std::string_view(text));
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_NE(result.error().message.find(error), std::string::npos) << result.error().message;
  }
  auto baseline = json::from_slice<FitBaseline>(std::string_view(R"({"schemaVersion":"0.1","runId":"r","x":1,"x":2})"));
  ASSERT_TRUE(baseline.has_value()) << baseline.error().to_string();
  EXPECT_TRUE(baseline->garments.empty());
  EXPECT_FALSE(json::from_slice<FitBaseline>(std::string_view(R"({"schemaVersion":"0.1","runId":"r","garments":[{"sourceId":"s","ownerKey":"k","x":1}]})")));
  auto garment = json::from_slice<FitBaseline>(std::string_view(R"(["0.1","r",[["s","k"]]])"));
  ASSERT_TRUE(garment.has_value());
  EXPECT_EQ(garment->garments, (std::vector<BaselineGarment>{{"s", "k", {}}}));
  auto changes = json::from_slice<FitChangesFile>(std::string_view(R"({"schemaVersion":"0.1","runId":"r","writtenAt":"w","fitChanges":[["s"]],"other":{}})"));
  ASSERT_TRUE(changes.has_value()) << changes.error().to_string();
  EXPECT_EQ(changes->fit_changes, (std::vector<GarmentFitChanges>{{"s", {}, {}}}));
  auto short_array = json::from_slice<FitChangesFile>(std::string_view(R"(["0.1","r"])"));
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().message.find("invalid length 2, expected struct FitChangesFile with 4 elements"),
            std::string::npos);
  EXPECT_FALSE(json::from_slice<FitChangesFile>(std::string_view(R"({"schemaVersion":"0.1","runId":"r","writtenAt":"w","fitChanges":[{"sourceId":"s","moved":null}]})")));
}

TEST(HandoffProbes, FieldsStatusEditorAndResults) {
  const auto parse = [](std::string_view text) { return *json::parse_json_value_text(text); };
  EXPECT_EQ(get_project_id_field(parse(R"({"projectId":" p "})")), " p ");
  for (std::string_view text : {R"({"projectId":""})", R"({"projectId":1})", R"({})", R"(["projectId"])"}) {
    EXPECT_FALSE(get_project_id_field(parse(text))) << text;
  }
  EXPECT_EQ(get_unity_editor_version_field(parse(R"({"unityEditorVersion":"2022"})")), "2022");
  const std::pair<std::string_view, int> statuses[] = {
      {R"({"status":"succeeded"})", 0}, {R"({"status":"succeeded_with_warnings"})", 0},
      {R"({"status":"Succeeded"})", 2}, {R"({"status":"rolled_back"})", 1}, {R"({"status":"failed"})", 1},
      {R"({"status":1})", 2}, {R"({})", 2}, {R"({"status":""})", 2}, {"[]", 2}};
  for (const auto& [text, index] : statuses) {
    SCOPED_TRACE(text);
    const BuildStatusProbe probe = read_build_status_field(parse(text));
    EXPECT_EQ(static_cast<int>(probe.index()), index);
  }
  EXPECT_EQ(std::get<BuildStatusBlocked>(read_build_status_field(parse(R"({"status":"rolled_back"})"))).status,
            "rolled_back");

  const HandoffEditorCandidate exact{"2022.3.22f1", 7, "/u/2022", true};
  const HandoffEditorCandidate any{"2019", 1, "/u/any", false};
  const std::vector<HandoffEditorCandidate> both = {exact, any};
  EXPECT_EQ(std::get<HandoffEditorCandidate>(select_handoff_editor(both, "")), any);
  const std::vector<HandoffEditorCandidate> only_exact = {exact};
  EXPECT_EQ(std::get<HandoffEditorCandidate>(select_handoff_editor(only_exact, " 2022.3.22f1 ")), exact);
  EXPECT_EQ(std::get<HandoffVersionNotInstalled>(select_handoff_editor(only_exact, " 2023.1 ")).version, "2023.1");
  EXPECT_TRUE(std::holds_alternative<NoHandoffEditor>(select_handoff_editor({}, "2022")));

  EXPECT_EQ(json::to_compact_string(build_release_handoff_result("b", "p", "/u", "v", "t")),
            R"({"schemaVersion":"0.2","buildId":"b","projectId":"p","editor":{"exePath":"/u","version":"v"},"occurredAt":"t"})");
  EXPECT_EQ(json::to_compact_string(build_release_inspection_result("b", "p", "/u", "v", "t")),
            R"({"schemaVersion":"0.2","operation":"release.openForInspection","buildId":"b","projectId":"p",)"
            R"("editor":{"exePath":"/u","version":"v"},"occurredAt":"t"})");
}

}  // namespace
}  // namespace telvo::orchestrator
