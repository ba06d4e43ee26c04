// The copy into the warehouse: folder and single-file sources, filters and skips, batched
// recording, expansion of stored ZIP files, overlap checks and the error mapping.
#include "acquisition/warehouse/warehouse_import.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bdl_store/imported_copies.hpp"
#include "core/time.hpp"
#include "core/utf16.hpp"
#include "support/not_utf8_path.hpp"
#include "support/path_spellings.hpp"
#include "support/power_loss.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

class ImportFixedClock final : public core::Clock {
 public:
  std::string now_timestamp() const override { return "2026-03-02T00:00:00.000Z"; }
};

class WarehouseImportTest : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    source_ = dir_ / "Source Pack";
    fs::create_directories(source_);
    context_.warehouse_root = root_;
    context_.store = store_.get();
    context_.clock = &clock_;
  }

  ImportResult import(bool library_mode, bool paths_mode = false, const fs::path& source = {}) {
    return intake_import_source(context_, source.empty() ? source_ : source, library_mode,
                                paths_mode, {}, [this](std::uint64_t files, std::uint64_t bytes) {
                                  progress_.push_back({files, bytes});
                                });
  }

  std::vector<std::string> imported_paths(const WarehouseImportReport& report) {
    std::vector<std::string> paths;
    for (const auto& a : report.imported) paths.push_back(a.relative_path);
    return paths;
  }

  ImportFixedClock clock_;
  ImportContext context_;
  fs::path source_;
  std::vector<ProgressPoint> progress_;
};

TEST_F(WarehouseImportTest, LibraryImportCopiesRecordsAndExpands) {
  write_bytes(source_ / "b.txt", "b");
  write_bytes(source_ / "B2.txt", "B2");
  write_bytes(source_ / "a.txt", "a");
  fs::create_directories(source_ / "sub");
  write_zip(source_ / "sub" / "Pack.ZIP", {{"inner.unitypackage", "pkg"}});
  fs::create_directories(source_ / "expanded");
  write_bytes(source_ / "expanded" / "x.txt", "reserved");
  // What is no regular file is skipped; these first in the skipped list, sorted.
  telvo::testing::CasesNotRun not_run;
  std::vector<std::string> not_regular;
  if (not_run.can_run("a link in the source", telvo::testing::Plant::link)) {
    fs::create_symlink("/etc/hostname", source_ / "link");
    not_regular.push_back("link: links/reparse points are not copied");
  }
  if (not_run.can_run("a FIFO in the source", telvo::testing::Plant::fifo)) {
    telvo::testing::make_special_file(source_ / "pipe", telvo::testing::SpecialFile::Fifo);
    not_regular.push_back("pipe: not a regular file");
  }

  const auto result = import(true);
  ASSERT_TRUE(result.has_value()) << format_import_error(result.error());
  const WarehouseImportReport& report = *result;
  EXPECT_EQ(imported_paths(report),
            (std::vector<std::string>{"B2.txt", "a.txt", "b.txt", "sub/Pack.ZIP"}));
  EXPECT_EQ(report.imported[1].artifact_sha256, content_hash("a"));
  ASSERT_EQ(report.skipped.size(), not_regular.size() + 1);
  std::vector<std::string> reasons;
  for (const auto& s : report.skipped) reasons.push_back(s.relative_path + ": " + s.reason);
  std::sort(reasons.begin(), reasons.end() - 1);  // scan order is the file system's
  std::vector<std::string> expected = not_regular;
  expected.push_back("expanded/x.txt: path is reserved for expanded and generated content");
  EXPECT_EQ(reasons, expected);
  for (std::size_t i = 0; i < not_regular.size(); ++i) EXPECT_EQ(report.skipped[i].size_bytes, std::nullopt);
  ASSERT_TRUE(report.expansions.has_value());
  EXPECT_EQ(report.expansions->at(0).state, ExpansionState::expanded);
  EXPECT_EQ(report.entry.display_name, "Source Pack");
  EXPECT_EQ(report.entry.artifacts.size(), 5u);  // four originals and one member

  const fs::path item = root_ / report.entry.folder_name;
  EXPECT_EQ(read_bytes(item / "B2.txt"), "B2");
  for (const auto& e : fs::recursive_directory_iterator(item)) {
    EXPECT_EQ(e.path().filename().string().rfind(".telvo-import-", 0), std::string::npos);
  }
  EXPECT_EQ(query("SELECT inspection_state FROM local_artifacts WHERE artifact_sha256='" +
                  content_hash("a") + "'"),
            "inspected");
  // A new artifact is inspected when it is recorded, with no reason.
  EXPECT_EQ(query("SELECT CASE WHEN inspected_at = first_seen_at AND rejection_reason IS NULL THEN 'at sighting' "
                  "ELSE 'other' END FROM local_artifacts WHERE artifact_sha256='" +
                  content_hash("a") + "'"),
            "at sighting");
  ASSERT_EQ(progress_.size(), 5u);  // four files plus the expansion's own
  EXPECT_EQ(progress_.back().files, 4u);
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

// A power loss at the import's answer: every file it recorded is on the disk, whole, under its
// name in every folder of the item.
TEST_F(WarehouseImportTest, ImportedFilesHoldAfterAPowerLossAtTheAnswer) {
  fs::create_directories(source_ / "one" / "deeper");
  fs::create_directories(source_ / "two");
  write_bytes(source_ / "one" / "deeper" / "a.bin", std::string(70000, 'a'));
  write_bytes(source_ / "two" / "b.bin", "b");
  write_bytes(source_ / "c.bin", "c");
  fs::create_directories(root_);
  telvo::testing::PowerLossRecorder recorder(root_);
  auto report = import(true);
  ASSERT_TRUE(report.has_value()) << format_import_error(report.error());
  recorder.apply_worst_power_loss();
  ASSERT_EQ(report->imported.size(), 3u);
  for (const ImportedArtifact& file : report->imported) {
    const fs::path stored = root_ / report->entry.folder_name / core::path_from_utf8(file.relative_path);
    EXPECT_EQ(content_hash(read_bytes(stored)), file.artifact_sha256) << file.relative_path << "\n" << recorder.log();
  }
}

TEST_F(WarehouseImportTest, WarehouseImportFiltersByExtensionAndDoesNotExpand) {
  write_bytes(source_ / "readme.txt", "r");
  write_bytes(source_ / "LICENSE", "l");
  write_zip(source_ / "Pack.ZIP", {{"inner.txt", "x"}});
  const auto result = import(false);
  ASSERT_TRUE(result.has_value()) << format_import_error(result.error());
  EXPECT_EQ(imported_paths(*result), (std::vector<std::string>{"Pack.ZIP"}));
  EXPECT_FALSE(result->expansions.has_value());
  ASSERT_EQ(result->skipped.size(), 2u);
  EXPECT_EQ(result->skipped[0].reason, "file name carries no extension to allow-list");
  EXPECT_EQ(result->skipped[0].size_bytes, 1u);
  EXPECT_EQ(result->skipped[1].reason, "extension \".txt\" is not in the allowed list");
}

// A direct import copies several files at once, in windows of files checked in order. Over many
// files with filtered ones between: each is recorded in path order with its own bytes and digest,
// the skipped ones in order too; a stop part way through a window keeps the files before it and
// leaves no temporary file behind.
TEST_F(WarehouseImportTest, ManyFilesCopiedAtOnceKeepTheirOrderAndBytes) {
  std::vector<ImportSourceFile> files;
  std::vector<std::string> kept;
  std::vector<std::string> filtered;
  for (int i = 0; i < 100; ++i) {
    const std::string name =
        "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + (i % 7 == 3 ? ".txt" : ".unitypackage");
    write_bytes(source_ / name, std::string(static_cast<std::size_t>(i) * 997 + 1, static_cast<char>('a' + i % 26)));
    files.push_back({name, source_ / name});
    (i % 7 == 3 ? filtered : kept).push_back(name);
  }
  const auto no_temporaries = [&] {
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      EXPECT_EQ(e.path().filename().string().rfind(".telvo-import-", 0), std::string::npos) << e.path();
    }
  };

  const auto result = import(false);
  ASSERT_TRUE(result.has_value()) << format_import_error(result.error());
  EXPECT_EQ(imported_paths(*result), kept);
  std::vector<std::string> skipped;
  for (const auto& s : result->skipped) skipped.push_back(s.relative_path);
  EXPECT_EQ(skipped, filtered);
  const fs::path item = root_ / result->entry.folder_name;
  for (const ImportedArtifact& file : result->imported) {
    const std::string bytes = read_bytes(source_ / file.relative_path);
    EXPECT_EQ(read_bytes(item / file.relative_path), bytes) << file.relative_path;
    EXPECT_EQ(file.artifact_sha256, content_hash(bytes)) << file.relative_path;
  }
  no_temporaries();
  EXPECT_EQ(query("SELECT count(*) FROM artifact_copies"), std::to_string(kept.size()));

  // Cancelled at the 41st file's check, inside the second window: the 40 before it are kept.
  int checks = 0;
  const auto stopped = copy_into_warehouse(context_, "Stopped", files, {}, false, [&] { return ++checks > 40; }, {});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, WarehouseImportErrc::Cancelled);
  const auto kept_before = std::count_if(kept.begin(), kept.end(), [](const std::string& n) { return n < "f40"; });
  EXPECT_EQ(query("SELECT count(*) FROM artifact_copies"), std::to_string(kept.size() + kept_before));
  no_temporaries();
}

TEST_F(WarehouseImportTest, SingleFileSourcesAndOverlaps) {
  write_bytes(source_ / "one.unitypackage", "1");
  auto single = import(true, true, source_ / "one.unitypackage");
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(imported_paths(*single), (std::vector<std::string>{"one.unitypackage"}));
  EXPECT_EQ(single->entry.display_name, "one.unitypackage");

  const std::string items_before = query("SELECT count(*) FROM warehouse_items");
  fs::create_directories(root_ / "inner");
  auto inside = import(true, false, root_ / "inner");
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error().kind, WarehouseImportErrc::OverlapsWarehouse);
  // importPaths also refuses a folder that holds the warehouse root.
  auto holding = import(true, true, dir_.path());
  ASSERT_FALSE(holding.has_value());
  EXPECT_EQ(format_import_error(holding.error()),
            "source folder " + *core::path_utf8(dir_.path()) + " is inside the warehouse root");
  EXPECT_EQ(query("SELECT count(*) FROM warehouse_items"), items_before);

  TELVO_SKIP_WITHOUT_SYMLINKS();
  fs::create_symlink(source_, dir_ / "linked");
  auto link = import(true, true, dir_ / "linked");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(format_import_error(link.error()),
            "warehouse import failed: intake requires an ordinary file or folder");
  EXPECT_EQ(query("SELECT count(*) FROM warehouse_items"), items_before);
}

// Whether a source lies in the warehouse is asked of the forms the file system gives both sides:
// a folder inside the warehouse is refused under every spelling of it and of the warehouse root,
// and so, for importPaths, is every spelling of the folder around the root; no item is made.
TEST_F(WarehouseImportTest, OverlapsAreFoundUnderEverySpelling) {
  const fs::path inner = root_ / "inner-folder";
  fs::create_directories(inner);
  write_bytes(inner / "a.unitypackage", "a");
  fs::create_directories(dir_ / "scratch");
  const std::string items_before = query("SELECT count(*) FROM warehouse_items");
  const auto refused = [&](const fs::path& root, const fs::path& source, bool paths_mode) {
    context_.warehouse_root = root;
    const auto result = import(true, paths_mode, source);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, WarehouseImportErrc::OverlapsWarehouse) << format_import_error(result.error());
  };
  const telvo::testing::PathSpellings sources = telvo::testing::spellings_of(inner, dir_ / "scratch");
  for (const telvo::testing::PathSpelling& spelling : sources.spellings) {
    SCOPED_TRACE("source with " + spelling.label + ": " + spelling.path.string());
    refused(root_, spelling.path, false);
    // importPaths takes no link as a source at all.
    if (spelling.label != "a link to it") refused(root_, spelling.path, true);
  }
  const telvo::testing::PathSpellings roots = telvo::testing::spellings_of(root_, dir_ / "scratch");
  for (const telvo::testing::PathSpelling& spelling : roots.spellings) {
    SCOPED_TRACE("warehouse root with " + spelling.label + ": " + spelling.path.string());
    refused(spelling.path, inner, false);
  }
  const telvo::testing::PathSpellings around = telvo::testing::spellings_of(dir_.path(), dir_ / "scratch");
  for (const telvo::testing::PathSpelling& spelling : around.spellings) {
    if (spelling.label == "a link to it") continue;
    SCOPED_TRACE("source around the root with " + spelling.label + ": " + spelling.path.string());
    refused(root_, spelling.path, true);
  }
  EXPECT_EQ(query("SELECT count(*) FROM warehouse_items"), items_before);
  TELVO_SKIP_SPELLINGS_NOT_MADE(sources);
}

// A source outside the warehouse is read under every spelling of it, its files found by the
// paths the scan gives them.
TEST_F(WarehouseImportTest, ASourceOutsideIsImportedUnderEverySpelling) {
  fs::create_directories(source_ / "sub");
  write_bytes(source_ / "sub" / "a.unitypackage", "a");
  fs::create_directories(dir_ / "scratch");
  const telvo::testing::PathSpellings spelled = telvo::testing::spellings_of(source_, dir_ / "scratch");
  for (const telvo::testing::PathSpelling& spelling : spelled.spellings) {
    SCOPED_TRACE(spelling.label + ": " + spelling.path.string());
    for (const bool paths_mode : {false, true}) {
      if (paths_mode && spelling.label == "a link to it") continue;  // importPaths takes no link
      const auto result = import(true, paths_mode, spelling.path);
      ASSERT_TRUE(result.has_value()) << format_import_error(result.error());
      EXPECT_EQ(imported_paths(*result), std::vector<std::string>{"sub/a.unitypackage"});
    }
  }
  TELVO_SKIP_SPELLINGS_NOT_MADE(spelled);
}

TEST_F(WarehouseImportTest, NamesThatBecomeOneTextCollide) {
  TELVO_SKIP_WITHOUT_NAMES_NOT_UTF8();
  write_bytes(source_ / telvo::testing::path_not_utf8("", ".zip"), "1");
  write_bytes(source_ / telvo::testing::path_not_utf8("", "2.zip"), "2");
  const auto result = import(false);
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->imported.size(), 1u);
  EXPECT_EQ(result->imported[0].relative_path, "\xEF\xBF\xBD");  // the whole name
  ASSERT_EQ(result->skipped.size(), 1u);
  EXPECT_EQ(result->skipped[0].reason, "path collides after text conversion");
}

TEST_F(WarehouseImportTest, SameContentTwiceSharesOneArtifactAndKeepsItsState) {
  write_bytes(source_ / "p.unitypackage", "same");
  ASSERT_TRUE(import(true).has_value());
  exec("UPDATE local_artifacts SET inspection_state='rejected', rejection_reason='no' "
       "WHERE artifact_sha256='" + content_hash("same") + "'");
  ASSERT_TRUE(import(true).has_value());
  EXPECT_EQ(query("SELECT count(*)||' '||inspection_state FROM local_artifacts WHERE "
                  "artifact_sha256='" + content_hash("same") + "'"),
            "1 rejected");
  EXPECT_EQ(query("SELECT count(*) FROM artifact_copies"), "2");
}

TEST_F(WarehouseImportTest, BatchRecordingFallsBackFileByFile) {
  bdl_store::LocalArtifactSighting known{content_hash("x"), 1, std::nullopt, std::nullopt, kNow};
  ASSERT_TRUE(bdl_store::ensure_local_artifact(*store_, known).has_value());
  auto file = [&](const std::string& name, const std::string& bytes, std::int64_t size) {
    return bdl_store::ImportedFileRecord{{content_hash(bytes), size, name, std::nullopt, kNow},
                                         name, (item_dir_ / name).string()};
  };
  // The second file reports another size for a known digest: the batch stops there, and the
  // first file stands.
  const auto outcome = bdl_store::record_imported_copies(
      *store_, item_id_, {file("a", "a", 1), file("x", "x", 5), file("c", "c", 1)}, kNow);
  ASSERT_EQ(outcome.copies.size(), 1u);
  EXPECT_EQ(outcome.copies[0].relative_path, "a");
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(query("SELECT count(*) FROM artifact_copies"), "1");
}

TEST_F(WarehouseImportTest, ErrorMapping) {
  struct Case {
    WarehouseImportError error;
    const char* code;
    core::ErrorCategory category;
    const char* reason;
  };
  const Case cases[] = {
      {{WarehouseImportErrc::Store, "database is locked", 0, 0}, "telvo.warehouse.storeFailed",
       core::ErrorCategory::internal, "database is locked"},
      {{WarehouseImportErrc::Io, "gone", 0, 0}, "telvo.warehouse.importIoFailed",
       core::ErrorCategory::external_failure, "warehouse import failed: gone"},
      {{WarehouseImportErrc::UnnamedSource, "/", 0, 0}, "telvo.warehouse.invalidSource",
       core::ErrorCategory::validation, "source folder / has no name for the entry"},
      {{WarehouseImportErrc::CopySizeMismatch, "a/b.zip", 10, 12}, "telvo.warehouse.copySizeMismatch",
       core::ErrorCategory::external_failure, "copied a/b.zip is 12 bytes, source reported 10"},
      {{WarehouseImportErrc::InvalidEntryName, "x", 0, 0}, "telvo.warehouse.invalidSource",
       core::ErrorCategory::validation, "x cannot be an entry name"},
      {{WarehouseImportErrc::OutsideReviewedRoot, "/p", 0, 0}, "telvo.warehouse.invalidSource",
       core::ErrorCategory::validation, "/p is not a path inside its reviewed root"},
      {{WarehouseImportErrc::Cancelled, "", 0, 0}, "telvo.warehouse.importCancelled",
       core::ErrorCategory::external_failure, "import cancelled"},
  };
  // The folder is spelt the system's way, its name that is no text replaced.
  const char separator = static_cast<char>(fs::path::preferred_separator);
  const std::string folder_text = std::string(1, separator) + "src" + separator + "\xEF\xBF\xBD" + separator + "x";
  for (const Case& c : cases) {
    const core::AppErrorV1 app =
        map_import_error(c.error, "corr-1", fs::path("/src") / telvo::testing::path_not_utf8("") / "x");
    EXPECT_EQ(app.code, c.code);
    EXPECT_EQ(app.category, c.category);
    EXPECT_EQ(app.message_key, "errors.warehouse.importFailed");
    EXPECT_TRUE(app.recoverable);
    EXPECT_FALSE(app.retryable);
    EXPECT_EQ(app.correlation_id, "corr-1");
    ASSERT_TRUE(app.params.has_value());
    EXPECT_EQ(app.params->at("folder").as_text(), folder_text);
    EXPECT_EQ(app.params->at("reason").as_text(), c.reason);
  }
}

}  // namespace
}  // namespace telvo::acquisition::test
