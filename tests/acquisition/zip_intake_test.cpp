// The ZIP intake end to end: archives built with libzip (and committed Deflate64 archives made
// by 7-Zip) expanded into a warehouse item with a real library database.
#include "acquisition/warehouse/zip_intake.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "bdl_store/archive_members.hpp"
#include "support/system_limits.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

class ZipIntakeTest : public ArchiveStoreFixture {
 protected:
  bdl_store::ArtifactCopy archive(const std::vector<ZipEntrySpec>& entries) {
    write_zip(item_dir_ / "a.zip", entries);
    return record_copy("a.zip");
  }

  ExpansionReport expand(const bdl_store::ArtifactCopy& copy, CancelCheck cancel = {}) {
    return expand_archive_copy(*store_, root_, copy, kNow, cancel,
                               [this](std::uint64_t files, std::uint64_t bytes) {
                                 progress_.emplace_back(files, bytes);
                               });
  }

  fs::path target(const bdl_store::ArtifactCopy& copy) { return item_dir_ / "expanded" / copy.copy_id; }

  // Names in expanded/ other than the copies' targets (temporary and old directories).
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(item_dir_ / "expanded", ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".telvo-expand", 0) == 0) names.push_back(name);
    }
    return names;
  }

  std::string state(const bdl_store::ArtifactCopy& copy) {
    return query("SELECT state||' '||COALESCE(error_code,'-') FROM archive_expansions WHERE "
                 "parent_copy_id='" + copy.copy_id + "'");
  }

  std::vector<bdl_store::ArchiveMember> members(const bdl_store::ArtifactCopy& copy) {
    auto listed = bdl_store::list_archive_members(*store_, copy.copy_id);
    EXPECT_TRUE(listed.has_value());
    return listed ? *listed : std::vector<bdl_store::ArchiveMember>{};
  }

  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
};

TEST_F(ZipIntakeTest, ExpandsAndRecordsMembers) {
  const auto copy = archive({{"docs/", ""},
                             {"docs/readme.txt", "read me"},
                             {"Pkg.UnityPackage", "p"},
                             {"b.unitypackage", "b", std::nullopt, false, true},
                             {".unitypackage", "dot"},
                             {"deep/er/file.bin", std::string(5000, 'z'), 0100644}});
  const ExpansionReport report = expand(copy);
  EXPECT_EQ(report, (ExpansionReport{copy.copy_id, ExpansionState::expanded, 5, 2, std::nullopt}));
  EXPECT_EQ(read_bytes(target(copy) / "docs" / "readme.txt"), "read me");
  EXPECT_EQ(read_bytes(target(copy) / "deep" / "er" / "file.bin"), std::string(5000, 'z'));
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(state(copy), "expanded -");
  const auto recorded = members(copy);
  ASSERT_EQ(recorded.size(), 5u);
  EXPECT_EQ(recorded[0].member_path, ".unitypackage");
  const fs::path canonical_item = fs::canonical(item_dir_);
  EXPECT_EQ(recorded[3].stored_path,
            (canonical_item / "expanded" / copy.copy_id / "deep/er/file.bin").string());
  EXPECT_EQ(recorded[3].artifact_sha256, content_hash(std::string(5000, 'z')));
  EXPECT_EQ(query("SELECT relative_path FROM artifact_copies WHERE copy_id='" + recorded[3].copy_id + "'"),
            "expanded/" + copy.copy_id + "/deep/er/file.bin");
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), (std::pair<std::uint64_t, std::uint64_t>{5, 5012}));

  const auto json = serialize_expansion_report_batch(report);
  EXPECT_TRUE(json.is_object());
}

TEST_F(ZipIntakeTest, ExpandsDeflate64Archives) {
  fs::copy_file(fs::path(TELVO_FIXTURES_DIR) / "zip" / "deflate64.zip", item_dir_ / "a.zip");
  const auto copy = record_copy("a.zip");
  const ExpansionReport report = expand(copy);
  ASSERT_EQ(report.state, ExpansionState::expanded) << report.error_code.value_or("");
  EXPECT_EQ(report.files, 2u);
  EXPECT_EQ(content_hash(read_bytes(target(copy) / "data" / "pattern.bin")),
            "sha256:4ded29d4053913eddd40e4308d2e39b71117c5b26a6be9fd54356fc85906153a");
  EXPECT_EQ(read_bytes(target(copy) / "readme.txt").size(), 800u);
}

TEST_F(ZipIntakeTest, RefusesArchivesBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::vector<ZipEntrySpec> entries;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"zip slip", {{"ok.txt", "1"}, {"../a", "x"}}, "zip_unsafe_path"},
      {"absolute", {{"/a", "x"}}, "zip_unsafe_path"},
      {"drive letter", {{"C:/a", "x"}}, "zip_unsafe_path"},
      {"device name", {{"sub/con.txt", "x"}}, "zip_unsafe_path"},
      {"symbolic link", {{"link", "target", 0120777}}, "zip_unsafe_path"},
      {"fifo", {{"pipe", "", 0010644}}, "zip_unsafe_path"},
      {"encrypted", {{"ok.txt", "1"}, {"secret.txt", "s", std::nullopt, true}}, "zip_encrypted"},
      {"case collision", {{"a/b.txt", "1"}, {"A/B.TXT", "2"}}, "zip_path_collision"},
      {"separator collision", {{"x\\y", "1"}, {"x/y", "2"}}, "zip_path_collision"},
      {"file is a folder", {{"docs", "1"}, {"docs/readme.txt", "2"}}, "zip_path_collision"},
      {"file is a folder, later", {{"Docs/readme.txt", "2"}, {"docs", "1"}}, "zip_path_collision"},
      {"two folders", {{"d/", ""}, {"D/", ""}}, "zip_path_collision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(item_dir_ / "expanded");
    exec("DELETE FROM archive_expansions; DELETE FROM artifact_copies;");
    const auto copy = archive(c.entries);
    const ExpansionReport report = expand(copy);
    EXPECT_EQ(report, (ExpansionReport{copy.copy_id, ExpansionState::failed, 0, 0,
                                       std::string("telvo.library.") + c.code}));
    EXPECT_EQ(state(copy), std::string("failed telvo.library.") + c.code);
    EXPECT_TRUE(fs::is_empty(item_dir_ / "expanded"));
  }
}

TEST_F(ZipIntakeTest, ImplicitAndExplicitFoldersAreAccepted) {
  auto copy = archive({{"docs/", ""}, {"docs/readme.txt", "1"}});
  EXPECT_EQ(expand(copy).state, ExpansionState::expanded);
  exec("DELETE FROM archive_members; DELETE FROM archive_expansions; DELETE FROM artifact_copies "
       "WHERE relative_path LIKE 'expanded/%'; DELETE FROM artifact_copies;");
  fs::remove_all(item_dir_ / "expanded");
  copy = archive({{"docs/readme.txt", "1"}});
  EXPECT_EQ(expand(copy).state, ExpansionState::expanded);
  EXPECT_TRUE(fs::is_directory(target(copy) / "docs"));
}

TEST_F(ZipIntakeTest, ARedeliveredArchiveDropsTheCopiesOfMembersItNoLongerHolds) {
  auto copy = archive({{"a.txt", "first"}, {"same.txt", "kept"}});
  ASSERT_EQ(expand(copy).state, ExpansionState::expanded);
  const std::string kept_id = members(copy).at(1).copy_id;

  // The same downloadable delivered again: the copy now records different bytes.
  write_zip(item_dir_ / "a.zip", {{"b.txt", "second"}, {"same.txt", "kept"}});
  const std::string bytes = read_bytes(item_dir_ / "a.zip");
  bdl_store::LocalArtifactSighting sighting{content_hash(bytes), static_cast<std::int64_t>(bytes.size()), "a.zip",
                                            std::nullopt, kNow};
  ASSERT_TRUE(bdl_store::ensure_local_artifact(*store_, sighting).has_value());
  exec("UPDATE artifact_copies SET artifact_sha256='" + content_hash(bytes) + "' WHERE copy_id='" +
       copy.copy_id + "'");
  copy.artifact_sha256 = content_hash(bytes);
  ASSERT_EQ(expand(copy).state, ExpansionState::expanded);

  EXPECT_FALSE(fs::exists(target(copy) / "a.txt"));
  const auto recorded = members(copy);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].member_path, "b.txt");
  EXPECT_EQ(recorded[1].copy_id, kept_id);
  // No copy row claims the file that went with the replaced expansion.
  EXPECT_EQ(query("SELECT count(*) FROM artifact_copies WHERE relative_path LIKE '%/a.txt'"), "0");
}

TEST_F(ZipIntakeTest, DeclaredSizeLimitIsEightGiB) {
  // Two entries declaring 4 GiB - 2 each (patched central directory) and a real last entry:
  // 4 bytes make exactly 8 GiB, which the planning pass allows; 5 bytes are one too many.
  for (const std::string last : {"abcd", "abcde"}) {
    SCOPED_TRACE(last);
    fs::remove_all(item_dir_ / "expanded");
    exec("DELETE FROM archive_expansions; DELETE FROM artifact_copies;");
    write_zip(item_dir_ / "a.zip", {{"big1", "x", std::nullopt, false, true},
                                    {"big2", "y", std::nullopt, false, true},
                                    {"last", last, std::nullopt, false, true}});
    std::string bytes = read_bytes(item_dir_ / "a.zip");
    std::size_t at = 0;
    for (int i = 0; i < 2; ++i) {
      at = bytes.find("PK\x01\x02", at, 4);
      ASSERT_NE(at, std::string::npos);
      for (int k = 0; k < 4; ++k) bytes[at + 24 + k] = static_cast<char>(k == 0 ? 0xFE : 0xFF);
      at += 4;
    }
    write_bytes(item_dir_ / "a.zip", bytes);
    const auto copy = record_copy("a.zip");
    const ExpansionReport report = expand(copy);
    EXPECT_EQ(report.error_code, last.size() == 4 ? "telvo.library.zip_invalid"
                                                  : "telvo.library.zip_limit_exceeded");
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(ZipIntakeTest, RefusesBadCopiesAndChangedArchives) {
  auto copy = archive({{"a.txt", "1"}});
  // A copy id the expansion would not use as a folder name.
  exec("UPDATE artifact_copies SET copy_id='cpy.bad' WHERE copy_id='" + copy.copy_id + "'");
  copy.copy_id = "cpy.bad";
  EXPECT_EQ(expand(copy).error_code, "telvo.library.zip_unsafe_path");
  EXPECT_FALSE(fs::exists(item_dir_ / "expanded"));

  exec("DELETE FROM artifact_copies;");
  copy = archive({{"a.txt", "1"}});
  std::string bytes = read_bytes(item_dir_ / "a.zip");
  write_bytes(item_dir_ / "a.zip", bytes + " ");
  EXPECT_EQ(expand(copy).error_code, "telvo.library.expansion_content_changed");

  // A relative path as long as the stored path below the root: the entry folder is the root.
  write_bytes(item_dir_ / "a.zip", bytes);
  exec("UPDATE artifact_copies SET relative_path='" + item_id_ + "/a.zip'");
  copy.relative_path = item_id_ + "/a.zip";
  EXPECT_EQ(expand(copy).error_code, "telvo.library.zip_unsafe_path");
}

// Patches a 32-bit little-endian field of the first header with the given signature.
void patch32(std::string& bytes, const char* signature, std::size_t offset, std::uint32_t value) {
  const std::size_t at = bytes.find(signature, 0, 4);
  ASSERT_NE(at, std::string::npos);
  for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST_F(ZipIntakeTest, ContentErrorsKeepThePreviousExpansion) {
  struct Case {
    const char* name;
    bool deflate64;
    void (*damage)(std::string&);
    const char* code;
  };
  const std::vector<Case> cases = {
      {"declared size too small", false,
       [](std::string& b) { patch32(b, "PK\x01\x02", 24, 3); }, "zip_invalid"},
      {"wrong checksum", false,
       [](std::string& b) { patch32(b, "PK\x01\x02", 16, 0x12345678); }, "zip_invalid"},
      {"deflate64 wrong checksum", true,
       [](std::string& b) {
         // The last central header is readme.txt's.
         const std::size_t at = b.rfind("PK\x01\x02", std::string::npos, 4);
         b[at + 16] = static_cast<char>(b[at + 16] ^ 0x01);
       },
       "zip_invalid"},
      {"deflate64 flipped byte", true,
       [](std::string& b) {
         const std::size_t at = b.find("data/pattern.bin");
         b[at + 16 + 20000] = static_cast<char>(b[at + 16 + 20000] ^ 0x40);
       },
       "zip_invalid"},
      {"unknown method", false,
       [](std::string& b) {
         const std::size_t local = b.find("PK\x03\x04", 0, 4);
         const std::size_t central = b.find("PK\x01\x02", 0, 4);
         b[local + 8] = 97;
         b[central + 10] = 97;
       },
       "zip_unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(item_dir_ / "expanded");
    exec("DELETE FROM archive_members; DELETE FROM archive_expansions; DELETE FROM artifact_copies;");
    if (c.deflate64) {
      fs::copy_file(fs::path(TELVO_FIXTURES_DIR) / "zip" / "deflate64.zip", item_dir_ / "a.zip",
                    fs::copy_options::overwrite_existing);
    } else {
      write_zip(item_dir_ / "a.zip", {{"data.txt", std::string(300, 'q'), std::nullopt, false, true}});
    }
    std::string bytes = read_bytes(item_dir_ / "a.zip");
    auto copy = record_copy("a.zip");
    ASSERT_EQ(expand(copy).state, ExpansionState::expanded);

    c.damage(bytes);
    write_bytes(item_dir_ / "a.zip", bytes);
    exec("UPDATE artifact_copies SET artifact_sha256='" + content_hash(bytes) + "' WHERE copy_id='" +
         copy.copy_id + "'; INSERT OR IGNORE INTO local_artifacts (artifact_sha256, size_bytes, "
         "inspection_state, first_seen_at) VALUES ('" + content_hash(bytes) + "', 1, 'untrusted', 't')");
    copy.artifact_sha256 = content_hash(bytes);
    const ExpansionReport report = expand(copy);
    EXPECT_EQ(report.error_code, std::string("telvo.library.") + c.code);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_FALSE(fs::is_empty(target(copy)));  // the previous expansion stays
  }
}

TEST_F(ZipIntakeTest, ExistingExpansionsAreCheckedBeforeRebuilding) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& target);
    std::optional<std::string> code;
    telvo::testing::Plant plants = telvo::testing::Plant::nothing;
  };
  const std::vector<Case> cases = {
      {"intact", [](const fs::path&) {}, std::nullopt},
      {"member deleted", [](const fs::path& t) { fs::remove(t / "a.txt"); }, std::nullopt},
      {"extra file", [](const fs::path& t) { write_bytes(t / "extra.txt", "x"); },
       "telvo.library.expansion_content_changed"},
      {"edited file", [](const fs::path& t) { write_bytes(t / "sub" / "b.txt", "changed"); },
       "telvo.library.expansion_content_changed"},
      {"link inside", [](const fs::path& t) { fs::create_directory_symlink("/", t / "sub" / "root"); },
       "telvo.library.expansion_content_changed", telvo::testing::Plant::link},
  };
  telvo::testing::CasesNotRun not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!not_run.can_run(c.name, c.plants)) continue;
    fs::remove_all(item_dir_ / "expanded");
    exec("DELETE FROM archive_members; DELETE FROM archive_expansions; DELETE FROM artifact_copies;");
    const auto copy = archive({{"a.txt", "a"}, {"sub/b.txt", "b"}});
    ASSERT_EQ(expand(copy).state, ExpansionState::expanded);
    const auto first = members(copy);
    c.change(target(copy));
    const ExpansionReport report = expand(copy);
    EXPECT_EQ(report.error_code, c.code);
    if (!c.code) {
      EXPECT_EQ(read_bytes(target(copy) / "a.txt"), "a");
      EXPECT_EQ(members(copy), first);  // member copies are reused
    } else {
      EXPECT_EQ(state(copy), "failed " + *c.code);
    }
    EXPECT_TRUE(leftovers().empty());
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(ZipIntakeTest, CancellationDuringWritingLeavesNothing) {
  const auto copy = archive({{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
  std::atomic<int> polls{0};
  // Polls: archive digest (2 reads), 3 planning entries, then the writing pass.
  const ExpansionReport report = expand(copy, [&] { return ++polls > 8; });
  EXPECT_EQ(report, (ExpansionReport{copy.copy_id, ExpansionState::cancelled, 0, 0,
                                     std::string("telvo.library.cancelled")}));
  EXPECT_EQ(state(copy), "cancelled telvo.library.cancelled");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_FALSE(fs::exists(target(copy)));
}

TEST_F(ZipIntakeTest, RecordFailureRestoresThePreviousExpansion) {
  const auto copy = archive({{"a.txt", "old"}});
  ASSERT_EQ(expand(copy).state, ExpansionState::expanded);
  write_zip(item_dir_ / "b.zip", {{"a.txt", "new"}});
  // The same copy pointed at new content whose expansion cannot be recorded.
  fs::rename(item_dir_ / "b.zip", item_dir_ / "a.zip");
  const std::string sha = content_hash(read_bytes(item_dir_ / "a.zip"));
  exec("INSERT INTO local_artifacts (artifact_sha256, size_bytes, inspection_state, first_seen_at) "
       "VALUES ('" + sha + "', 1, 'untrusted', 't'); UPDATE artifact_copies SET artifact_sha256='" +
       sha + "' WHERE copy_id='" + copy.copy_id + "';"
       "CREATE TRIGGER refuse_members BEFORE UPDATE ON archive_members BEGIN "
       "SELECT RAISE(ABORT, 'refused'); END;");
  auto changed = copy;
  changed.artifact_sha256 = sha;
  const ExpansionReport report = expand(changed);
  EXPECT_EQ(report.error_code, "telvo.library.expansion_store_failed");
  EXPECT_EQ(read_bytes(target(copy) / "a.txt"), "old");
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(state(copy), "failed telvo.library.expansion_store_failed");
}

TEST_F(ZipIntakeTest, UnrecordableFailureIsUnconfirmed) {
  auto copy = archive({{"../a", "x"}});
  exec("DELETE FROM artifact_copies");
  EXPECT_EQ(expand(copy).error_code, "telvo.library.expansion_state_unconfirmed");
}

}  // namespace
}  // namespace telvo::acquisition::test
