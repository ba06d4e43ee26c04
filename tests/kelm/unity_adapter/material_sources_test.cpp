// The local material sources over a real library database and warehouse files: which copies and
// archive members are listed, the one-slot listing cache, the package file of an archive member,
// the checks of prepared sources and the current digest of a source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "acquisition/zip_test_support.hpp"
#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/library_entry_metadata.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/sha256.hpp"
#include "kelm/unity_adapter/local_sources.hpp"
#include "kelm/unity_adapter/package_files.hpp"
#include "kelm/unity_adapter/material_fixture.hpp"
#include "support/system_limits.hpp"
#include "support/test_os.hpp"

namespace telvo::kelm::test {
namespace {

namespace fs = std::filesystem;
using acquisition::test::write_zip;

std::vector<std::string> names_of(const std::vector<LocalSource>& sources) {
  std::vector<std::string> names;
  for (const LocalSource& s : sources) names.push_back(s.source.name);
  return names;
}

TEST_F(MaterialFixture, ListsOriginalPackagesAndArchiveMembersInOrder) {
  const std::string item = add_item("Outfits", "downloaded_material");
  add_copy(item, "Avatar.UnityPackage", "avatar bytes");
  add_copy(item, "archive.7z", "seven");
  add_copy(item, "generated.unitypackage", "vpm", bdl_store::CopyRole::GeneratedVpm);
  const fs::path zip = warehouse_ / item / "Pack.ZIP";
  fs::create_directories(zip.parent_path());
  write_zip(zip, {{"Outfit/", ""},
                  {"Outfit\\Shirt.unitypackage", "shirt"},
                  {"readme.txt", "hi"},
                  {"../x.unitypackage", "a"},
                  {"/x.unitypackage", "b"},
                  {"a//x.unitypackage", "c"},
                  {"C:x.unitypackage", "d"}});
  const bdl_store::ArtifactCopy zip_copy = record_copy(item, "Pack.ZIP", zip);
  // A link to a real package is no source (where this system makes links).
  testing::CasesNotRun not_run;
  if (not_run.can_run("a link to a real package", testing::Plant::link)) {
    const fs::path target = warehouse_ / "real.unitypackage";
    std::ofstream(target) << "real";
    fs::create_symlink(target, warehouse_ / item / "link.unitypackage");
    record_copy(item, "link.unitypackage", warehouse_ / item / "link.unitypackage");
  }
  // A removed entry lists nothing.
  const std::string removed = add_item("Removed", "imported_material");
  add_copy(removed, "gone.unitypackage", "gone");
  ASSERT_TRUE(bdl_store::remove_library_cards(*store_, {"0.2", {{"entry", removed}}}, "cmd-1", kNow).has_value());

  auto listed = list_local_production_sources(materials_);
  ASSERT_TRUE(listed.has_value()) << orchestrator::kelm_error_detail(listed.error());
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"Avatar.UnityPackage", "Outfit/Shirt.unitypackage"}));
  const LocalSource& avatar = (*listed)[0];
  EXPECT_EQ(avatar.source.sha256, core::sha256_hex(std::string("avatar bytes")));
  EXPECT_FALSE(avatar.inner_path);
  const LocalSource& member = (*listed)[1];
  EXPECT_EQ(member.inner_path, "Outfit\\Shirt.unitypackage");
  EXPECT_EQ(member.source.source_id,
            zip_copy.copy_id + "-" + core::sha256_hex(std::string("Outfit\\Shirt.unitypackage")).substr(0, 24));
  EXPECT_FALSE(member.source.sha256);
  EXPECT_EQ(member.file_path, zip);
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(MaterialFixture, ArchiveMemberReplacesItsUnpackedCopyUntilTheArchiveGoes) {
  const std::string item = add_item("Outfits", "downloaded_material");
  const fs::path zip = warehouse_ / item / "pack.zip";
  fs::create_directories(zip.parent_path());
  write_zip(zip, {{"Outfit/Shirt.unitypackage", "shirt"}});
  const bdl_store::ArtifactCopy zip_copy = record_copy(item, "pack.zip", zip);
  add_copy(item, "expanded/" + zip_copy.copy_id + "/Outfit/Shirt.unitypackage", "shirt");

  auto listed = list_local_production_sources(materials_);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_TRUE((*listed)[0].inner_path);

  fs::remove(zip);
  listed = list_local_production_sources(materials_);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(names_of(*listed), (std::vector<std::string>{"expanded/" + zip_copy.copy_id + "/Outfit/Shirt.unitypackage"}));
}

TEST_F(MaterialFixture, ImportedEntryAddsItsRecordedProductOnce) {
  const std::string item = add_item("Mine", "imported_material");
  add_copy(item, "mine.unitypackage", "mine");
  record(bdl_store::test::observation("42"));
  set_recorded_product(item, "booth:42");
  auto listed = list_local_production_sources(materials_);
  ASSERT_TRUE(listed.has_value()) << orchestrator::kelm_error_detail(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].source.product_ids, std::vector<std::string>{"booth:42"});
}

TEST_F(MaterialFixture, UnchangedIdentitiesAreServedFromTheCache) {
  const std::string item = add_item("Outfits", "downloaded_material");
  const fs::path zip = warehouse_ / item / "pack.zip";
  fs::create_directories(zip.parent_path());
  write_zip(zip, {{"a.unitypackage", "aaaa"}});
  record_copy(item, "pack.zip", zip);
  // Times set through the system: std::filesystem on Windows keeps whole seconds only.
  constexpr std::int64_t kWritten = 1'700'000'000;
  testing::set_file_times(zip, kWritten, 250'000'000);
  auto first = list_local_production_sources(materials_);
  ASSERT_TRUE(first.has_value());

  // Same length and last-write time, other member: the cache answers without reading it.
  const auto size = fs::file_size(zip);
  write_zip(zip, {{"b.unitypackage", "bbbb"}});
  ASSERT_EQ(fs::file_size(zip), size);
  testing::set_file_times(zip, kWritten, 250'000'000);
  auto cached = list_local_production_sources(materials_);
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(names_of(*cached), names_of(*first));

  testing::set_file_times(zip, kWritten + 5, 250'000'000);
  auto fresh = list_local_production_sources(materials_);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(names_of(*fresh), std::vector<std::string>{"b.unitypackage"});
}

TEST_F(MaterialFixture, TooManySourcesFailTheListing) {
  const std::string item = add_item("Many", "downloaded_material");
  const fs::path zip = warehouse_ / item / "many.zip";
  fs::create_directories(zip.parent_path());
  std::vector<acquisition::test::ZipEntrySpec> entries;
  for (int i = 0; i < 4097; ++i) entries.emplace_back("p" + std::to_string(i) + ".unitypackage", "", std::nullopt, false, true);
  write_zip(zip, entries);
  record_copy(item, "many.zip", zip);
  auto listed = list_local_production_sources(materials_);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().code, "telvo.kelm_production.library_too_large");
}

TEST_F(MaterialFixture, ArchiveMemberIsExtractedIntoThePackageCache) {
  const std::string item = add_item("Outfits", "downloaded_material");
  const fs::path zip = warehouse_ / item / "pack.zip";
  fs::create_directories(zip.parent_path());
  write_zip(zip, {{"Shirt.unitypackage", "shirt v1"}});
  record_copy(item, "pack.zip", zip);
  auto listed = list_local_production_sources(materials_);
  ASSERT_TRUE(listed.has_value());
  const LocalSource member = listed->at(0);

  auto first = resolve_source_package_file(store_dir_, member);
  ASSERT_TRUE(first.has_value()) << orchestrator::kelm_error_detail(first.error());
  auto again = resolve_source_package_file(store_dir_, member);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(first->parent_path(), store_dir_ / "package-cache");
  EXPECT_EQ(read_text(*first), "shirt v1");

  write_zip(zip, {{"Shirt.unitypackage", "shirt v2, longer"}});
  auto changed = resolve_source_package_file(store_dir_, member);
  ASSERT_TRUE(changed.has_value());
  EXPECT_NE(*changed, *first);
  EXPECT_TRUE(fs::exists(*first));
  EXPECT_EQ(read_text(*changed), "shirt v2, longer");
  for (const auto& entry : fs::directory_iterator(store_dir_ / "package-cache")) {
    EXPECT_EQ(entry.path().extension(), ".unitypackage");
  }

  LocalSource missing = member;
  missing.inner_path = "Other.unitypackage";
  auto refused = resolve_source_package_file(store_dir_, missing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "telvo.kelm_production.source_invalid");
}

TEST_F(MaterialFixture, StoredPackageResolvesToItsPathWithoutLooking) {
  LocalSource stored;
  stored.file_path = warehouse_ / "nowhere.unitypackage";
  auto resolved = resolve_source_package_file(store_dir_, stored);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(*resolved, stored.file_path);
  EXPECT_FALSE(fs::exists(store_dir_ / "package-cache"));
}

TEST_F(MaterialFixture, PreparedSourcesAreCheckedAgainstTheLibrary) {
  const std::string item = add_item("Avatar Item", "downloaded_material");
  const bdl_store::ArtifactCopy copy = add_copy(item, "avatar.unitypackage", "avatar");
  orchestrator::PreparedSource prepared;
  prepared.source_id = copy.copy_id;
  prepared.item_name = "Avatar Item";
  prepared.sha256 = core::sha256_content_hash(std::string("avatar"));
  EXPECT_TRUE(check_prepared_sources_unchanged(materials_, std::vector{prepared}).has_value());

  auto digest = current_source_digest(materials_, copy.copy_id);
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(*digest, prepared.sha256);
  auto unknown = current_source_digest(materials_, "nope");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(*unknown);

  std::ofstream(copy.stored_path, std::ios::binary | std::ios::trunc) << "changed";
  auto drift = check_prepared_sources_unchanged(materials_, std::vector{prepared});
  ASSERT_FALSE(drift.has_value());
  EXPECT_EQ(drift.error().code, "telvo.kelm_production.source_drift");
  EXPECT_EQ(orchestrator::kelm_error_detail(drift.error()), "Avatar Item changed after preparation. Prepare the inputs again.");

  prepared.source_id = "missing";
  auto missing = check_prepared_sources_unchanged(materials_, std::vector{prepared});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "telvo.kelm_production.source_missing");
}

}  // namespace
}  // namespace telvo::kelm::test
