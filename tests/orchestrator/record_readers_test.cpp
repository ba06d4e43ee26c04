// Readers of request parameters and stored records: each table gives an input text and what the
// reader makes of it ("ok" or the exact refusal). Presence in both forms, short and long arrays,
// enumeration forms, integer widths, strict against lenient key order.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "orchestrator/deployment_params.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/revision_records.hpp"
#include "orchestrator/kelm_production/selection_records.hpp"
#include "orchestrator/network_records.hpp"
#include "orchestrator/source_inspection_records.hpp"
#include "support/record_reading.hpp"

namespace telvo::orchestrator {
namespace record_readers_test {

using telvo::test::expect_reader_outcomes;
using telvo::test::reader_outcome;

template <typename T>
T read(std::string_view text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v) << text;
  auto r = json::from_value<T>(v ? std::move(*v) : json::Value());
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(*r) : T{};
}


TEST(EnumerationReader, TextOrSingleKeyObjectWithNull) {
  expect_reader_outcomes<RecipeApplyChoice>({
      {R"("new_avatar")", "ok"},
      {R"({"avatar_wins":null})", "ok"},
      {R"({"avatar_wins":1})", "invalid type: integer `1`, expected unit"},
      {R"({"avatar_wins":{}})", "invalid type: map, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"recipe_wins":null,"new_avatar":null})", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"("Recipe_Wins")", "unknown variant `Recipe_Wins`, expected one of `recipe_wins`, `avatar_wins`, `new_avatar`"},
      {R"({"nope":1})", "unknown variant `nope`, expected one of `recipe_wins`, `avatar_wins`, `new_avatar`"},
  });
  expect_reader_outcomes<TexturePlatform>({
      {R"({"android":null})", "ok"},
      {R"("PC")", "unknown variant `PC`, expected `pc` or `android`"},
      {R"({"pc":true})", "invalid type: boolean `true`, expected unit"},
  });
  EXPECT_EQ(read<PlayConnectionId>(R"("steam-frame")"), PlayConnectionId::steam_frame);
  EXPECT_EQ(read<PlayDeviceId>(R"("steam-frame")"), PlayDeviceId::steam_frame);
  EXPECT_EQ(read<PlayDeviceId>(R"("other-headset")"), PlayDeviceId::other_headset);
  EXPECT_EQ(read<PlayConnectionId>(R"("steamvr-other")"), PlayConnectionId::steamvr_other);
}

TEST(DeploymentParams, IntentPresenceInBothForms) {
  const DeploymentIntent only_root = read<DeploymentIntent>(R"({"editorRoot":"/e"})");
  EXPECT_EQ(only_root, (DeploymentIntent{{}, {}, {}, "/e", true, std::nullopt}));
  EXPECT_EQ(read<DeploymentIntent>(R"([[],[],[],"/e"])"), only_root);
  EXPECT_EQ(read<DeploymentIntent>(R"([["pico_pcvr","pico_pcvr"],["vrcx"],[],"/e",false,"other"])"),
            (DeploymentIntent{{DeploymentPurpose::pico_pcvr, DeploymentPurpose::pico_pcvr},
                              {DeploymentTool::vrcx}, {}, "/e", false, PicoRegion::other}));
  const char* kShort = "invalid length 3, expected struct DeploymentIntent with 6 elements";
  expect_reader_outcomes<DeploymentIntent>({
      {"[]", kShort},
      {"[[]]", kShort},
      {"[[],[]]", kShort},
      {"[[],[],[]]", kShort},
      {R"([[],[],[],"/e",true])", "ok"},
      {R"([[],[],[],"/e",true,null])", "invalid type: null, expected string or map"},
      {R"([[],[],[],"/e",true,"other",1])", "invalid length 7, expected fewer elements in array"},
      {R"({"purposes":["pc_avatar"],"tools":[],"useMirrors":true})", "missing field `editorRoot`"},
      {R"({"editorRoot":"/e","picoRegion":null})", "invalid type: null, expected string or map"},
      {R"({"editorRoot":"/e","picoRegion":"mainland"})",
       "unknown variant `mainland`, expected `china_mainland` or `other`"},
      {R"({"editorRoot":"/e","useMirrors":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"editorRoot":"/e","purposes":null})", "invalid type: null, expected a sequence"},
      {R"({"editorRoot":"/e","Tools":[]})",
       "unknown field `Tools`, expected one of `purposes`, `tools`, `reinstallTools`, `editorRoot`, `useMirrors`, "
       "`picoRegion`"},
      {"\"/e\"", "invalid type: string \"/e\", expected struct DeploymentIntent"},
  });
}

TEST(DeploymentParams, RequestsAroundTheIntent) {
  expect_reader_outcomes<ExecuteParams>({
      {R"({"intent":{"editorRoot":"/e"},"confirmedDigest":"abc"})", "ok"},
      {R"({})", "missing field `intent`"},
      {R"({"intent":{"editorRoot":"/e"},"confirmedDigest":null})", "invalid type: null, expected a string"},
      {R"({"schemaVersion":"0.1","intent":{"editorRoot":"/e"}})",
       "unknown field `schemaVersion`, expected `intent` or `confirmedDigest`"},
      {R"({"intent":{"editorRoot":"/e","x":1},"confirmedDigest":"d"})",
       "unknown field `x`, expected one of `purposes`, `tools`, `reinstallTools`, `editorRoot`, `useMirrors`, "
       "`picoRegion`"},
      {R"([{"editorRoot":"/e"}])", "invalid length 1, expected struct ExecuteParams with 2 elements"},
  });
  expect_reader_outcomes<PlanParams>({
      {R"([{"editorRoot":"/e"}])", "ok"},
      {"[]", "invalid length 0, expected struct PlanParams with 1 element"},
      {R"({"intent":{"editorRoot":"/e"},"x":1})", "unknown field `x`, expected `intent`"},
      {"null", "invalid type: null, expected struct PlanParams"},
  });
}

TEST(DeploymentParams, ScenarioAndPlaySetup) {
  EXPECT_EQ(read<ScenarioSopParams>(R"({"scenario":{"pc_avatar":null},"connection":null})"),
            (ScenarioSopParams{DeploymentPurpose::pc_avatar, std::nullopt}));
  EXPECT_EQ(read<PlaySetupSelection>(R"(["vrchat","quest",null])"),
            (PlaySetupSelection{PlayPlatformId::vrchat, PlayDeviceId::quest, std::nullopt}));
  expect_reader_outcomes<ScenarioSopParams>({
      {R"({"scenario":"desktop_play"})", "ok"},
      {R"({"scenario":{"pc_avatar":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"scenario":"desktop_play","connection":"USB"})", "unknown variant `USB`, expected `usb` or `wifi`"},
      {R"(["desktop_play"])", "invalid length 1, expected struct ScenarioSopParams with 2 elements"},
  });
  expect_reader_outcomes<PlaySetupSelection>({
      {R"({"device":"pc","platform":"reborn","connection":"steamvr-direct"})", "ok"},
      {R"({})", "missing field `platform`"},
      {R"({"platform":"vrchat"})", "missing field `device`"},
      {R"({"platform":"Vrchat","device":"pc"})",
       "unknown variant `Vrchat`, expected one of `vrchat`, `chilloutvr`, `reborn`"},
      {R"(["vrchat","quest"])", "invalid length 2, expected struct PlaySetupSelection with 3 elements"},
  });
}

TEST(NetworkParams, CheckAndWebsites) {
  EXPECT_EQ(read<NetworkCheckParams>(R"({"intent":["pico_pcvr","auto"]})").intent,
            (NetworkIntent{NetworkRoute::pico_pcvr, RegionPreference::auto_detect}));
  expect_reader_outcomes<NetworkCheckParams>({
      {R"({"intent":{"route":{"desktop_play":null},"region":"other"}})", "ok"},
      {R"({"intent":{"route":"pico_pcvr"}})", "missing field `region`"},
      {R"({"intent":{}})", "missing field `route`"},
      {R"({"intent":{"route":"play","region":"auto"}})", "unknown variant `play`, expected `desktop_play` or `pico_pcvr`"},
      {R"({"intent":{"route":"pico_pcvr","region":"mainland"}})",
       "unknown variant `mainland`, expected one of `auto`, `china_mainland`, `other`"},
      {R"({"schemaVersion":"0.1","intent":{}})", "unknown field `schemaVersion`, expected `intent`"},
      {"[]", "invalid length 0, expected struct Params with 1 element"},
      {R"("x")", "invalid type: string \"x\", expected struct Params"},
      {R"({"intent":["pico_pcvr"]})", "invalid length 1, expected struct NetworkIntent with 2 elements"},
  });
  expect_reader_outcomes<Websites>({
      {R"({"urls":[]})", "ok"},
      {R"([["https://a.example"]])", "ok"},
      {R"({"urls":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"urls":null})", "invalid type: null, expected a sequence"},
      {R"({"urls":[],"schemaVersion":"0.1"})", "unknown field `schemaVersion`, expected `urls`"},
      {"[]", "invalid length 0, expected struct Websites with 1 element"},
  });
}

TEST(SelectionReaders, OutfitArraysOfFiveToNine) {
  const std::string six = R"("s","Assets/Hat.prefab","merge_armature","","Hat",true)";
  expect_reader_outcomes<OutfitSelection>({
      {R"(["s","Assets/Hat.prefab","merge_armature","","Hat"])",
       "invalid length 5, expected struct OutfitSelection with 8 elements"},
      {"[" + six + "]", "ok"},
      {"[" + six + ",false]", "ok"},
      {"[" + six + R"(,false,"g"])", "ok"},
      {"[" + six + R"(,false,"g",1])", "invalid length 9, expected fewer elements in array"},
      {R"({"sourceId":"s","prefabPath":"p","mode":"merge_armature","toggleName":"t","active":true})",
       "missing field `bone`"},
      {R"({"sourceId":"s","saved":null})", "invalid type: null, expected a boolean"},
      {R"({"x":1,"sourceId":5})",
       "unknown field `x`, expected one of `sourceId`, `prefabPath`, `mode`, `bone`, `toggleName`, `active`, "
       "`saved`, `group`"},
      {R"({"sourceId":5,"x":1})", "invalid type: integer `5`, expected a string"},
  });
  const OutfitSelection o = read<OutfitSelection>("[" + six + "]");
  EXPECT_TRUE(o.saved);
  EXPECT_EQ(o.group, "");
  expect_reader_outcomes<AssemblySelection>({
      {R"(["Assets/Body.prefab",[]])", "ok"},
      {R"({"avatarPrefab":"a"})", "missing field `outfits`"},
      {R"({"avatarPrefab":"a","outfits":null})", "invalid type: null, expected a sequence"},
      {R"(["a"])", "invalid length 1, expected struct AssemblySelection with 2 elements"},
      {R"(["a",[],3])", "invalid length 3, expected fewer elements in array"},
      {R"("a")", "invalid type: string \"a\", expected struct AssemblySelection"},
  });
  expect_reader_outcomes<std::vector<SourceChoice>>({
      {R"([["s","auto"],{"sourceId":"t","role":{"outfit":null}}])", "ok"},
      {R"([null])", "invalid type: null, expected struct SourceChoice"},
      {R"({})", "invalid type: map, expected a sequence"},
      {R"([{"sourceId":"s","role":"AUTO"}])",
       "unknown variant `AUTO`, expected one of `auto`, `avatar`, `outfit`, `dependency`"},
  });
}

TEST(CandidateReaders, PrefabCandidateArraysOfSevenToFourteenAndLenientKeys) {
  const std::string eight = R"("s","p","n",true,false,false,false,[])";
  expect_reader_outcomes<PrefabCandidate>({
      {R"(["s","p","n",true,false,false,false])", "invalid length 7, expected struct PrefabCandidate with 13 elements"},
      {"[" + eight + "]", "ok"},
      {"[" + eight + R"(,"prev"])", "ok"},
      {"[" + eight + R"(,null,null,null,null,null])", "ok"},
      {"[" + eight + R"(,null,null,null,null,null,1])", "invalid length 14, expected fewer elements in array"},
      {R"({"sourceId":"s","path":"p","name":"n","isAvatar":true,"hasSkinnedMesh":false,"hasMergeArmature":false,)"
       R"("hasMissingScripts":false,"humanoidBones":[],"future":{"deep":[[{"x":[]}]]}})",
       "ok"},
      {R"({"future":1,"sourceId":"s","path":"p","name":"n","isAvatar":true,"hasSkinnedMesh":false,)"
       R"("hasMergeArmature":false,"hasMissingScripts":false,"humanoidBones":null})",
       "invalid type: null, expected a sequence"},
  });
  // Integer widths: u8 bits, u32 and u64 footprint counts.
  expect_reader_outcomes<ParameterEntry>({
      {R"(["p",255,true])", "ok"},
      {R"(["p",256,true])", "invalid value: integer `256`, expected u8"},
      {R"(["p",-1,true])", "invalid value: integer `-1`, expected u8"},
      {R"(["p",5.0,true])", "invalid type: floating point `5.0`, expected u8"},
      {R"(["p","5",true])", "invalid type: string \"5\", expected u8"},
  });
  const std::string tail = ",true,0,true,0,true]";
  expect_reader_outcomes<CandidateFootprint>({
      {"[18446744073709551615,4294967295,0,0,0" + tail, "ok"},
      {"[0,4294967296,0,0,0" + tail, "invalid value: integer `4294967296`, expected u32"},
      {"[-1,0,0,0,0" + tail, "invalid value: integer `-1`, expected u64"},
      {"[18446744073709551616,0,0,0,0" + tail, "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"[0,0,0,0,0,true,0,true,0]", "invalid length 9, expected struct CandidateFootprint with 10 elements"},
  });
}

TEST(StoredRecordReaders, CloseReceiptStrictInspectionLenient) {
  const std::string nine = R"("0.1","run","close","saved",true,true,true,"ok","")";
  expect_reader_outcomes<EditorCloseResult>({
      {"[" + nine + "]", "ok"},
      {R"({"schemaVersion":"0.1","runId":"r","closeId":"c","outcome":"saved","scenesSaved":true,"assetsSaved":true,)"
       R"("editorClosed":true,"reason":null,"detail":""})",
       "invalid type: null, expected a string"},
      {R"({"schemaVersion":"0.1","runId":"r","closeId":"c","outcome":"saved","scenesSaved":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"schemaVersion":"0.1","runId":"r","closeId":"c","outcome":"saved","scenesSaved":true,"assetsSaved":true,)"
       R"("editorClosed":true,"reason":"ok"})",
       "missing field `detail`"},
      {R"({"extra":1})",
       "unknown field `extra`, expected one of `schemaVersion`, `runId`, `closeId`, `outcome`, `scenesSaved`, "
       "`assetsSaved`, `editorClosed`, `reason`, `detail`"},
      {"[" + nine + ",1]", "invalid length 10, expected fewer elements in array"},
  });
  expect_reader_outcomes<SourceFolderInspectionV01>({
      {R"({"schemaVersion":"s","displayName":"d","sourceFingerprint":"f","riskFingerprint":"r","packages":[],)"
       R"("executableRisks":[["p","a",{"native_plugin":null}]],"declaredDependencies":[],"later":[1,[2,{"x":3}]]})",
       "ok"},
      {R"({"later":{},"schemaVersion":"s"})", "missing field `displayName`"},
      {R"({"schemaVersion":"s","displayName":"d","sourceFingerprint":"f","riskFingerprint":"r","packages":[],)"
       R"("executableRisks":[["p","a","dll"]],"declaredDependencies":[]})",
       "unknown variant `dll`, expected one of `c_sharp_source`, `managed_assembly`, `native_plugin`, "
       "`editor_content`, `build_entry_point`"},
  });
}

}  // namespace record_readers_test
}  // namespace telvo::orchestrator
