#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_fits/fit_files.hpp"
#include "orchestrator/kelm_fits/fit_store.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

StoredFit make_fit(std::string fit_id, std::string garment_sha = "g1") {
  StoredFit fit;
  fit.schema_version = "0.1";
  fit.fit_id = std::move(fit_id);
  fit.name = "Loose";
  fit.created_at = "2026-01-01T00:00:00.000Z";
  fit.updated_at = fit.created_at;
  fit.garment = FitIdentity{std::move(garment_sha), "Assets/Shirt.prefab", "Shirt"};
  fit.avatar = FitIdentity{"a1", "Assets/Avatar.prefab", "Avatar"};
  fit.objects = {FitObject{"Armature/Hips", {0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1}}};
  return fit;
}

std::string code_of(const core::AppErrorV1& error) { return error.code.substr(kKelmProductionCodePrefix.size()); }

TEST(FitIds, ThePathRuleAcceptsOnlyTheIdForm) {
  const fs::path store = "/store";
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"fit-a", true},
      {"fit-" + std::string(72, 'x'), true},
      {"fit-A_0-z", true},
      {"fit-", false},
      {"fit-" + std::string(73, 'x'), false},
      {"Fit-1", false},
      {"fit-1.json", false},
      {"fit-1/2", false},
      {"fit-\xc3\xa9", false},
      {"fit-..", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto path = stored_fit_path(store, c.id);
    EXPECT_EQ(path.has_value(), c.valid) << c.id;
    if (path) {
      EXPECT_EQ(*path, store / "fits" / (c.id + ".json"));
    }
  }
}

TEST(FitNames, TheNameRuleCountsCharactersAndRefusesControlsAndBlankNames) {
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "\xf0\x9f\x98\x80";  // 80 characters, 320 bytes
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Loose fit", true},
      {wide, true},
      {std::string(80, 'a'), true},
      {std::string(81, 'a'), false},
      {"", false},
      {"   ", false},
      {"\xc2\xa0\xe3\x80\x80", false},  // no-break space and ideographic space only
      {"a\tb", false},
      {"a\nb", false},
      {"a\xc2\x85", false},  // U+0085
      {"a\x7f", false},
      {" a ", true},
      {"\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_fit_name(c.name), c.valid) << c.name;
}

TEST(FitTicks, NormalizingPadsTheFractionAndRefusesOtherForms) {
  struct Case {
    std::string text;
    std::optional<std::string> normalized;
  };
  const Case cases[] = {
      {"2025-01-02T03:04:05Z", "2025-01-02T03:04:05.0000000Z"},
      {"2025-01-02T03:04:05.5Z", "2025-01-02T03:04:05.5000000Z"},
      {"2025-01-02T03:04:05.1234567Z", "2025-01-02T03:04:05.1234567Z"},
      {"2025-01-02T03:04:05.123456789Z", "2025-01-02T03:04:05.123456789Z"},
      {"2025-01-02T03:04:05.Z", "2025-01-02T03:04:05.0000000Z"},
      {"2025-01-02T03:04:05+00:00", std::nullopt},
      {"2025-01-02T03:04:05z", std::nullopt},
      {"2025-01-02T03:04:05.12a4Z", std::nullopt},
      {"2025-1-02T03:04:05Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_tick_timestamp(c.text), c.normalized) << c.text;
}

TEST(FitDigest, BindsTheOrderOfBothListsAndTheGivenSourceId) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  GarmentFitChanges changes{"ignored", {FitObject{"a", {1, nan, 0.5}, {0, 0, 0, 1}, {1, 1, 1}}}, {"m"}};
  const std::string expected_text =
      R"({"binding":"telvo.kelm-fit-changes.v1","missing":["m"],"moved":[{"path":"a",)"
      R"("localPosition":{"x":1.0,"y":null,"z":0.5},"localRotation":{"x":0.0,"y":0.0,"z":0.0,"w":1.0},)"
      R"("localScale":{"x":1.0,"y":1.0,"z":1.0}}],"runId":"run-1","sourceId":"src-1"})";
  const std::string digest = compute_fit_changes_digest("run-1", "src-1", changes);
  EXPECT_EQ(digest, hex_lower(sha256_digest_bytes(expected_text)));

  GarmentFitChanges two = changes;
  two.moved.push_back(FitObject{"b", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}});
  GarmentFitChanges swapped = two;
  std::swap(swapped.moved[0], swapped.moved[1]);
  EXPECT_NE(compute_fit_changes_digest("run-1", "src-1", two), compute_fit_changes_digest("run-1", "src-1", swapped));
  EXPECT_NE(digest, compute_fit_changes_digest("run-1", "src-2", changes));
  changes.source_id = "other";
  EXPECT_EQ(digest, compute_fit_changes_digest("run-1", "src-1", changes));
}

class FitStore : public ::testing::Test {
 protected:
  fs::path store() const { return dir.path() / "store"; }
  fs::path file(const std::string& id) const { return store() / "fits" / (id + ".json"); }
  telvo::testing::TempDir dir;
};

TEST_F(FitStore, AWrittenFitIsIndentedEndsWithABraceAndLeavesNoPendingFile) {
  const StoredFit fit = make_fit("fit-1");
  ASSERT_TRUE(write_stored_fit_file(store(), fit));
  const std::string text = read(file("fit-1"));
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": \"0.1\",\n  \"fitId\": \"fit-1\""));
  EXPECT_EQ(text.back(), '}');
  EXPECT_LT(text.find("\"avatar\""), text.find("\"objects\""));
  EXPECT_FALSE(fs::exists(store() / "fits" / "fit-1.pending"));
  EXPECT_EQ(read_stored_fit(store(), "fit-1"), fit);

  auto refused = write_stored_fit_file(store(), make_fit("fit-1.x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), "fit_invalid");
  EXPECT_EQ(kelm_error_detail(refused.error()), "Invalid fit identity.");
}

TEST_F(FitStore, ListingSkipsBadFilesAndOrdersIdsByDescendingBytes) {
  EXPECT_TRUE(list_stored_fits(store()).empty());
  for (const char* id : {"fit-9", "fit-10", "fit-10_"}) ASSERT_TRUE(write_stored_fit_file(store(), make_fit(id)));
  write(file("fit-1"), "{not json");
  write(store() / "fits" / "notes.json", json::to_compact_string(*json::to_value(make_fit("fit-77"))));
  // The file name is not compared with the fit's own id.
  write(file("fit-other"), json::to_compact_string(*json::to_value(make_fit("fit-2"))));

  std::vector<std::string> ids;
  for (const StoredFit& fit : list_stored_fits(store())) ids.push_back(fit.fit_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"fit-9", "fit-2", "fit-10_", "fit-10"}));
  EXPECT_EQ(count_saved_fits(store()), 4u);
}

TEST_F(FitStore, ReadFindAndDeleteAnswerAbsentWithoutErrors) {
  ASSERT_TRUE(write_stored_fit_file(store(), make_fit("fit-1", "g1")));
  ASSERT_TRUE(write_stored_fit_file(store(), make_fit("fit-2", "g2")));
  write(file("fit-3"), "[]");

  EXPECT_FALSE(read_stored_fit(store(), "fit-4"));
  EXPECT_FALSE(read_stored_fit(store(), "fit-3"));
  EXPECT_FALSE(read_stored_fit(store(), "fit-"));

  const StoredFit fit2 = make_fit("fit-2", "g2");
  EXPECT_EQ(find_stored_fit_for(store(), fit2.garment, fit2.avatar), fit2);
  FitIdentity other_avatar = fit2.avatar;
  other_avatar.prefab_path = "Assets/Other.prefab";
  EXPECT_FALSE(find_stored_fit_for(store(), fit2.garment, other_avatar));

  EXPECT_EQ(delete_stored_fit(store(), "fit-2").value(), FitDeleteOutcome::deleted);
  EXPECT_FALSE(fs::exists(file("fit-2")));
  EXPECT_EQ(delete_stored_fit(store(), "fit-2").value(), FitDeleteOutcome::not_found);
  EXPECT_EQ(delete_stored_fit(store(), "fit-1.json").value(), FitDeleteOutcome::not_found);
  EXPECT_TRUE(fs::exists(file("fit-1")));
}

TEST_F(FitStore, NewIdsCountNanosecondsAndStepPastTakenFiles) {
  telvo::testing::FakeClock clock("2026-01-01T00:00:00.000Z");
  const std::string base = "fit-1767225600000000000";
  EXPECT_EQ(new_fit_id(store(), clock), base);
  write(file(base), "{}");
  write(file(base + "_"), "{}");
  EXPECT_EQ(new_fit_id(store(), clock), base + "__");
}

TEST_F(FitStore, TheWorkProjectFilesAreWrittenWholeAndReadBack) {
  const fs::path baseline_path = dir.path() / "project" / ".telvo" / "kelm-fit-baseline.json";
  const fs::path changes_path = dir.path() / "project" / ".telvo" / "bridge" / "kelm-fit-changes.json";
  FitBaseline baseline{"0.1", "run-1", {BaselineGarment{"src-1", "owner-1", make_fit("fit-1").objects}}};
  FitChangesFile changes{"0.1", "run-1", "2026-01-01T00:00:00.0000000Z",
                         {GarmentFitChanges{"src-1", make_fit("fit-1").objects, {"Gone"}}}};
  ASSERT_TRUE(write_fit_baseline_file(baseline_path, baseline));
  ASSERT_TRUE(write_fit_changes_file(changes_path, changes));
  const std::string baseline_text = read(baseline_path);
  const std::string changes_text = read(changes_path);
  EXPECT_EQ(deserialize_fit_baseline(baseline_text).value(), baseline);
  EXPECT_EQ(deserialize_fit_changes_file(changes_text).value(), changes);
  EXPECT_FALSE(fs::exists(changes_path.parent_path() / "kelm-fit-changes.pending"));

  // A folder where the target should be: the write fails as store_failed, the pending file stays.
  const fs::path blocked = dir.path() / "blocked" / "kelm-fit-changes.json";
  fs::create_directories(blocked);
  auto failed = write_fit_changes_file(blocked, changes);
  ASSERT_FALSE(failed);
  EXPECT_EQ(code_of(failed.error()), "store_failed");
}

}  // namespace
}  // namespace telvo::orchestrator
