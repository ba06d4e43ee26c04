// Managed library files: first bindings (item, copy, binding and mapping together, or nothing),
// replacements as compare-and-swap with supersede marks on the item's generated packages, and
// the two reads.
#include "bdl_store/managed_library_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bdl_store/product_downloadables.hpp"
#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

class ManagedLibraryFilesTest : public WarehouseTest {
 protected:
  void SetUp() override {
    WarehouseTest::SetUp();
    product_ = add_product("1");
    ok(upsert_product_downloadables(store(), product_, {{5, "v1.zip"}, {6, "v2.zip"}}, "t0",
                                    std::nullopt, std::nullopt));
    add_artifact('a');
    add_artifact('b');
    add_artifact('c');
  }

  NewManagedLibraryFile file(const std::string& item, std::int64_t downloadable = 5) {
    return {item,
            "Display",
            "v1.zip",
            "/warehouse/" + item + "/v1.zip",
            sha('a'),
            "dl-1",
            "2026-01-01T00:00:00.000Z",
            downloadable};
  }

  std::string counts() {
    return text(
        "SELECT (SELECT COUNT(*) FROM warehouse_items) || '/' || "
        "(SELECT COUNT(*) FROM artifact_copies) || '/' || "
        "(SELECT COUNT(*) FROM managed_library_files) || '/' || "
        "(SELECT COUNT(*) FROM artifact_mappings)");
  }

  std::string product_;
};

TEST_F(ManagedLibraryFilesTest, AFirstBindingWritesItemCopyBindingAndMappingTogether) {
  const ArtifactCopy copy = ok(bind_new_managed_library_file(store(), file("whi-m1")));
  EXPECT_EQ(copy,
            (ArtifactCopy{"cpy-whi-m1", "whi-m1", sha('a'), "v1.zip", "/warehouse/whi-m1/v1.zip",
                          CopyRole::Original, "2026-01-01T00:00:00.000Z"}));
  EXPECT_EQ(text("SELECT folder_name || '|' || kind || '|' || COALESCE(artifact_mode, 'NULL') || "
                 "'|' || created_at FROM warehouse_items"),
            "whi-m1|downloaded_material|NULL|2026-01-01T00:00:00.000Z");
  EXPECT_EQ(text("SELECT channel || '|' || mapped_at FROM artifact_mappings"),
            "download|2026-01-01T00:00:00.000Z");
  EXPECT_EQ(ok(find_managed_library_file(store(), 5)),
            (ManagedLibraryFile{5, "cpy-whi-m1", "whi-m1", sha('a'), "/warehouse/whi-m1/v1.zip",
                                "v1.zip", "dl-1"}));
  EXPECT_EQ(ok(find_managed_library_file(store(), 6)), std::nullopt);

  // Refused bindings leave no part behind.
  const std::string before = counts();
  NewManagedLibraryFile unknown_artifact = file("whi-m3", 6);
  unknown_artifact.artifact_sha256 = sha('f');
  for (const NewManagedLibraryFile& refused :
       {file("whi-m2"), file("whi-m1", 6), file("whi-m4", 404), unknown_artifact}) {
    EXPECT_EQ(err(bind_new_managed_library_file(store(), refused)).kind, BdlErrorKind::Database)
        << refused.warehouse_item_id << "/" << refused.downloadable_id;
    EXPECT_EQ(counts(), before);
  }

  // A mapping made by another channel stays as it was.
  ok(insert_artifact_mapping(store(), sha('b'), product_, std::nullopt, std::string("adoption"),
                             "t-early"));
  NewManagedLibraryFile second = file("whi-m5", 6);
  second.artifact_sha256 = sha('b');
  ok(bind_new_managed_library_file(store(), second));
  EXPECT_EQ(text("SELECT channel || mapped_at FROM artifact_mappings "
                 "WHERE artifact_sha256 = '" +
                 sha('b') + "'"),
            "adoptiont-early");
}

TEST_F(ManagedLibraryFilesTest, ReplacementsAreCompareAndSwapAndMarkGeneratedPackages) {
  const ArtifactCopy bound = ok(bind_new_managed_library_file(store(), file("whi-m1")));
  add_copy("whi-m1", 'b', "gen-1", CopyRole::GeneratedVpm);
  add_copy("whi-m1", 'c', "gen-2", CopyRole::GeneratedVpm);
  exec_sql(raw(),
           "INSERT INTO superseded_generated_copies VALUES ((SELECT copy_id FROM "
           "artifact_copies WHERE relative_path = 'gen-1'), '" +
               sha('c') + "', 't-old')");
  auto marks = [&] {
    return text(
        "SELECT group_concat(c.relative_path || ':' || s.superseded_at || ':' || "
        "substr(s.replaced_original_sha256, 8, 1), ',') FROM superseded_generated_copies s "
        "JOIN artifact_copies c ON c.copy_id = s.copy_id ORDER BY c.relative_path");
  };
  auto binding = [&] {
    return text("SELECT download_id || '@' || bound_at FROM managed_library_files");
  };

  struct Step {
    std::string name;
    ArtifactCopy read;
    std::string new_sha;
    std::string download_id;
    std::string at;
    std::optional<BdlError> error;
    std::string binding;
    std::string marks;
  };
  ArtifactCopy stale = bound;
  stale.artifact_sha256 = sha('c');
  ArtifactCopy moved = bound;
  moved.stored_path = "/elsewhere";
  const std::vector<Step> steps = {
      {"stale digest", stale, sha('b'), "dl-2", "t1",
       BdlError::invalid_event("managed file fingerprint conflict"),
       "dl-1@2026-01-01T00:00:00.000Z", "gen-1:t-old:c"},
      {"moved file", moved, sha('b'), "dl-2", "t1",
       BdlError::invalid_event("managed file fingerprint conflict"),
       "dl-1@2026-01-01T00:00:00.000Z", "gen-1:t-old:c"},
      {"same content", bound, sha('a'), "dl-2", "t2", std::nullopt, "dl-2@t2", "gen-1:t-old:c"},
      {"new content", bound, sha('b'), "dl-3", "t3", std::nullopt, "dl-3@t3",
       "gen-1:t-old:c,gen-2:t3:a"},
  };
  for (const Step& s : steps) {
    auto replaced = rebind_managed_library_file(store(), 5, s.read, s.new_sha, s.download_id, s.at);
    if (s.error) {
      EXPECT_EQ(err(std::move(replaced)), *s.error) << s.name;
    } else {
      ok(std::move(replaced));
    }
    EXPECT_EQ(binding(), s.binding) << s.name;
    EXPECT_EQ(marks(), s.marks) << s.name;
  }
  EXPECT_EQ(ok(find_managed_library_file(store(), 5))->artifact_sha256, sha('b'));
  EXPECT_EQ(text("SELECT channel || mapped_at FROM artifact_mappings "
                 "WHERE artifact_sha256 = '" +
                 sha('b') + "'"),
            "downloadt3");
  EXPECT_TRUE(ok(is_generated_copy_superseded(store(), "whi-m1", sha('c'))));
  EXPECT_TRUE(ok(is_generated_copy_superseded(store(), "whi-m1", sha('b'))));  // gen-1
  EXPECT_FALSE(ok(is_generated_copy_superseded(store(), "whi-m2", sha('c'))));
}

TEST_F(ManagedLibraryFilesTest, ReplacingAnUnboundOriginalBindsItAndConflictsAreRefused) {
  const std::string item = add_item();
  const ArtifactCopy original = add_copy(item, 'a', "v2.zip");
  ok(rebind_managed_library_file(store(), 6, original, sha('a'), "dl-9", "t1"));
  EXPECT_EQ(ok(find_managed_library_file(store(), 6))->copy_id, original.copy_id);

  const ArtifactCopy other = add_copy(item, 'b', "other.zip");
  EXPECT_EQ(err(rebind_managed_library_file(store(), 6, other, sha('c'), "dl-10", "t2")),
            BdlError::invalid_event("managed file binding conflict"));
  // A copy bound to another downloadable cannot be bound twice.
  EXPECT_EQ(err(rebind_managed_library_file(store(), 5, original, sha('a'), "dl-11", "t3")).kind,
            BdlErrorKind::Database);
  EXPECT_EQ(err(rebind_managed_library_file(store(), 404, original, sha('a'), "dl-12", "t4")).kind,
            BdlErrorKind::Database);
  EXPECT_EQ(text("SELECT group_concat(downloadable_id || download_id) FROM managed_library_files"),
            "6dl-9");
  EXPECT_EQ(text("SELECT artifact_sha256 FROM artifact_copies WHERE relative_path = 'other.zip'"),
            sha('b'));
}

}  // namespace
}  // namespace telvo::bdl_store::test
