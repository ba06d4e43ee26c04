// Owned-outfit removal on the scripted adapter: the plan and its refusals, removing one of three
// outfits, the receipt and re-inspection checks, and the restore after a failure.
#include <gtest/gtest.h>

#include <fstream>

#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"
#include "orchestrator/kelm_scene_changes/outfit_removal.hpp"

namespace telvo::orchestrator {
namespace {

using test::outcome_text;

const char* const kOutfits[] = {"s-outfit", "s-extra", "s-hat"};

json::Value inventory(const std::string& source, const std::string& blocked = "") {
  return test::parse_json(R"({"sourceId":")" + source + R"(","avatarGlobalObjectId":"GlobalObjectId_V1-2-avatar",
    "roots":[{"kind":"outfit","globalObjectId":"go-)" + source + R"("}],
    "objects":[{"globalObjectId":"go-)" + source + R"(","path":")" + source +
                          R"(","typeName":"UnityEngine.GameObject","manual":false},
               {"globalObjectId":"tr-)" + source + R"(","path":")" + source +
                          R"(","typeName":"UnityEngine.Transform","manual":false}],
    "blockedReason":")" + blocked + R"("})");
}

class OutfitRemovalFlows : public test::KelmEngineFixture {
 protected:
  OutfitSelection outfit(const std::string& source) {
    OutfitSelection o = default_selection().outfits[0];
    o.source_id = source;
    o.prefab_path = "Assets/" + source + "/main.prefab";
    o.toggle_name = source;
    return o;
  }
  AssemblySelection selection_of(const std::vector<std::string>& sources) {
    AssemblySelection selection{kAvatarPrefab, {}};
    for (const std::string& s : sources) selection.outfits.push_back(outfit(s));
    return selection;
  }
  // Facts that observe these outfits worn by the active avatar next to a second owned avatar.
  json::Value facts_for(const std::vector<std::string>& sources, bool with_inventories = true) {
    json::Object facts;
    facts.insert("observedSelection", json::to_value(selection_of(sources)).value());
    facts.insert("avatarGlobalObjectId", "GlobalObjectId_V1-2-avatar");
    json::Array instances;
    json::Array inventories;
    for (const std::string& s : sources) {
      instances.push_back(test::parse_json(R"({"sourceId":")" + s + R"(","globalObjectId":"go-)" + s + R"("})"));
      inventories.push_back(inventory(s));
    }
    facts.insert("instances", std::move(instances));
    facts.insert("avatars", test::parse_json(R"([{"globalObjectId":"GlobalObjectId_V1-2-avatar","activeTarget":true,
      "outfits":)" + std::to_string(sources.size()) + R"(},{"globalObjectId":"other","activeTarget":false}])"));
    if (with_inventories) facts.insert("outfitRemoval", std::move(inventories));
    return json::Value(std::move(facts));
  }
  // An assembled line wearing three outfits, each with a fit.
  void three_outfit_line() {
    assemble_line();
    ProductionRun run = stored();
    std::vector<std::string> all(std::begin(kOutfits), std::end(kOutfits));
    run.selection = selection_of(all);
    run.result.as_object().set("facts", facts_for(all));
    for (const std::string& s : all) run.applied_fits.push_back(AppliedFit{s, "fit-" + s, s, {}});
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
    // Unity deletes the reviewed objects of s-extra and then observes the other two.
    adapter->facts = facts_for({"s-outfit", "s-hat"});
    json::Value receipt = adapter->facts;
    receipt.as_object().set("outfitRemovalApplied", test::parse_json(R"([{"sourceId":"s-extra",
      "avatarGlobalObjectId":"GlobalObjectId_V1-2-avatar","deletedObjectIds":["tr-s-extra","go-s-extra"]}])"));
    adapter->facts_by_slot["run_outfit_removal_operation"] = receipt;
    adapter->calls.clear();
  }
  void edit_facts(const std::function<void(json::Object&)>& change) {
    ProductionRun run = stored();
    change(run.result.as_object().find("facts")->as_object());
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  }
  std::string digest(const std::string& source = "s-extra") {
    auto plan = plan_outfit_removal(*service, kRunId, source);
    EXPECT_TRUE(plan.has_value()) << outcome_text(plan);
    return plan ? plan->get("planDigest")->as_string() : std::string();
  }
  Result<void, core::AppErrorV1> remove(std::string reviewed = "", bool confirmed = true) {
    if (reviewed.empty()) reviewed = digest();
    return remove_outfit(*service, kRunId, "s-extra", reviewed, confirmed, task());
  }
};

TEST_F(OutfitRemovalFlows, RemovingOneOfThreeOutfitsKeepsTheOthersInOrder) {
  three_outfit_line();
  auto plan = plan_outfit_removal(*service, kRunId, "s-extra");
  ASSERT_TRUE(plan.has_value()) << outcome_text(plan);
  EXPECT_EQ(plan->get("removal")->get("sourceId")->as_string(), "s-extra");
  EXPECT_EQ(plan->get("planDigest")->as_string().size(), 64u);
  const ProductionRun before = stored();

  ASSERT_EQ(outcome_text(remove(plan->get("planDigest")->as_string())), "ok");
  const ProductionRun run = stored();
  EXPECT_EQ(run.phase, "succeeded");
  ASSERT_TRUE(run.selection.has_value());
  EXPECT_EQ(run.selection->outfits, selection_of({"s-outfit", "s-hat"}).outfits);
  ASSERT_EQ(run.applied_fits.size(), 2u);
  EXPECT_EQ(run.applied_fits[0].source_id, "s-outfit");
  EXPECT_EQ(run.applied_fits[1].source_id, "s-hat");
  EXPECT_FALSE(run.confirmed_digest.has_value());
  ASSERT_EQ(run.revisions.size(), before.revisions.size() + 1);
  EXPECT_EQ(run.revisions[0].before, RevisionTrigger::outfit_removal);
  const std::vector<std::string> steps = step_keys_and_states(run);
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"snapshot:succeeded", "outfit_removal:succeeded", "inspect:succeeded"}));
}

TEST_F(OutfitRemovalFlows, PlanRefusalsInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string source;
    std::string outcome;
  };
  const Case cases[] = {
      {"creator patch marker",
       [&] {
         const auto marker = stored().project_root / "ProjectSettings" / "TELVO.FaceTracking.json";
         std::filesystem::create_directories(marker.parent_path());
         std::ofstream(marker) << "{}";
       },
       "s-extra", "face_tracking_manual_replay: This line contains an opaque creator patch. Recipe saving, assembly, "
                  "material replacement and version replay cannot reproduce it. Use the retained full restore point "
                  "or prepare a separate line from original materials and reapply the patch."},
      {"not worn", [] {}, "s-none", "outfit_invalid: Select one outfit the active Avatar currently wears."},
      {"inventories missing", [&] { edit_facts([](json::Object& f) { f.remove("outfitRemoval"); }); }, "s-extra",
       "inspect_required: Reinspect to obtain the owned-object removal inventory."},
      {"inventories null", [&] { edit_facts([](json::Object& f) { f.set("outfitRemoval", nullptr); }); }, "s-extra",
       "receipt_invalid: Outfit removal inventory exceeds its contract."},
      {"no inventory for the outfit",
       [&] {
         edit_facts([](json::Object& f) { f.find("outfitRemoval")->as_array().erase(
                                              f.find("outfitRemoval")->as_array().begin() + 1); });
       },
       "s-extra", "inspect_required: Reinspect the outfit's owned-object inventory."},
      {"blocked",
       [&] {
         edit_facts([](json::Object& f) { f.find("outfitRemoval")->as_array()[1] = inventory("s-extra", "inventory_limit"); });
       },
       "s-extra", "outfit_removal_blocked: Removal is blocked: inventory_limit. Reinspect or resolve it in Unity."},
      {"avatar identity differs",
       [&] { edit_facts([](json::Object& f) { f.set("avatarGlobalObjectId", "GlobalObjectId_V1-2-new"); }); },
       "s-extra", "inspect_required: The active Avatar's identity changed."},
      {"project changed", [&] { adapter->content++; }, "s-extra",
       "project_drift: The project changed. Reinspect it before assembly."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    three_outfit_line();
    c.script();
    EXPECT_EQ(outcome_text(plan_outfit_removal(*service, kRunId, c.source)), c.outcome);
  }

  // A line with one outfit keeps it; the worn check comes first.
  reset();
  assemble_line();
  EXPECT_EQ(outcome_text(plan_outfit_removal(*service, kRunId, "s-outfit")),
            "last_outfit: This production face requires at least one outfit to remain. Use a separate line to "
            "prepare a bare Avatar.");
  EXPECT_EQ(outcome_text(plan_outfit_removal(*service, kRunId, "s-none")),
            "outfit_invalid: Select one outfit the active Avatar currently wears.");
}

TEST_F(OutfitRemovalFlows, ApplyRefusalsChangeNothing) {
  three_outfit_line();
  const std::string reviewed = digest();
  const std::string stored_before = stored_text();
  EXPECT_EQ(outcome_text(remove(reviewed, false)),
            "confirmation_required: Confirm the outfit, its menu and all listed scene additions before removal.");
  EXPECT_EQ(outcome_text(remove(std::string(64, '0'))), "plan_drift: Review the current removal inventory again.");
  EXPECT_EQ(stored_text(), stored_before);
  EXPECT_EQ(adapter->count("create_work_snapshot"), 0);
}

TEST_F(OutfitRemovalFlows, FailuresAfterTheSnapshotRestoreTheLine) {
  auto receipt_with = [&](const char* applied) {
    return [this, applied] {
      json::Value receipt = adapter->facts_by_slot["run_outfit_removal_operation"];
      receipt.as_object().set("outfitRemovalApplied", test::parse_json(applied));
      adapter->facts_by_slot["run_outfit_removal_operation"] = receipt;
    };
  };
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string outcome;
  };
  const std::string different = "outfit_removal_unverified: Unity deleted a different object set.";
  const Case cases[] = {
      {"no applied report", receipt_with("[]"),
       "outfit_removal_unverified: Unity did not report the deleted object identities."},
      {"an id missing",
       receipt_with(R"([{"sourceId":"s-extra","avatarGlobalObjectId":"GlobalObjectId_V1-2-avatar",
                        "deletedObjectIds":["go-s-extra"]}])"),
       different},
      {"another outfit",
       receipt_with(R"([{"sourceId":"s-hat","avatarGlobalObjectId":"GlobalObjectId_V1-2-avatar",
                        "deletedObjectIds":["go-s-extra","tr-s-extra"]}])"),
       different},
      {"another editor", [&] { adapter->reported_editor_version = "2022.3.22f1c1"; }, different},
      {"an instance changed",
       [&] {
         json::Value facts = adapter->facts;
         facts.as_object().find("instances")->as_array()[0] =
             test::parse_json(R"({"sourceId":"s-outfit","globalObjectId":"moved"})");
         adapter->facts_by_slot["run_prepare_operation"] = facts;
       },
       "outfit_removal_unverified: Unity did not retain exactly the other outfits and owned Avatars."},
      {"the other avatar changed",
       [&] {
         json::Value facts = adapter->facts;
         facts.as_object().find("avatars")->as_array()[1] = test::parse_json(R"({"globalObjectId":"x"})");
         adapter->facts_by_slot["run_prepare_operation"] = facts;
       },
       "outfit_removal_unverified: Unity did not retain exactly the other outfits and owned Avatars."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    three_outfit_line();
    const ProductionRun before = stored();
    const std::string reviewed = digest();
    c.script();
    EXPECT_EQ(outcome_text(remove(reviewed)), c.outcome);
    const ProductionRun run = stored();
    EXPECT_EQ(run.phase, "failed");
    EXPECT_EQ(run.recovery, std::optional<std::string>("restored"));
    EXPECT_EQ(run.selection, before.selection);
    EXPECT_EQ(run.applied_fits, before.applied_fits);
    EXPECT_EQ(run.result, before.result);
    EXPECT_EQ(run.revision, before.revision);
    EXPECT_EQ(run.revisions.size(), before.revisions.size());
    EXPECT_EQ(adapter->restored.size(), 1u);
  }
}

}  // namespace
}  // namespace telvo::orchestrator
