// Local artifacts, copies and mappings: identity checks, first-sighting-wins registration and
// size clashes, the inspection-state matrix, copy path rules and collisions, deletion, mappings
// and the item and product lookups. Every refusal leaves the tables unchanged.
#include "bdl_store/local_artifacts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

using LocalArtifactsTest = WarehouseTest;

TEST_F(LocalArtifactsTest, IdentitiesAreCheckedBeforeAnything) {
  for (const std::string& bad :
       {"sha256:" + std::string(64, 'A'), "sha256:" + std::string(63, 'a'),
        "sha256:" + std::string(65, 'a'), "SHA256:" + std::string(64, 'a'), std::string()}) {
    EXPECT_EQ(err(ensure_local_artifact(store(), {bad, 1, std::nullopt, std::nullopt, "t"})),
              BdlError::corrupt_value("artifact identity", bad));
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM local_artifacts"), "0");
}

TEST_F(LocalArtifactsTest, FirstSightingWinsAndSizeClashesAreRefused) {
  const LocalArtifactSighting first{sha('a'), 10, "first.zip", "dl-1", "2026-01-01T00:00:00.000Z"};
  const EnsuredLocalArtifact created = ok(ensure_local_artifact(store(), first));
  EXPECT_FALSE(created.already_recorded);
  EXPECT_EQ(created.artifact,
            (LocalArtifact{sha('a'), 10, "first.zip", InspectionState::Untrusted, std::nullopt,
                           std::nullopt, "dl-1", "2026-01-01T00:00:00.000Z"}));

  LocalArtifactSighting later{sha('a'), 10, "other.zip", std::nullopt, "2027-01-01T00:00:00.000Z"};
  const EnsuredLocalArtifact again = ok(ensure_local_artifact(store(), later));
  EXPECT_TRUE(again.already_recorded);
  EXPECT_EQ(again.artifact, created.artifact);

  struct Case {
    std::string identity;
    std::int64_t size;
    std::string value;
  };
  const std::vector<Case> clashes = {
      {sha('a'), 11, "sha256 " + sha('a') + " recorded 10 bytes, sighting reports 11"},
      {sha('a'), 9, "sha256 " + sha('a') + " recorded 10 bytes, sighting reports 9"},
      {sha('a'), -1, "sha256 " + sha('a') + " recorded 10 bytes, sighting reports -1"},
      {sha('b'), -5, "-5"},  // a new artifact with a negative size
  };
  for (const Case& c : clashes) {
    later.artifact_sha256 = c.identity;
    later.size_bytes = c.size;
    EXPECT_EQ(err(ensure_local_artifact(store(), later)),
              BdlError::corrupt_value("artifact size", c.value));
  }
  EXPECT_EQ(text("SELECT COUNT(*) || ':' || size_bytes || ':' || suggested_file_name "
                 "FROM local_artifacts"),
            "1:10:first.zip");
  later.artifact_sha256 = sha('c');
  later.size_bytes = 0;
  EXPECT_FALSE(ok(ensure_local_artifact(store(), later)).already_recorded);
}

TEST_F(LocalArtifactsTest, InspectionStatesMoveOnlyAlongTheMatrix) {
  using S = InspectionState;
  const std::vector<S> states = {S::Untrusted, S::Inspected, S::Admitted, S::Rejected};
  auto allowed = [](S from, S to) {
    return (from == S::Untrusted && (to == S::Inspected || to == S::Rejected)) ||
           (from == S::Inspected && (to == S::Admitted || to == S::Rejected));
  };
  auto move = [&](const std::string& id, S to, const std::string& at) {
    return transition_artifact_inspection_state(
        store(), id, to, at, to == S::Rejected ? std::optional<std::string>("bad") : std::nullopt);
  };
  auto stored_row = [&](const std::string& id) {
    return text("SELECT inspection_state||'|'||COALESCE(inspected_at,'-')||'|'||"
                "COALESCE(rejection_reason,'-') FROM local_artifacts WHERE artifact_sha256='" +
                id + "'");
  };
  const std::string digits = "0123456789abcdef";
  std::size_t next = 0;
  for (S from : states) {
    for (S to : states) {
      SCOPED_TRACE(std::string(inspection_state_text(from)) + " -> " +
                   std::string(inspection_state_text(to)));
      LocalArtifact before = add_artifact(digits[next++]);
      const std::string id = before.artifact_sha256;
      if (from == S::Inspected || from == S::Admitted) before = ok(move(id, S::Inspected, "t1"));
      if (from == S::Admitted) before = ok(move(id, S::Admitted, "t2"));
      if (from == S::Rejected) before = ok(move(id, S::Rejected, "t1"));
      const std::string stored = stored_row(id);

      auto moved = move(id, to, "t9");
      if (!allowed(from, to)) {
        EXPECT_EQ(err(std::move(moved)), BdlError::invalid_transition(id, from, to));
        EXPECT_EQ(stored_row(id), stored);
        continue;
      }
      const LocalArtifact after = ok(std::move(moved));
      EXPECT_EQ(after.inspection_state, to);
      // Admitted keeps the time of the inspection; the others take the new time.
      EXPECT_EQ(after.inspected_at, to == S::Admitted ? before.inspected_at : "t9");
      EXPECT_EQ(after.rejection_reason,
                to == S::Rejected ? std::optional<std::string>("bad") : std::nullopt);
    }
  }
}

TEST_F(LocalArtifactsTest, ReasonsBelongToRejectionsOnly) {
  const std::string id = add_artifact('a').artifact_sha256;
  EXPECT_EQ(err(transition_artifact_inspection_state(store(), id, InspectionState::Rejected, "t",
                                                     std::nullopt)),
            BdlError::invalid_event("rejection without a reason is not an honest verdict"));
  EXPECT_EQ(err(transition_artifact_inspection_state(store(), id, InspectionState::Inspected, "t",
                                                     std::string())),
            BdlError::invalid_event("rejection reason only applies to rejections"));
  // Reason checks come before the lookup.
  EXPECT_EQ(err(transition_artifact_inspection_state(store(), sha('f'), InspectionState::Rejected,
                                                     "t", std::nullopt))
                .kind,
            BdlErrorKind::InvalidEvent);
  EXPECT_EQ(err(transition_artifact_inspection_state(store(), sha('f'), InspectionState::Inspected,
                                                     "t", std::nullopt)),
            BdlError::unknown_artifact(sha('f')));
  EXPECT_EQ(ok(transition_artifact_inspection_state(store(), id, InspectionState::Rejected, "t",
                                                    std::string()))
                .rejection_reason,
            "");
}

TEST_F(LocalArtifactsTest, CopiesRefuseBlankPathsUnknownRowsAndCollisions) {
  const std::string item = add_item();
  const std::string other = add_item();
  add_artifact('a');
  const ArtifactCopy copy = add_copy(item, 'a', "pkg/A.zip");
  EXPECT_EQ(copy.copy_id.rfind("cpy-", 0), 0u);
  EXPECT_EQ(copy.copy_id.size(), 20u);

  struct Case {
    std::string item;
    std::string artifact;
    std::string relative_path;
    std::string stored_path;
    BdlError error;
  };
  const std::vector<Case> refused = {
      {"whi-none", sha('a'), " \t", "/s", BdlError::invalid_event("artifact copy path")},
      {item, sha('a'), "x", "\xe3\x80\x80", BdlError::invalid_event("artifact copy path")},
      {"whi-none", sha('f'), "x", "/s", BdlError::unknown_warehouse_item("whi-none")},
      {item, sha('f'), "x", "/s", BdlError::unknown_artifact(sha('f'))},
      {item, sha('a'), "pkg/A.zip", "/elsewhere",
       BdlError::corrupt_value("artifact copy", item + ":pkg/A.zip")},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(err(insert_artifact_copy(store(), c.item, c.artifact, c.relative_path, c.stored_path,
                                       CopyRole::Original, "t")),
              c.error)
        << c.relative_path;
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM artifact_copies"), "1");

  // The same path in another item, or in another letter case, is another copy; paths are kept
  // exactly as passed.
  add_copy(other, 'a', "pkg/A.zip");
  add_copy(item, 'a', "pkg/a.zip");
  ok(insert_artifact_copy(store(), item, sha('a'), " ../x ", " /stored ", CopyRole::GeneratedVpm,
                          "t"));
  const auto copies = ok(list_warehouse_item_copies(store(), item));
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].relative_path, " ../x ");
  EXPECT_EQ(copies[0].stored_path, " /stored ");
  EXPECT_EQ(copies[0].role, CopyRole::GeneratedVpm);
  EXPECT_EQ(copies[1], copy);
  EXPECT_TRUE(ok(list_warehouse_item_copies(store(), "whi-none")).empty());

  // Found by id: unknown ids (quotes and backslashes included) are left out.
  const std::vector<std::string> wanted = {copies[2].copy_id, "cpy-\"none\\", copy.copy_id};
  auto found = ok(find_artifact_copies(store(), wanted));
  std::ranges::sort(found, {}, &ArtifactCopy::copy_id);
  std::vector<ArtifactCopy> expected = {copy, copies[2]};
  std::ranges::sort(expected, {}, &ArtifactCopy::copy_id);
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(ok(find_artifact_copies(store(), {})).empty());

  EXPECT_TRUE(ok(delete_artifact_copy(store(), copy.copy_id)));
  EXPECT_FALSE(ok(delete_artifact_copy(store(), copy.copy_id)));
}

// Callers show these texts, and match on the reasons of refused events.
TEST_F(LocalArtifactsTest, RefusalsReadAsTheirDisplayTexts) {
  const std::string a = add_artifact('a').artifact_sha256;
  const std::string product = add_product("1");
  EXPECT_EQ(err(transition_artifact_inspection_state(store(), a, InspectionState::Admitted, "t", std::nullopt))
                .to_string(),
            "artifact " + a + " cannot transition from untrusted to admitted");
  EXPECT_EQ(err(transition_artifact_inspection_state(store(), a, InspectionState::Rejected, "t", std::nullopt))
                .to_string(),
            "invalid download event: rejection without a reason is not an honest verdict");
  EXPECT_EQ(err(transition_artifact_inspection_state(store(), sha('f'), InspectionState::Inspected, "t",
                                                     std::nullopt))
                .to_string(),
            "unknown local artifact " + sha('f'));
  EXPECT_EQ(err(insert_artifact_mapping(store(), a, "booth:9", std::nullopt, std::nullopt, "t")).to_string(),
            "artifact mapping target booth:9 was never observed by the pipeline");
  EXPECT_FALSE(product.empty());
}

TEST_F(LocalArtifactsTest, MappingsKeepTheFirstAndFeedTheLookups) {
  const std::string a = add_product("1");
  const std::string b = add_product("2");
  add_artifact('a');
  add_artifact('b');
  EXPECT_EQ(err(insert_artifact_mapping(store(), sha('f'), a, std::nullopt, std::nullopt, "t")),
            BdlError::unknown_artifact(sha('f')));
  EXPECT_EQ(
      err(insert_artifact_mapping(store(), sha('a'), "booth:9", std::nullopt, std::nullopt, "t")),
      BdlError::unknown_product("booth:9"));
  EXPECT_FALSE(ok(insert_artifact_mapping(store(), sha('a'), b, std::string("77"),
                                          std::string("download_adoption"), "t1")));
  EXPECT_TRUE(
      ok(insert_artifact_mapping(store(), sha('a'), b, std::nullopt, std::string("other"), "t2")));
  EXPECT_EQ(text("SELECT native_subproduct_id || channel || mapped_at FROM artifact_mappings"),
            "77download_adoptiont1");
  ok(insert_artifact_mapping(store(), sha('b'), a, std::nullopt, std::nullopt, "t"));
  ok(insert_artifact_mapping(store(), sha('b'), b, std::nullopt, std::nullopt, "t"));

  const std::string first = add_item();
  const std::string second = add_item();
  add_copy(second, 'a', "1");
  add_copy(second, 'b', "2");
  add_copy(first, 'b', "1");
  EXPECT_EQ(ok(list_warehouse_item_mapped_products(store(), second)),
            (std::vector<std::string>{a, b}));
  EXPECT_EQ(ok(list_product_warehouse_items(store(), b)),
            (std::vector<std::string>{first, second}));
  EXPECT_EQ(ok(list_product_warehouse_items(store(), a)),
            (std::vector<std::string>{first, second}));
  EXPECT_TRUE(ok(list_product_warehouse_items(store(), "booth:9")).empty());
}

}  // namespace
}  // namespace telvo::bdl_store::test
