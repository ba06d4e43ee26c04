// The production run store: run ids, loading with the binding check and the legacy version,
// listing, saving through a flushed pending file, creating, the lane capacity file and the usual
// step durations with their cache.
#include <gtest/gtest.h>

#include "kelm_engine_fixture.hpp"
#include "orchestrator/kelm_engine/run_durations.hpp"
#include "orchestrator/kelm_production/production_run_codec.hpp"
#include "support/not_utf8_path.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"

namespace telvo::orchestrator {
namespace run_store_test {

namespace fs = std::filesystem;
using test::outcome_text;

class KelmRunStore : public test::KelmEngineFixture {
 protected:
  fs::path store_root() { return dir / "kelm-production"; }
  fs::path run_file(const std::string& id) { return store_root() / "runs" / (id + ".json"); }

  ProductionRun bare_run(const std::string& id) {
    ProductionRun run;
    run.schema_version = "0.1";
    run.created_at = "2026-03-01T10:00:00.000Z";
    run.run_id = id;
    run.phase = "ready";
    run.project_root = test::KelmEngineFixture::service->root() / "projects" / id;
    return run;
  }
  void write_raw(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(core::write_file_flushed(path, text));
  }
  void save(const ProductionRun& run) { ASSERT_EQ(outcome_text(save_production_run(*service, run)), "ok"); }
  ProductionStep step(std::string key, std::string state, std::string start, std::optional<std::string> end) {
    return ProductionStep{std::move(key), "n", std::move(state), "", std::move(start), std::move(end)};
  }
};

TEST_F(KelmRunStore, RunIdentityRulesTouchNoDisk) {
  const std::string invalid = "run_invalid: Invalid production run identity.";
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {{"a", true},          {std::string(100, 'x'), true}, {"", false},
                        {std::string(101, 'x'), false}, {"run_1", false}, {"run 1", false},
                        {"r\xC3\xA9", false}, {"../x", false},           {"a.b", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(is_valid_run_id(c.id), c.valid);
    if (c.valid) continue;
    EXPECT_EQ(outcome_text(production_run_path(*service, c.id)), invalid);
    EXPECT_EQ(outcome_text(load_production_run(*service, c.id)), invalid);
    ProductionRun run = bare_run("x");
    run.run_id = c.id;
    EXPECT_EQ(outcome_text(save_production_run(*service, run)), invalid);
  }
  EXPECT_FALSE(fs::exists(store_root()));
}

TEST_F(KelmRunStore, LoadOutcomes) {
  EXPECT_EQ(outcome_text(load_production_run(*service, "gone")),
            "run_not_found: There is no production line with this ID. List the current lines and use one of their IDs.");
  const std::string binding = "run_invalid: Run project binding changed.";
  ProductionRun other = bare_run("other");
  write_raw(run_file("named"), *write_production_run_document(other));
  EXPECT_EQ(outcome_text(load_production_run(*service, "named")), binding);
  ProductionRun elsewhere = bare_run("moved");
  elsewhere.project_root = dir / "elsewhere" / "moved";
  write_raw(run_file("moved"), *write_production_run_document(elsewhere));
  EXPECT_EQ(outcome_text(load_production_run(*service, "moved")), binding);
  ProductionRun doubled = bare_run("doubled");
  doubled.project_root = fs::path(service->root().string() + "//projects//doubled");
  write_raw(run_file("doubled"), *write_production_run_document(doubled));
  EXPECT_EQ(outcome_text(load_production_run(*service, "doubled")), "ok");
  write_raw(run_file("broken"), "{\"runId\": ");
  auto broken = load_production_run(*service, "broken");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, "telvo.kelm_production.store_failed");
  EXPECT_NE(kelm_error_detail(broken.error()).find(" at line 1 column"), std::string::npos);
}

TEST_F(KelmRunStore, ARunFileThatIsNoRegularFileFailsAtOnce) {
  telvo::testing::CasesNotRun not_run;
  for (const auto kind : not_run.special_files()) {
    SCOPED_TRACE(telvo::testing::special_file_name(kind));
    fs::create_directories(store_root() / "runs");
    fs::remove(run_file("odd"));
    telvo::testing::make_special_file(run_file("odd"), kind);
    auto loaded = load_production_run(*service, "odd");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code, "telvo.kelm_production.store_failed");
  }
  fs::remove(run_file("odd"));
  fs::create_directories(run_file("dir"));
  EXPECT_EQ(load_production_run(*service, "dir").error().code, "telvo.kelm_production.store_failed");
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(KelmRunStore, LegacyRestorePointBecomesOneVersionInMemoryOnly) {
  ProductionRun run = bare_run("legacy");
  run.snapshot_id = "n3-snap-old";
  run.snapshot_selection = default_selection();
  run.prefabs = adapter->prefabs;
  save(run);
  ProductionRun loaded = stored("legacy");
  ASSERT_EQ(loaded.revisions.size(), 1u);
  EXPECT_EQ(loaded.revisions[0].id, "rev-legacy-n3-snap-old");
  EXPECT_EQ(loaded.revisions[0].before, RevisionTrigger::assembly);
  EXPECT_EQ(loaded.revisions[0].taken_at, run.created_at);
  EXPECT_EQ(loaded.revisions[0].summary.avatar, "Kit Avatar");
  EXPECT_EQ(loaded.revisions[0].summary.outfits, std::vector<std::string>{"Dress"});
  EXPECT_EQ(stored_text("legacy").find("rev-legacy"), std::string::npos);
  ProductionRun with_versions = stored("legacy");
  save(with_versions);
  EXPECT_EQ(stored("legacy").revisions.size(), 1u);
}

TEST_F(KelmRunStore, ListingKeepsTheThirtyNewestAndFailsOnTheFirstBadFile) {
  EXPECT_TRUE(list_production_runs(*service)->empty());
  for (int i = 0; i < 35; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "n3-%02d", i);
    save(bare_run(id));
  }
  write_raw(store_root() / "runs" / "notes.txt", "not a run");
  auto listed = list_production_runs(*service);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 30u);
  EXPECT_EQ(listed->front().run_id, "n3-34");
  EXPECT_EQ(listed->back().run_id, "n3-05");
  write_raw(store_root() / "runs" / "bad id.json", "{}");
  EXPECT_EQ(outcome_text(list_production_runs(*service)),
            "run_invalid: Invalid production run identity.");
  fs::remove(store_root() / "runs" / "bad id.json");
  write_raw(run_file("zz"), "[1, 2]");
  EXPECT_EQ(list_production_runs(*service).error().code, "telvo.kelm_production.store_failed");
}

TEST_F(KelmRunStore, SavingReplacesTheDocumentAndLeavesNoPendingFile) {
  ProductionRun run = bare_run("saved");
  save(run);
  run.phase = "failed";
  save(run);
  EXPECT_FALSE(fs::exists(store_root() / "runs" / "saved.pending"));
  EXPECT_EQ(stored("saved").phase, "failed");
  EXPECT_EQ(stored_text("saved"), *write_production_run_document(run));
  // A failed rename leaves the old document in place: the target is a folder that cannot be replaced.
  fs::create_directories(run_file("blocked") / "x");
  EXPECT_EQ(save_production_run(*service, bare_run("blocked")).error().code, "telvo.kelm_production.store_failed");
}

TEST_F(KelmRunStore, CreateChecksInOrderAndSavesThePreparingLine) {
  save(bare_run("n3-exists"));
  adapter->calls.clear();
  EXPECT_EQ(outcome_text(create_production_run(*service, "n3-exists", default_choices(), "/e")), "run_exists: Run already exists.");
  EXPECT_TRUE(adapter->calls.empty());
  EXPECT_EQ(outcome_text(create_production_run(*service, "n3-new", {}, "/e")),
            "sources_invalid: Select one Avatar package and at least one outfit package.");
  std::vector<SourceChoice> missing = default_choices();
  missing.push_back(SourceChoice{"s-gone", SourceRole::dependency});
  EXPECT_EQ(outcome_text(create_production_run(*service, "n3-new", missing, "/e")),
            "source_missing: Source s-gone is no longer present.");
  adapter->fail("select_production_editor", test::kelm_error("editor_unavailable", "No editor."));
  EXPECT_EQ(outcome_text(create_production_run(*service, "n3-new", default_choices(), "/e")),
            "editor_unavailable: No editor.");
  adapter->clear_failures();
  EXPECT_FALSE(fs::exists(run_file("n3-new")));
  ASSERT_EQ(outcome_text(create_production_run(*service, "n3-new", default_choices(), "/e")), "ok");
  ProductionRun run = stored("n3-new");
  EXPECT_EQ(run.phase, "preparing");
  EXPECT_EQ(run.revision, 0u);
  EXPECT_EQ(run.task_id, "");
  EXPECT_TRUE(run.steps.empty());
  EXPECT_EQ(run.created_at, "2026-03-01T10:00:00.000Z");
  EXPECT_EQ(run.editor, adapter->editor);
  EXPECT_EQ(run.choices, default_choices());
  EXPECT_TRUE(run.result.is_null());
}

TEST(KelmRunStoreRoot, CreateUnderANonUtf8StoreRefusesBeforeWriting) {
  telvo::testing::TempDir dir;
  auto adapter = std::make_shared<testing::FakeKelmUnityAdapter>();
  adapter->sources = {ProductionSource{"a", "", "", "", {}, {}}, ProductionSource{"b", "", "", "", {}, {}}};
  const fs::path bad = dir.path() / telvo::testing::path_not_utf8("bad", "name");
  KelmProductionService service(bad / "kelm-production", adapter, nullptr);
  auto created = create_production_run(service, "n3-x", {{"a", SourceRole::avatar}, {"b", SourceRole::outfit}}, "/e");
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().code, "telvo.kelm_production.store_failed");
  EXPECT_FALSE(fs::exists(bad));
}

TEST_F(KelmRunStore, LaneCapacityFile) {
  for (std::uint64_t bad : {0, 4}) {
    EXPECT_EQ(outcome_text(store_lane_capacity(store_root(), bad)), "params_invalid: Capacity must be 1, 2 or 3.");
  }
  EXPECT_FALSE(fs::exists(store_root()));
  EXPECT_EQ(read_stored_lane_capacity(store_root()), 1u);
  ASSERT_EQ(outcome_text(store_lane_capacity(store_root(), 2)), "ok");
  EXPECT_EQ(*core::read_file(store_root() / "settings.json", 1024), "{\n  \"capacity\": 2\n}");
  EXPECT_FALSE(fs::exists(store_root() / "settings.pending"));
  EXPECT_EQ(read_stored_lane_capacity(store_root()), 2u);
  for (const char* text : {"{\"capacity\": 7}", "2", "{\"capacity\": 2.0}", "{\"capacity\": -1}", "{\"capacity\": \"2\"}", "{"}) {
    SCOPED_TRACE(text);
    write_raw(store_root() / "settings.json", text);
    EXPECT_EQ(read_stored_lane_capacity(store_root()), 1u);
  }
}

TEST_F(KelmRunStore, UsualDurationsAreMediansAndCachedUntilASave) {
  ProductionRun a = bare_run("n3-a");
  a.steps = {step("inspect", "succeeded", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:10.400Z"),
             step("project", "succeeded", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:01.000Z")};
  ProductionRun b = bare_run("n3-b");
  b.steps = {step("inspect", "succeeded", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:11.600Z"),
             step("project", "succeeded", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:02.000Z"),
             step("assembly", "failed", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:05.000Z"),
             step("restore", "succeeded", "2026-01-01T00:00:00.000Z", std::nullopt)};
  ProductionRun c = bare_run("n3-c");
  c.steps = {step("inspect", "succeeded", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:30.000Z"),
             step("bad", "succeeded", "2026-01-01T00:00:10.000Z", "2026-01-01T00:00:00.000Z")};
  save(a);
  save(b);
  save(c);
  auto durations = usual_step_durations(*service);
  ASSERT_TRUE(durations.has_value());
  EXPECT_EQ(*durations, (UsualDurations{{"inspect", 12}, {"project", 2}}));
  // A stray file that does not load is skipped; the cache is reused while nothing changes.
  write_raw(run_file("n3-zz"), "not json");
  auto second = usual_step_durations(*service);
  EXPECT_EQ(*second, *durations);
  {
    auto cache = lock_kelm_durations(*service);
    ASSERT_TRUE(cache.has_value());
    (**cache)->durations["inspect"] = 99;
  }
  EXPECT_EQ(usual_step_durations(*service)->at("inspect"), 99u);
  save(a);
  EXPECT_EQ(usual_step_durations(*service)->at("inspect"), 12u);
}

// Saves read back only the saved run; what they answer is what a cold load of the same files
// answers, also when a rewrite keeps the file's size (its write time may not move either).
TEST_F(KelmRunStore, UsualDurationsAfterSavesEqualAColdLoad) {
  std::vector<ProductionRun> runs;
  for (int i = 0; i < 4; ++i) {
    ProductionRun run = bare_run("n3-r" + std::to_string(i));
    run.steps = {step("inspect", "succeeded", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:1" + std::to_string(i) + ".000Z"),
                 step("project", "succeeded", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:02.000Z")};
    save(run);
    runs.push_back(std::move(run));
  }
  const auto cold = [&] {
    KelmProductionService fresh(store_root(), adapter, clock);
    return *usual_step_durations(fresh);
  };
  ASSERT_EQ(*usual_step_durations(*service), cold());
  struct Change {
    std::size_t run;
    std::string inspect_end;
    std::string new_key;
  };
  const Change changes[] = {
      {0, "2026-01-01T00:00:50.000Z", ""},      // same size as before
      {3, "2026-01-01T00:00:59.000Z", ""},
      {1, "2026-01-01T00:00:11.000Z", "bake"},  // a new kind of step
      {0, "2026-01-01T00:00:10.000Z", ""},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.inspect_end);
    ProductionRun& run = runs[change.run];
    run.steps[0].ended_at = change.inspect_end;
    if (!change.new_key.empty()) {
      run.steps.push_back(step(change.new_key, "succeeded", "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:04.000Z"));
    }
    save(run);
    EXPECT_EQ(*usual_step_durations(*service), cold());
  }
  EXPECT_EQ(*usual_step_durations(*service), (UsualDurations{{"bake", 4}, {"inspect", 12}, {"project", 2}}));
}

}  // namespace run_store_test
}  // namespace telvo::orchestrator
