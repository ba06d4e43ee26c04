#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/build_record_wire.hpp"
#include "orchestrator/deployment_records.hpp"
#include "orchestrator/document_listings.hpp"
#include "orchestrator/network_records.hpp"
#include "orchestrator/overlay_cards.hpp"
#include "orchestrator/project_draft_records.hpp"
#include "orchestrator/tool_snapshots.hpp"
#include "support/record_reading.hpp"

namespace telvo::orchestrator {
namespace {

using telvo::test::compact;

json::Value doc(const char* text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

StoredTask task(const char* id, TaskState state) {
  StoredTask t;
  t.task_id = id;
  t.correlation_id = std::string("corr-") + id;
  t.state = state;
  t.updated_at = "u";
  return t;
}

TEST(OverlayCards, TaskAndDownloadCards) {
  const std::vector<StoredTask> tasks = {task("dl-1", TaskState::paused), task("dl-2", TaskState::failed),
                                         task("dl", TaskState::running), task("x-dl-3", TaskState::running)};
  EXPECT_EQ(collect_overlay_task_cards(tasks).size(), 4u);
  EXPECT_EQ(compact(collect_overlay_download_cards(tasks)),
            R"({"activeDownloads":[{"downloadId":"corr-dl-1","state":"paused","updatedAt":"u"}]})");
  EXPECT_EQ(compact(collect_overlay_download_cards({})), R"({"activeDownloads":[]})");
  EXPECT_EQ(compact(collect_overlay_task_cards(tasks)[1]), R"({"taskId":"dl-2","state":"failed","correlationId":"corr-dl-2"})");
}

TEST(OverlayCards, NewestPlanAndRecordChoice) {
  struct Case {
    std::vector<const char*> plans;
    const char* expected;  // currentPlan
  };
  const Case cases[] = {
      {{}, "null"},
      {{R"({"planId":"a","createdAt":"2026-01-02"})", R"({"planId":"b","createdAt":"2026-01-01"})"},
       R"({"planId":"a","planStatus":"","createdAt":"2026-01-02","recipeId":""})"},
      // A tie goes to the document listed last.
      {{R"({"planId":"a","createdAt":"t"})", R"({"planId":"b","createdAt":"t","recipeId":5})"},
       R"({"planId":"b","planStatus":"","createdAt":"t","recipeId":""})"},
      // A missing createdAt counts as "" and loses to any text.
      {{R"({"planId":"a","createdAt":"t"})", R"({"planId":"b"})"},
       R"({"planId":"a","planStatus":"","createdAt":"t","recipeId":""})"},
      // A prefix is smaller.
      {{R"({"planId":"a","createdAt":"2026-01-01T"})", R"({"planId":"b","createdAt":"2026-01-01"})"},
       R"({"planId":"a","planStatus":"","createdAt":"2026-01-01T","recipeId":""})"},
  };
  for (const Case& c : cases) {
    std::vector<json::Value> plans;
    for (const char* p : c.plans) plans.push_back(doc(p));
    std::vector<json::Value> records = {doc(R"({"buildId":"b1","finishedAt":"f","status":"succeeded"})")};
    OverlayProductionCard card = collect_overlay_production_card(plans, records);
    EXPECT_EQ(compact(card),
              std::string(R"({"currentPlan":)") + c.expected +
                  R"(,"latestRecord":{"buildId":"b1","planId":"","status":"succeeded","finishedAt":"f"}})");
  }
}

TEST(EnvironmentCheckItem, NumberVersionNullErrorCodeAndFactsAsGiven) {
  EnvironmentCheckItemV1 item{1, "steam", EnvironmentZone::play, DetectionPresence::detected, {}, doc(R"({"z":1,"a":null})")};
  EXPECT_EQ(compact(item),
            R"({"schemaVersion":1,"checkId":"steam","zone":"play","presence":"detected","errorCode":null,"facts":{"z":1,"a":null}})");
  item.presence = DetectionPresence::detection_failed;
  item.error_code = "telvo.environment.read_failed";
  item.facts = json::Value();
  EXPECT_EQ(compact(item), R"({"schemaVersion":1,"checkId":"steam","zone":"play","presence":"detection_failed",)"
                           R"("errorCode":"telvo.environment.read_failed","facts":null})");
}

TEST(DocumentListings, FiltersTable) {
  std::vector<json::Value> documents = {
      doc(R"({"buildId":"Build-A","planId":"p1","recipeId":"r1","status":"succeeded","title":"Summer HAT",)"
          R"("avatarRef":{"ref":"av1"},"overallStatus":"pass"})"),
      doc(R"({"buildId":"b2","planId":"p2","recipeId":"r2","status":"failed","avatarRef":{},"overallStatus":"fail"})"),
      doc(R"({"buildId":"b3","planId":"p3","recipeId":7,"status":"succeeded","title":5})"),
  };
  auto ids = [](const std::vector<const json::Value*>& kept) {
    std::string out;
    for (const json::Value* d : kept) out += d->get("planId")->as_string() + ",";
    return out;
  };
  EXPECT_EQ(ids(filter_build_record_documents(documents, {})), "p1,p2,p3,");
  EXPECT_EQ(ids(filter_build_record_documents(documents, {{}, "r1", {}})), "p1,");
  EXPECT_EQ(ids(filter_build_record_documents(documents, {{}, {}, "succeeded"})), "p1,p3,");
  EXPECT_EQ(ids(filter_build_record_documents(documents, {"build-a", {}, {}})), "p1,");
  EXPECT_EQ(ids(filter_build_record_documents(documents, {"p", {}, {}})), "p1,p2,p3,");
  EXPECT_EQ(ids(filter_inspection_documents(documents, {"av1", {}})), "p1,");
  EXPECT_EQ(ids(filter_inspection_documents(documents, {{}, "fail"})), "p2,");
  EXPECT_EQ(ids(filter_inspection_documents(documents, {"", {}})), "");
  EXPECT_EQ(ids(filter_plan_documents(documents, {"hat", {}, {}})), "p1,");
  EXPECT_EQ(ids(filter_plan_documents(documents, {"", {}, {}})), "p1,p2,p3,");
  EXPECT_EQ(ids(filter_plan_documents(documents, {{}, "r2", "failed"})), "p2,");
}

TEST(BuildRecordWire, GoldenWithNullsWhenNothingRan) {
  BuildRecordWireV02 wire;
  wire.record_id = "material-p1";
  wire.task_id = "t1";
  wire.plan_id = "p1";
  wire.mode = MaterialEntryMode::local_reusable_vpm;
  wire.status = "failed";
  wire.stages = pipeline_stage_names();
  wire.evidence_summary.validation.status = "skipped";
  wire.started_at = "s";
  wire.finished_at = "f";
  EXPECT_EQ(compact(wire),
            R"({"recordId":"material-p1","taskId":"t1","planId":"p1","mode":"local_reusable_vpm","status":"failed",)"
            R"("stages":["inspect","snapshot","execute","validate","completed"],"evidenceSummary":{)"
            R"("snapshot":{"attempted":false,"succeeded":null},"bridge":{"jobsRun":0,"allSucceeded":null,"lastOperation":null},)"
            R"("localVpm":{"attempted":false,"published":null,"packageId":null},"validation":{"status":"skipped"}},)"
            R"("restoreAttempted":false,"restoreSucceeded":null,"startedAt":"s","finishedAt":"f"})");
}

TEST(NetworkRecords, RegionalLeftOutHttpStatusNull) {
  WebsiteObservation bare{"https://a.example", ProbeStatus::timeout, 5000, {}, {}};
  EXPECT_EQ(compact(bare), R"({"url":"https://a.example","status":"timeout","elapsedMs":5000,"httpStatus":null})");
  WebsiteObservation timed{"https://a.example", ProbeStatus::reachable, 12, 200, RegionalMeasurement{10, 20, 5, 2, true}};
  EXPECT_EQ(compact(timed), R"({"url":"https://a.example","status":"reachable","elapsedMs":12,"httpStatus":200,)"
                            R"("regional":{"medianMs":10,"p90Ms":20,"samples":5,"connections":2,"viaProxy":true}})");
  NetworkReport report;
  report.intent = NetworkIntent{NetworkRoute::pico_pcvr, RegionPreference::auto_detect};
  report.captured_at = "c";
  report.results = {NetworkObservation{NetworkTarget::pico_connect, ProbeStatus::http_error, 3, 503}};
  EXPECT_EQ(compact(report), R"({"schemaVersion":"0.1","intent":{"route":"pico_pcvr","region":"auto"},)"
                             R"("detectedRegion":"unknown","effectiveRegion":"unknown","capturedAt":"c","durationMs":0,)"
                             R"("results":[{"target":"pico_connect","status":"http_error","elapsedMs":3,"httpStatus":503}]})");
}

TEST(DeploymentRecords, IntentPresenceAndSortedLists) {
  DeploymentIntent intent;
  intent.purposes = {DeploymentPurpose::quest_avatar, DeploymentPurpose::desktop_play};
  intent.editor_root = "/opt/unity";
  EXPECT_EQ(compact(intent), R"({"purposes":["quest_avatar","desktop_play"],"editorRoot":"/opt/unity","useMirrors":true})");
  intent.tools = {DeploymentTool::vrcs, DeploymentTool::slimevr};
  intent.pico_region = PicoRegion::other;
  EXPECT_EQ(compact(sort_deployment_intent(intent)),
            R"({"purposes":["desktop_play","quest_avatar"],"tools":["slimevr","vrcs"],"editorRoot":"/opt/unity",)"
            R"("useMirrors":true,"picoRegion":"other"})");

  auto defaults = json::from_text<DeploymentIntent>(R"({"editorRoot":"/e"})");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->use_mirrors);
  EXPECT_FALSE(defaults->pico_region.has_value());
  EXPECT_FALSE(json::from_text<DeploymentIntent>(R"({"editorRoot":"/e","picoRegion":null})").has_value());
  auto short_array = json::from_text<DeploymentIntent>("[[]]");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_TRUE(short_array.error().message.starts_with("invalid length 3, expected struct DeploymentIntent with 6 elements"))
      << short_array.error().message;
}

TEST(DeploymentRecords, PlanGoldenReadinessAndDigest) {
  DeploymentPlan plan;
  plan.intent.purposes = {DeploymentPurpose::desktop_play};
  plan.intent.editor_root = "/e";
  plan.intent.use_mirrors = false;
  plan.steps = {DeploymentStep{"steam", DeploymentAction::retain, DeploymentReason::verified, "/steam", {}, {}}};
  plan.prerequisites_ready = deployment_prerequisites_ready(plan.steps);
  plan.digest = deployment_plan_digest(plan.intent, plan.steps, plan.installer, plan.download_policy);
  const std::string array_text =
      R"([{"purposes":["desktop_play"],"editorRoot":"/e","useMirrors":false},)"
      R"([{"component":"steam","action":"retain","reason":"verified","location":"/steam","version":null,"officialUrl":null}],null,null])";
  EXPECT_EQ(plan.digest, core::sha256_hex(array_text));
  EXPECT_TRUE(plan.prerequisites_ready);
  EXPECT_EQ(compact(plan), R"({"schemaVersion":"telvo.environment-deployment/v0.1","intent":{"purposes":["desktop_play"],)"
                           R"("editorRoot":"/e","useMirrors":false},"steps":[{"component":"steam","action":"retain",)"
                           R"("reason":"verified","location":"/steam","version":null,"officialUrl":null}],"digest":")" +
                               plan.digest + R"(","prerequisitesReady":true,"installer":null})");

  EditorDownloadPolicy policy{NetworkRegion::other, true, {EditorSource::official, EditorSource::zavoririz},
                              {EditorEdition::global, EditorEdition::china}, "unityhub://2022.3.22f1/887be4894c44"};
  const std::string with_policy = deployment_plan_digest(plan.intent, plan.steps, {}, policy);
  EXPECT_NE(with_policy, plan.digest);
  plan.steps.push_back(DeploymentStep{"unity_editor", DeploymentAction::install_editor, DeploymentReason::missing, {}, {}, {}});
  EXPECT_FALSE(deployment_prerequisites_ready(plan.steps));
  EXPECT_TRUE(deployment_prerequisites_ready({}));
}

TEST(ProjectDraft, DraftIdShapeAndMissingAspects) {
  EXPECT_EQ(format_draft_id(0x0123456789abULL, 0, 0x12345), "01234567-89ab-7000-b450-000100000000");
  EXPECT_EQ(format_draft_id(0, 3, 0), "00000000-0000-7006-8000-000100000003");
  EXPECT_EQ(format_draft_id(0xffffffffffffULL, 0x7ff, 0x3ff), "ffffffff-ffff-7ffe-bff0-0001000007ff");
  const std::uint64_t a = next_draft_counter();
  const std::uint64_t b = next_draft_counter();
  EXPECT_EQ(b, a + 1);
  EXPECT_NE(format_draft_id(5, a, 1), format_draft_id(5, b, 1));
  EXPECT_EQ(draft_missing_aspects(true).size(), 9u);
  EXPECT_EQ(draft_missing_aspects(false).back(), DraftMissingAspect::environment_unity_version);

  ProjectDraftDocumentV01 draft;
  draft.draft_id = "id";
  draft.exported_at = "t";
  draft.origin = DraftOriginV01{"/p/Proj", "Proj", DraftIdentityStatus::unreadable};
  draft.dependencies = {DraftDependencyV01{"com.a", "1.0", {}}, DraftDependencyV01{"com.b", "^2", "2.1.0"}};
  draft.missing = draft_missing_aspects(false);
  EXPECT_EQ(compact(draft),
            R"({"draftId":"id","exportedAt":"t","origin":{"projectPath":"/p/Proj","projectName":"Proj",)"
            R"("telvoIdentityStatus":"unreadable"},"environment":{"unityVersionConstraint":null},)"
            R"("dependencies":[{"packageId":"com.a","versionConstraint":"1.0"},{"packageId":"com.b","versionConstraint":"^2",)"
            R"("lockedVersion":"2.1.0"}],"missing":["assets","instances","relations","wardrobeGroups","targetAvatar",)"
            R"("assetRoles","assetLabels","sourceRefs","titleSemantics","environmentUnityVersion"]})");
}

}  // namespace
}  // namespace telvo::orchestrator

namespace telvo::orchestrator {
namespace {

TEST(ToolSnapshots, SharedKeysAndNulls) {
  ManagerApps apps{"telvo.manager-apps/v0.1", "c",
                   {ManagerApp{"unity_hub", "found", std::filesystem::path("/opt/hub/unityhub")},
                    ManagerApp{"vcc", "not_found", {}}, ManagerApp{"alcom", "unknown", {}}}};
  EXPECT_EQ(compact(apps), R"({"schemaVersion":"telvo.manager-apps/v0.1","capturedAt":"c","apps":[)"
                           R"({"component":"unity_hub","presence":"found","path":"/opt/hub/unityhub"},)"
                           R"({"component":"vcc","presence":"not_found","path":null},{"component":"alcom","presence":"unknown","path":null}]})");
  ToolSnapshot tool;
  tool.tool_id = "vrcft";
  tool.captured_at = "c";
  tool.presence = "missing";
  EXPECT_EQ(compact(tool), R"({"schemaVersion":"telvo.external-tool/v0.4","toolId":"vrcft","capturedAt":"c",)"
                           R"("presence":"missing","steamReady":false,"buildId":null,"running":false,"canStop":false,)"
                           R"("activity":"idle","issue":null})");
  InstallerToolSnapshot installer;
  installer.tool_id = "slimevr";
  installer.captured_at = "c";
  installer.presence = "installed";
  installer.version = "1.0";
  installer.issue = "close_failed";
  EXPECT_EQ(compact(installer), R"({"schemaVersion":"telvo.installer-tool/v0.1","toolId":"slimevr","capturedAt":"c",)"
                                R"("presence":"installed","location":null,"version":"1.0","running":false,"canStop":false,)"
                                R"("activity":"idle","issue":"close_failed"})");
}

}  // namespace
}  // namespace telvo::orchestrator
