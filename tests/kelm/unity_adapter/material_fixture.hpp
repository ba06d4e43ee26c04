// A library database and warehouse folder for the adapter's material operations: items, copies
// backed by real files, and the MaterialLibrary over them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "acquisition/zip_test_support.hpp"
#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/library_entry_metadata.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/sha256.hpp"
#include "kelm/unity_adapter/local_sources.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::kelm::test {

inline constexpr const char* kNow = "2026-03-01T00:00:00.000Z";

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MaterialFixture : public bdl_store::test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    warehouse_ = dir_ / "warehouse";
    store_dir_ = dir_ / "kelm-production";
    std::filesystem::create_directories(warehouse_);
    materials_.store_dir = store_dir_;
    materials_.library = store_;
  }

  std::string add_item(const std::string& name, const std::string& kind) {
    auto item = bdl_store::insert_warehouse_item(*store_, name, kind, kNow);
    EXPECT_TRUE(item.has_value());
    return item ? item->warehouse_item_id : std::string();
  }

  // A copy of the file at `path`, recorded with the file's digest.
  bdl_store::ArtifactCopy record_copy(const std::string& item, const std::string& relative,
                                      const std::filesystem::path& path,
                                      bdl_store::CopyRole role = bdl_store::CopyRole::Original) {
    const std::string bytes = read_text(path);
    const std::string sha = core::sha256_content_hash(bytes);
    bdl_store::LocalArtifactSighting sighting{sha, static_cast<std::int64_t>(bytes.size()),
                                              path.filename().string(), std::nullopt, kNow};
    EXPECT_TRUE(bdl_store::ensure_local_artifact(*store_, sighting).has_value());
    auto copy = bdl_store::insert_artifact_copy(*store_, item, sha, relative, path.string(), role, kNow);
    EXPECT_TRUE(copy.has_value()) << (copy ? "" : copy.error().to_string());
    return copy ? *copy : bdl_store::ArtifactCopy{};
  }

  // A file in the item's folder holding `bytes`, recorded as a copy.
  bdl_store::ArtifactCopy add_copy(const std::string& item, const std::string& relative, const std::string& bytes,
                                   bdl_store::CopyRole role = bdl_store::CopyRole::Original) {
    const std::filesystem::path path = warehouse_ / item / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return record_copy(item, relative, path, role);
  }

  // A ZIP at `path` holding one member.
  void write_zip_member(const std::filesystem::path& path, const std::string& member, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    acquisition::test::write_zip(path, {{member, bytes}});
  }

  void set_recorded_product(const std::string& item, const std::string& product_id) {
    auto current = bdl_store::get_library_entry_metadata(*store_, item);
    ASSERT_TRUE(current.has_value()) << current.error().to_string();
    bdl_store::LibraryEntryMetadataUpdate update;
    update.schema_version = current->schema_version;
    update.entry_id = item;
    update.expected_revision = current->revision;
    update.display_name = current->display_name;
    update.product_id = product_id;
    auto done = bdl_store::update_library_entry_metadata(*store_, update, "cmd-meta", kNow);
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }

  std::filesystem::path warehouse_;
  std::filesystem::path store_dir_;
  MaterialLibrary materials_;
};

}  // namespace telvo::kelm::test
