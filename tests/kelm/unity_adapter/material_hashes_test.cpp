// The material digest store: which stored documents load, reuse while the stored file's stamp
// holds, hashing and drift, and the merge back into "material-hashes.json".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_parse.hpp"
#include "core/sha256.hpp"
#include "kelm/unity_adapter/material_hashes.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm::test {
namespace {

namespace fs = std::filesystem;

std::string digest(char c) { return std::string(64, c); }

std::string entry_text(const std::string& key, const std::string& sha, std::uint64_t nanos = 0) {
  return "\"" + key + "\":{\"stamp\":{\"size\":1,\"modifiedSecs\":2,\"modifiedNanos\":" + std::to_string(nanos) +
         "},\"sha256\":\"" + sha + "\"}";
}

class MaterialHashesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = dir_ / "kelm-production";
    fs::create_directories(store_);
    package_ = dir_ / "pack.unitypackage";
    std::ofstream(package_, std::ios::binary) << "package bytes";
  }
  void write_document(const std::string& text) { std::ofstream(store_ / "material-hashes.json", std::ios::binary) << text; }

  PackageFileResolver counting_resolver() {
    return [this]() -> Result<fs::path, core::AppErrorV1> {
      ++resolved_;
      return package_;
    };
  }

  testing::TempDir dir_;
  fs::path store_;
  fs::path package_;
  int resolved_ = 0;
  MaterialHashCache cache_;
};

TEST_F(MaterialHashesTest, LoadKeepsOnlyWellFormedDocumentsAndEntries) {
  struct Case {
    std::string text;
    std::size_t entries;
  };
  const std::string good = entry_text(digest('a'), digest('b'));
  const Case cases[] = {
      {"{\"version\":1,\"entries\":{" + good + "}}", 1},
      {"{\"version\":2,\"entries\":{" + good + "}}", 0},
      {"{\"version\":1,\"entries\":{" + good + "," + entry_text(std::string(64, 'A'), digest('b')) + "," +
           entry_text(digest('c'), std::string(64, 'B')) + "," + entry_text(digest('d'), digest('e'), 1000000000) + "}}",
       1},
      {"not json", 0},
  };
  for (const Case& c : cases) {
    write_document(c.text);
    EXPECT_EQ(load_material_hash_document(store_).size(), c.entries) << c.text;
  }
  std::string big = "{\"version\":1,\"entries\":{}}";
  big.append(4194305 - big.size(), ' ');
  write_document(big);
  EXPECT_TRUE(load_material_hash_document(store_).empty());
}

TEST_F(MaterialHashesTest, VerifiedDigestIsReusedWhileTheStampHolds) {
  MaterialHashSnapshot snapshot = snapshot_material_hashes(cache_, store_);
  auto first = verify_material_hash(snapshot, package_, std::nullopt, counting_resolver());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, core::sha256_hex(std::string("package bytes")));
  auto second = verify_material_hash(snapshot, package_, std::nullopt, counting_resolver());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(resolved_, 1);
  EXPECT_EQ(lookup_material_hash(snapshot, package_, std::nullopt), *first);
  EXPECT_FALSE(lookup_material_hash(snapshot, package_, std::string("inner")));

  store_material_hashes(cache_, store_, std::move(snapshot));
  const HashCache stored = load_material_hash_document(store_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored.begin()->first, material_hash_key(package_, std::nullopt));
  EXPECT_FALSE(fs::exists(store_ / "material-hashes.pending"));

  // A touched file is hashed again.
  fs::last_write_time(package_, fs::last_write_time(package_) + std::chrono::seconds(3));
  MaterialHashSnapshot later = snapshot_material_hashes(cache_, store_);
  ASSERT_TRUE(verify_material_hash(later, package_, std::nullopt, counting_resolver()).has_value());
  EXPECT_EQ(resolved_, 2);
}

TEST_F(MaterialHashesTest, UnstampableFilesAreHashedEveryTimeAndNeverStored) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  const fs::path link = dir_ / "link.unitypackage";
  fs::create_symlink(package_, link);
  MaterialHashSnapshot snapshot = snapshot_material_hashes(cache_, store_);
  ASSERT_TRUE(verify_material_hash(snapshot, link, std::nullopt, counting_resolver()).has_value());
  ASSERT_TRUE(verify_material_hash(snapshot, link, std::nullopt, counting_resolver()).has_value());
  EXPECT_EQ(resolved_, 2);
  EXPECT_TRUE(snapshot.touched.empty());
  store_material_hashes(cache_, store_, std::move(snapshot));
  EXPECT_FALSE(fs::exists(store_ / "material-hashes.json"));
}

TEST_F(MaterialHashesTest, StoredFileChangingWhileHashedIsDrift) {
  MaterialHashSnapshot snapshot = snapshot_material_hashes(cache_, store_);
  auto drifted = verify_material_hash(snapshot, package_, std::nullopt, [this]() -> Result<fs::path, core::AppErrorV1> {
    std::ofstream(package_, std::ios::binary | std::ios::app) << "more";
    return package_;
  });
  ASSERT_FALSE(drifted.has_value());
  EXPECT_EQ(drifted.error().code, "telvo.kelm_production.source_drift");
  EXPECT_EQ(orchestrator::kelm_error_detail(drifted.error()), "Material changed during hashing; retry the read");

  auto vanished = verify_material_hash(snapshot, package_, std::nullopt, [this]() -> Result<fs::path, core::AppErrorV1> {
    const fs::path moved = dir_ / "moved.unitypackage";
    fs::rename(package_, moved);
    return moved;
  });
  ASSERT_FALSE(vanished.has_value());
  EXPECT_EQ(vanished.error().code, "telvo.kelm_production.source_drift");
  EXPECT_TRUE(snapshot.touched.empty());
}

TEST_F(MaterialHashesTest, MergeEvictsTheSmallestKeysAboveTheBound) {
  std::string text = "{\"version\":1,\"entries\":{";
  for (int i = 0; i < 8192; ++i) {
    char key[65];
    std::snprintf(key, sizeof key, "%064x", i + 1);
    if (i > 0) text += ",";
    text += entry_text(key, digest('f'));
  }
  write_document(text + "}}");
  MaterialHashSnapshot snapshot = snapshot_material_hashes(cache_, store_);
  ASSERT_EQ(snapshot.entries.size(), 8192u);
  snapshot.entries[digest('0')] = HashEntry{FileStamp{1, 1, 1}, digest('1')};
  snapshot.touched.insert(digest('0'));
  store_material_hashes(cache_, store_, std::move(snapshot));
  const HashCache stored = load_material_hash_document(store_);
  EXPECT_EQ(stored.size(), 8192u);
  EXPECT_FALSE(stored.contains(digest('0')));
}

}  // namespace
}  // namespace telvo::kelm::test
