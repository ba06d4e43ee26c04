#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_fits/fit_files.hpp"
#include "orchestrator/kelm_fits/fit_store.hpp"
#include "orchestrator/kelm_fits/saved_fits.hpp"
#include "orchestrator/kelm_engine/kelm_engine_fixture.hpp"

namespace telvo::orchestrator::test {
namespace saved_fits_test {

namespace fs = std::filesystem;

FitObject object(std::string path, double x = 0) { return FitObject{std::move(path), {x, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}}; }

std::vector<FitObject> objects(std::size_t count, std::string_view prefix = "Bone") {
  std::vector<FitObject> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(object(std::string(prefix) + std::to_string(i)));
  return out;
}

AppliedFit applied_with(const StoredFit& fit) { return AppliedFit{"s-outfit", fit.fit_id, fit.name, fit.objects}; }

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class SavedFits : public KelmEngineFixture {
 public:
  using KelmEngineFixture::service;
  using KelmEngineFixture::stored;

 protected:
  void SetUp() override {
    KelmEngineFixture::SetUp();
    arrange_line();
  }
  // An assembled line whose outfit reports a move of Bone1 and Bone2 as missing.
  void arrange_line() {
    assemble_line();
    ProductionRun run = stored();
    run.observed_at = "2026-03-01T10:00:00.0000000Z";
    run.fit_changes = {GarmentFitChanges{"s-outfit", {object("Bone1", 0.25)}, {"Bone2"}}};
    ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
    write_baseline({BaselineGarment{"s-outfit", "owner-1", objects(3)}});
  }

 public:
  fs::path project() { return stored().project_root; }
  fs::path store() { return service->root(); }
  fs::path baseline_path() { return project() / ".telvo" / "kelm-fit-baseline.json"; }
  fs::path report_path() { return project() / ".telvo" / "bridge" / "kelm-fit-changes.json"; }
  void write_baseline(std::vector<BaselineGarment> garments) {
    ASSERT_EQ(outcome_text(write_fit_baseline_file(baseline_path(), FitBaseline{"0.1", kRunId, std::move(garments)})),
              "ok");
  }
  void write_report(std::string run_id, std::string written_at, std::vector<GarmentFitChanges> changes) {
    ASSERT_EQ(outcome_text(write_fit_changes_file(
                  report_path(), FitChangesFile{"0.1", std::move(run_id), std::move(written_at), std::move(changes)})),
              "ok");
  }
  std::string digest_of(std::string_view source_id = "s-outfit") {
    for (const GarmentFitChanges& g : read_reported_fit_changes(store(), stored()).changes) {
      if (g.source_id == source_id) return compute_fit_changes_digest(kRunId, source_id, g);
    }
    return std::string(64, '0');
  }
  Result<StoredFit, core::AppErrorV1> save(std::string_view name = "Loose") {
    return save_fit(*service, kRunId, "s-outfit", name, digest_of());
  }
  GarmentIdentity identity() {
    const ProductionRun run = stored();
    return *find_garment_identity(run, *run.selection, "s-outfit");
  }
};

TEST_F(SavedFits, TheReportReplacesTheRunsCopyOnlyWhenItIsTheRunsOwnAndNewer) {
  const GarmentFitChanges reported{"s-outfit", {object("Bone0", 9)}, {}};
  struct Case {
    std::string run_id;
    std::string written_at;
    bool drop_observed_at;
    bool report_used;
  };
  const Case cases[] = {
      {kRunId, "2026-03-01T10:00:00.0000001Z", false, true},
      {kRunId, "2026-03-01T10:00:01Z", false, true},
      {kRunId, "2026-03-01T10:00:00.0000000Z", false, false},  // equal to the inspection
      {kRunId, "2026-03-01T10:00:00Z", false, false},
      {"n3-other", "2026-03-02T00:00:00.0000000Z", false, false},
      {kRunId, "2026-03-02T00:00:00.0000000", false, false},  // no final Z
      {kRunId, "2020-01-01T00:00:00.0000000Z", true, true},   // no inspection yet
  };
  for (const Case& c : cases) {
    ProductionRun run = stored();
    if (c.drop_observed_at) run.observed_at.reset();
    write_report(c.run_id, c.written_at, {reported});
    const auto changes = read_reported_fit_changes(store(), run).changes;
    EXPECT_EQ(changes, c.report_used ? std::vector<GarmentFitChanges>{reported} : run.fit_changes) << c.written_at;
  }
}

TEST_F(SavedFits, TheIdentityStripsTheDigestPrefixAndNeedsEveryLookup) {
  ProductionRun run = stored();
  for (PreparedSource& source : run.sources) {
    source.sha256 = source.source_id == "s-outfit" ? "sha256:abc" : "def";
  }
  auto found = find_garment_identity(run, *run.selection, "s-outfit");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->garment.sha256, "abc");
  EXPECT_EQ(found->garment.prefab_path, kOutfitPrefab);
  EXPECT_EQ(found->avatar.sha256, "def");
  EXPECT_EQ(found->avatar.prefab_path, kAvatarPrefab);
  EXPECT_FALSE(find_garment_identity(run, *run.selection, "s-extra"));

  ProductionRun no_source = run;
  std::erase_if(no_source.sources, [](const PreparedSource& s) { return s.source_id == "s-outfit"; });
  EXPECT_FALSE(find_garment_identity(no_source, *no_source.selection, "s-outfit"));
  ProductionRun no_avatar = run;
  for (PrefabCandidate& prefab : no_avatar.prefabs) prefab.is_avatar = false;
  EXPECT_FALSE(find_garment_identity(no_avatar, *no_avatar.selection, "s-outfit"));
}

TEST_F(SavedFits, SavingMakesTheFitTheBaselineAndClearsTheReportedChanges) {
  write_report(kRunId, "2026-03-01T10:00:05.0000000Z", {GarmentFitChanges{"s-outfit", {object("Bone1", 0.5)}, {"Bone2"}}});
  auto saved = save("Loose");
  ASSERT_EQ(outcome_text(saved), "ok");
  EXPECT_EQ(saved->name, "Loose");
  EXPECT_EQ(saved->created_at, "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(saved->garment, identity().garment);
  EXPECT_EQ(saved->objects, (std::vector<FitObject>{object("Bone0"), object("Bone1", 0.5)}));
  EXPECT_EQ(read_stored_fit(store(), saved->fit_id), *saved);

  auto baseline_text = core::read_file(baseline_path(), 1 << 20);
  ASSERT_TRUE(baseline_text);
  EXPECT_EQ(json::from_slice<FitBaseline>(std::string_view(*baseline_text))->garments[0].objects, saved->objects);
  EXPECT_FALSE(fs::exists(report_path()));
  EXPECT_TRUE(stored().fit_changes.empty());

  // A second save of the same garment keeps the fit's id and creation time; the line then takes it.
  ProductionRun run = stored();
  run.fit_changes = {GarmentFitChanges{"s-outfit", {object("Bone0", 2)}, {}}};
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  clock->set("2026-03-01T11:00:00.000Z");
  auto again = save("Tight");
  ASSERT_EQ(outcome_text(again), "ok");
  EXPECT_EQ(again->fit_id, saved->fit_id);
  EXPECT_EQ(again->created_at, saved->created_at);
  EXPECT_EQ(again->updated_at, "2026-03-01T11:00:00.000Z");
  EXPECT_EQ(list_stored_fits(store()).size(), 1u);

  run = stored();
  const auto applied = service->fits().load_applied_fits(*service, run, *run.selection, {});
  EXPECT_TRUE(applied.empty());  // the engine's default seam knows no saved fits
  SavedFitServices fits;
  EXPECT_EQ(fits.load_applied_fits(*service, run, *run.selection, {}), std::vector<AppliedFit>{applied_with(*again)});
  EXPECT_EQ(read_reported_fit_changes(store(), run).available_fits,
            (std::vector<FitRef>{FitRef{"s-outfit", again->fit_id, std::string("Tight")}}));

  // A stored fit is the garment's only when all six identity texts match: the garment's name or
  // the avatar's prefab path differing finds none.
  StoredFit renamed = *again;
  renamed.garment.name += " copy";
  ASSERT_TRUE(write_stored_fit_file(store(), renamed));
  EXPECT_TRUE(load_applied_fits(store(), run, *run.selection, {}).empty());
  StoredFit moved = *again;
  moved.avatar.prefab_path = "Assets/Other.prefab";
  ASSERT_TRUE(write_stored_fit_file(store(), moved));
  EXPECT_TRUE(load_applied_fits(store(), run, *run.selection, {}).empty());
}

TEST_F(SavedFits, AReportWithOtherGarmentsKeepsThemWithItsOwnMembers) {
  write_report(kRunId, "2026-03-01T10:00:05.0000000Z",
               {GarmentFitChanges{"s-outfit", {object("Bone1", 1)}, {}}, GarmentFitChanges{"s-extra", {}, {"X"}}});
  ASSERT_EQ(outcome_text(save()), "ok");
  auto text = core::read_file(report_path(), 1 << 20);
  ASSERT_TRUE(text);
  auto report = json::from_slice<FitChangesFile>(std::string_view(*text));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->written_at, "2026-03-01T10:00:05.0000000Z");
  EXPECT_EQ(report->fit_changes, (std::vector<GarmentFitChanges>{GarmentFitChanges{"s-extra", {}, {"X"}}}));
}

TEST_F(SavedFits, ObjectsComeFromTheBaselineWithTheFirstMoveAndWithoutMissingPaths) {
  ProductionRun run = stored();
  run.fit_changes = {GarmentFitChanges{
      "s-outfit", {object("Elsewhere", 5), object("Bone2", 1), object("Bone2", 2)}, {"Bone0"}}};
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  auto saved = save();
  ASSERT_EQ(outcome_text(saved), "ok");
  EXPECT_EQ(saved->objects, (std::vector<FitObject>{object("Bone1"), object("Bone2", 1)}));
}

TEST_F(SavedFits, SaveErrorsChangeNothing) {
  struct Case {
    std::string label;
    std::function<void(SavedFits&)> arrange;
    std::string name;
    std::optional<std::string> digest;
    std::string expected;
  };
  const std::string baseline_missing =
      "fit_baseline_missing: The assembly baseline is missing. Assemble the line again, then save the fit.";
  const Case cases[] = {
      {"bad name", [](SavedFits&) {}, "a\nb", {}, "fit_invalid: A fit name is a single line of 1-80 characters."},
      {"no changes", [](SavedFits& t) {
         ProductionRun run = t.stored();
         run.fit_changes.clear();
         ASSERT_TRUE(save_production_run(*t.service, run));
       }, "Loose", std::string(64, 'a'),
       "fit_changes_missing: This garment reports no adjustments to save. Check the line again."},
      {"drift", [](SavedFits&) {}, "Loose", std::string(64, 'a'),
       "plan_drift: The reported adjustments changed. Review them again."},
      {"not selected", [](SavedFits& t) {
         ProductionRun run = t.stored();
         run.selection->outfits.clear();
         ASSERT_TRUE(save_production_run(*t.service, run));
       }, "Loose", {}, "fit_changes_missing: This garment is not part of the line's current selection."},
      {"no identity", [](SavedFits& t) {
         ProductionRun run = t.stored();
         for (PrefabCandidate& prefab : run.prefabs) prefab.is_avatar = false;
         ASSERT_TRUE(save_production_run(*t.service, run));
       }, "Loose", {}, "fit_changes_missing: This garment's identity is not fully observed. Reinspect the line."},
      {"no baseline", [](SavedFits& t) { fs::remove(t.baseline_path()); }, "Loose", {}, baseline_missing},
      {"bad baseline", [](SavedFits& t) { write(t.baseline_path(), "{"); }, "Loose", {}, baseline_missing},
      {"baseline lacks garment", [](SavedFits& t) { t.write_baseline({BaselineGarment{"s-extra", "o", {}}}); },
       "Loose", {},
       "fit_baseline_missing: The assembly baseline does not cover this garment. Assemble the line again, then save "
       "the fit."},
      {"too large", [](SavedFits& t) { t.write_baseline({BaselineGarment{"s-outfit", "o", objects(2050)}}); },
       "Loose", {}, "fit_too_large: A fit carries at most 2048 objects."},
      {"limit", [](SavedFits& t) {
         StoredFit other{"0.1", "", "Other", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z", {"g", "p", "n"},
                         {"a", "p", "n"}, {}};
         for (int i = 0; i < 500; ++i) {
           other.fit_id = "fit-" + std::to_string(1000 + i);
           ASSERT_TRUE(write_stored_fit_file(t.store(), other));
         }
       }, "Loose", {}, "fit_limit: At most 500 fits are kept. Delete one before saving another."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    reset();
    arrange_line();
    c.arrange(*this);
    const std::string run_before = stored_text();
    const std::size_t fits_before = list_stored_fits(store()).size();
    auto saved = save_fit(*service, kRunId, "s-outfit", c.name, c.digest ? *c.digest : digest_of());
    EXPECT_EQ(outcome_text(saved), c.expected);
    EXPECT_EQ(stored_text(), run_before);
    EXPECT_EQ(list_stored_fits(store()).size(), fits_before);
  }
}

TEST_F(SavedFits, TwoMissingPathsBringAnOversizedGarmentUnderTheLimit) {
  write_baseline({BaselineGarment{"s-outfit", "o", objects(2049)}});
  ProductionRun run = stored();
  run.fit_changes = {GarmentFitChanges{"s-outfit", {}, {"Bone0", "Bone1"}}};
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  auto saved = save();
  ASSERT_EQ(outcome_text(saved), "ok");
  EXPECT_EQ(saved->objects.size(), 2047u);
}

TEST_F(SavedFits, ASavedGarmentKeepsItsFitPastTheLimitAndRenameAndDeleteTouchOnlyTheStore) {
  auto saved = save("Loose");
  ASSERT_EQ(outcome_text(saved), "ok");
  StoredFit other{"0.1", "", "Other", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z", {"g", "p", "n"},
                  {"a", "p", "n"}, {}};
  for (int i = 0; i < 499; ++i) {
    other.fit_id = "fit-" + std::to_string(1000 + i);
    ASSERT_TRUE(write_stored_fit_file(store(), other));
  }
  ProductionRun run = stored();
  run.fit_changes = {GarmentFitChanges{"s-outfit", {object("Bone0", 3)}, {}}};
  ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok");
  EXPECT_EQ(outcome_text(save("Again")), "ok");

  const std::string run_text = stored_text();
  EXPECT_EQ(outcome_text(rename_saved_fit(store(), *clock, saved->fit_id, "\t")),
            "fit_invalid: A fit name is a single line of 1-80 characters.");
  EXPECT_EQ(outcome_text(rename_saved_fit(store(), *clock, "fit-none", "New")),
            "fit_not_found: There is no saved fit with this ID.");
  clock->set("2026-03-02T00:00:00.000Z");
  auto renamed = rename_saved_fit(store(), *clock, saved->fit_id, "New");
  ASSERT_EQ(outcome_text(renamed), "ok");
  EXPECT_EQ(renamed->name, "New");
  EXPECT_EQ(renamed->updated_at, "2026-03-02T00:00:00.000Z");
  EXPECT_EQ(read_stored_fit(store(), saved->fit_id), *renamed);

  EXPECT_EQ(outcome_text(delete_saved_fit(store(), saved->fit_id)), "ok");
  EXPECT_EQ(outcome_text(delete_saved_fit(store(), saved->fit_id)), "fit_not_found: There is no saved fit with this ID.");
  EXPECT_EQ(outcome_text(delete_saved_fit(store(), "fit-")), "fit_not_found: There is no saved fit with this ID.");
  EXPECT_EQ(stored_text(), run_text);
  EXPECT_EQ(handle_list_fits(store()).size(), 499u);
}

TEST_F(SavedFits, ARecipeFitWinsOverASavedFit) {
  ASSERT_EQ(outcome_text(save()), "ok");
  ProductionRun run = stored();
  const std::vector<FitObject> recipe_objects{object("FromRecipe")};
  std::string bare_sha;
  for (const PreparedSource& s : run.sources) {
    if (s.source_id == "s-outfit") bare_sha = s.sha256.starts_with("sha256:") ? s.sha256.substr(7) : s.sha256;
  }
  struct Case {
    std::string label;
    std::map<std::string, std::string> material_sources;
    std::string material_id;
    bool recipe_wins;
  };
  const Case cases[] = {
      {"by the source's digest", {}, "m-" + bare_sha, true},
      {"by the line's material map", {{"mat-1", "s-outfit"}}, "mat-1", true},
      {"the map hides the digest id", {{"mat-1", "s-outfit"}}, "m-" + bare_sha, false},
      {"another material", {}, "m-other", false},
  };
  for (const Case& c : cases) {
    run.recipe_material_sources = c.material_sources;
    const std::vector<RecipeFit> recipe_fits{RecipeFit{c.material_id, recipe_objects}};
    const auto applied = load_applied_fits(store(), run, *run.selection, recipe_fits);
    ASSERT_EQ(applied.size(), 1u) << c.label;
    EXPECT_EQ(applied[0].fit_id.has_value(), !c.recipe_wins) << c.label;
    EXPECT_EQ(applied[0].objects == recipe_objects, c.recipe_wins) << c.label;
  }
}

}  // namespace saved_fits_test
}  // namespace telvo::orchestrator::test
