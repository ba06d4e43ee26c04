// Test helpers of the ZIP intake: archives built with libzip at test time, and a library
// database with one warehouse item holding one archive copy.
#pragma once

#include <zip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/sha256.hpp"
#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "core/utf16.hpp"
#include "support/sqlite_text.hpp"
#include "support/temp_dir.hpp"

namespace telvo::acquisition::test {

struct ZipEntrySpec {
  ZipEntrySpec(std::string n, std::string c, std::optional<std::uint32_t> mode = std::nullopt,
               bool encrypted = false, bool stored = false)
      : name(std::move(n)), content(std::move(c)), unix_mode(mode), encrypt(encrypted), store(stored) {}
  std::string name;  // raw bytes; a trailing "/" makes a directory
  std::string content;
  std::optional<std::uint32_t> unix_mode;
  bool encrypt = false;
  bool store = false;  // stored instead of deflated
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntrySpec>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr) << error;
  for (const ZipEntrySpec& e : entries) {
    zip_int64_t index = -1;
    if (!e.name.empty() && e.name.back() == '/') {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
      index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      if (index >= 0 && e.store) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
    }
    ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(archive);
    if (e.unix_mode) {
      ASSERT_EQ(zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16), 0);
    }
    // AES where this libzip has it (the Windows build has no crypto library), else the traditional
    // PKWARE method: either marks the entry encrypted.
    if (e.encrypt && zip_file_set_encryption(archive, index, ZIP_EM_AES_256, "secret") != 0) {
      ASSERT_EQ(zip_file_set_encryption(archive, index, ZIP_EM_TRAD_PKWARE, "secret"), 0)
          << zip_strerror(archive);
    }
  }
  ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// A folder as the warehouse spells it in answers and fingerprints (the system's separators), as a
// JSON string.
inline std::string json_path_text(const std::filesystem::path& path) {
  std::string text;
  json::write_json_string(*core::path_utf8(std::filesystem::path(path).make_preferred().native()), text);
  return text;
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string content_hash(const std::string& bytes) { return core::sha256_content_hash(bytes); }

// A store under <temp>/bdl, a warehouse root <temp>/warehouse with one item folder.
class ArchiveStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = bdl_store::open_bdl_store(dir_ / "bdl" / "bdl.db");
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    store_ = std::move(opened).value();
    auto item = bdl_store::insert_warehouse_item(*store_, "Item", "imported_material", kNow);
    ASSERT_TRUE(item.has_value());
    item_id_ = item->warehouse_item_id;
    root_ = dir_ / "warehouse";
    item_dir_ = root_ / item_id_;
    std::filesystem::create_directories(item_dir_);
  }

  // Records the file at item/<relative> as an original copy of its present content.
  bdl_store::ArtifactCopy record_copy(const std::string& relative) {
    const std::filesystem::path path = item_dir_ / relative;
    const std::string bytes = read_bytes(path);
    const std::string sha = content_hash(bytes);
    bdl_store::LocalArtifactSighting sighting{sha, static_cast<std::int64_t>(bytes.size()),
                                              std::filesystem::path(relative).filename().string(),
                                              std::nullopt, kNow};
    EXPECT_TRUE(bdl_store::ensure_local_artifact(*store_, sighting).has_value());
    auto copy = bdl_store::insert_artifact_copy(*store_, item_id_, sha, relative, path.string(),
                                                bdl_store::CopyRole::Original, kNow);
    EXPECT_TRUE(copy.has_value());
    return copy ? *copy : bdl_store::ArtifactCopy{};
  }

  void exec(const std::string& sql) {
    auto db = core::Connection::open((dir_ / "bdl" / "bdl.db").string());
    ASSERT_TRUE(db.has_value());
    auto done = db->exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  std::string query(const std::string& sql) {
    auto db = core::Connection::open((dir_ / "bdl" / "bdl.db").string());
    auto statement = db->prepare(sql);
    if (!statement) return "<error>";
    auto step = statement->step();
    if (!step || *step == core::Step::Done) return "<no row>";
    return telvo::testing::column_as_text(*statement, 0);
  }

  static constexpr const char* kNow = "2026-03-01T00:00:00.000Z";
  telvo::testing::TempDir dir_;
  std::shared_ptr<bdl_store::BdlStore> store_;
  std::string item_id_;
  std::filesystem::path root_;
  std::filesystem::path item_dir_;
};

}  // namespace telvo::acquisition::test
