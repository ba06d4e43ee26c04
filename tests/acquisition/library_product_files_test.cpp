// A product's files ("library.productFiles") and the copy set the library attributes to it.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "acquisition/library_views/library_product_files.hpp"
#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

json::Value parse(const std::string& text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

class LibraryProductFilesTest : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    ASSERT_TRUE(bdl_store::record_product_observation(*store_, bdl_store::test::observation("5")).has_value());
    ASSERT_TRUE(bdl_store::record_product_observation(*store_, bdl_store::test::observation("6")).has_value());
  }

  // A present copy in a new item of `kind`.
  bdl_store::ArtifactCopy add_item_copy(const std::string& kind, const std::string& bytes) {
    auto item = bdl_store::insert_warehouse_item(*store_, "Item " + bytes, kind, kNow);
    EXPECT_TRUE(item.has_value());
    const std::filesystem::path path = root_ / item->warehouse_item_id / "file.unitypackage";
    std::filesystem::create_directories(path.parent_path());
    write_bytes(path, bytes);
    const std::string sha = content_hash(bytes);
    bdl_store::LocalArtifactSighting sighting{sha, static_cast<std::int64_t>(bytes.size()), "file.unitypackage",
                                              std::nullopt, kNow};
    EXPECT_TRUE(bdl_store::ensure_local_artifact(*store_, sighting).has_value());
    auto copy = bdl_store::insert_artifact_copy(*store_, item->warehouse_item_id, sha, "file.unitypackage",
                                                path.string(), bdl_store::CopyRole::Original, kNow);
    EXPECT_TRUE(copy.has_value());
    return *copy;
  }

  LibraryChecks checks_{kLibraryChecksLockName};
};

TEST_F(LibraryProductFilesTest, CopySetFollowsMappingsOfDownloadedMaterialOnly) {
  const auto downloaded = add_item_copy("downloaded_material", "five");
  const auto imported = add_item_copy("imported_material", "also five");
  const auto other = add_item_copy("downloaded_material", "six");
  for (const auto& [copy, product] : std::vector<std::pair<bdl_store::ArtifactCopy, std::string>>{
           {downloaded, "booth:5"}, {imported, "booth:5"}, {other, "booth:6"}}) {
    ASSERT_TRUE(bdl_store::insert_artifact_mapping(*store_, copy.artifact_sha256, product, std::nullopt,
                                                   std::nullopt, kNow)
                    .has_value());
  }
  auto five = product_copy_ids(*store_, root_, checks_, "booth:5");
  ASSERT_TRUE(five.has_value()) << five.error();
  // An imported copy is the product's only while a reconciliation proof vouches for it.
  EXPECT_EQ(*five, (std::unordered_set<std::string>{downloaded.copy_id}));
  auto none = product_copy_ids(*store_, root_, checks_, "booth:7");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(LibraryProductFilesTest, RequestChecksAndProductWithoutDownloadables) {
  struct Case {
    std::string params;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {R"({"schemaVersion":"0.1","productId":"booth:5"})",
       R"({"schemaVersion":"0.1","productId":"booth:5","items":[]})"},
      {R"({"schemaVersion":"0.1","productId":"booth:404"})", "product_not_found"},
      {R"({"schemaVersion":"0.2","productId":"booth:5"})", "invalid_params"},
      {R"({"schemaVersion":"0.1","productId":"booth:"})", "invalid_params"},
      {R"({"schemaVersion":"0.1","productId":"booth:5x"})", "invalid_params"},
      {R"({"schemaVersion":"0.1"})", "invalid_params"},
      {"null", "invalid_params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto answer = handle_library_product_request(*store_, root_, parse(c.params));
    EXPECT_EQ(answer ? json::to_compact_string(*answer) : answer.error(), c.outcome);
  }
}

}  // namespace
}  // namespace telvo::acquisition::test
