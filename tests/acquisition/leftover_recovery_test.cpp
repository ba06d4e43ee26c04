// Start-up recovery of the leftovers of a killed delivery, expansion or import: real deliveries
// and expansions on real stores, then the files (and the record of the item folder) that a kill at
// each point leaves, then the recovery; an import in a second process killed inside a copy; and the
// records themselves: the first start on a warehouse without them, and records that name a folder
// with nothing left, a folder that is gone, or no folder.
#include "acquisition/warehouse/leftover_recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "acquisition/library_downloads/library_delivery.hpp"
#include "acquisition/warehouse/replacement_records.hpp"
#include "acquisition/warehouse/zip_intake.hpp"
#include "core/fs.hpp"
#include "library_download_test_support.hpp"
#include "support/built_programs.hpp"
#include "support/killed_child.hpp"
#include "support/not_utf8_path.hpp"
#include "support/system_limits.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The record a writer leaves for `folder` (a folder directly below `root`) when it is killed.
void leave_record(const fs::path& root, const fs::path& folder) {
  auto record = ReplacementRecord::begin(root, folder.filename().string());
  ASSERT_TRUE(record.has_value()) << record.error().to_string();
}

// The item folders that the records of the warehouse at `root` name, one entry per record.
std::multiset<std::string> recorded_folders(const fs::path& root) {
  std::multiset<std::string> folders;
  for (const auto& [name, records] : read_replacement_records(root).folders) {
    for (std::size_t i = 0; i < records.size(); ++i) folders.insert(name);
  }
  return folders;
}

class DeliveryLeftoversTest : public LibraryDownloadFixture {
 protected:
  void SetUp() override {
    LibraryDownloadFixture::SetUp();
    capture("booth:1", {42});
    const fs::path staged = dir_.path() / "downloads-staging" / "dl-1.part";
    write_file(staged, "recorded");
    download_event("dl-1", 42, bdl_store::DownloadEventKind::Started, "2026-01-01T00:00:00.000Z");
    download_event("dl-1", 42, bdl_store::DownloadEventKind::Completed, "2026-01-01T00:00:01.000Z", false,
                   staged.string(), 8, "Pack.bin");
    DeliveryContext context;
    context.store = library_.get();
    context.clock = clock_.get();
    context.library_root = root_;
    context.staging_root = dir_.path() / "downloads-staging";
    context.batch_id = "library-download-b";
    context.product_id = "booth:1";
    context.cancelled = [] { return false; };
    context.record_progress = [](json::Value) {};
    DownloadFile file = LibraryDownloadFixture::file(42, FilePhase::downloaded);
    file.download_id = "dl-1";
    auto delivered = deliver_library_file(context, file);
    ASSERT_TRUE(delivered.has_value()) << delivered.error();
    target_ = delivered->copy.stored_path;
    // The delivery ended clean: its record is gone, and a start finds nothing to do.
    EXPECT_EQ(recorded_folders(root_), std::multiset<std::string>{});
    EXPECT_EQ(recover_interrupted_replacements(*library_, root_), LeftoverRecoveryReport{});
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path target_;
};

TEST_F(DeliveryLeftoversTest, BackupsGoOnlyWhenTheTargetHoldsTheRecordedContent) {
  const fs::path folder = target_.parent_path();
  const fs::path backup = folder / ".telvo-old-library-download-b-42";
  const fs::path staged = folder / ".telvo-new-library-download-b-42";
  struct Case {
    const char* name;
    const char* target;  // nullptr: the target is missing
    const char* backup;
    LeftoverRecoveryReport report;
    const char* target_after;
    bool backup_stays;
  };
  const std::vector<Case> cases = {
      {"killed before the swap", "recorded", "recorded", {2, 0, 0}, "recorded", false},
      {"killed after the binding", "recorded", "previous", {2, 0, 0}, "recorded", false},
      {"swapped but never bound", "unbound new", "recorded", {1, 0, 1}, "unbound new", true},
      {"target missing", nullptr, "recorded", {1, 1, 0}, "recorded", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target_);
    if (c.target != nullptr) write_file(target_, c.target);
    leave_record(root_, folder);
    write_file(backup, c.backup);
    write_file(staged, "partial");
    EXPECT_EQ(recover_interrupted_replacements(*library_, root_), c.report);
    EXPECT_EQ(read(target_), c.target_after);
    EXPECT_EQ(fs::exists(backup), c.backup_stays);
    EXPECT_FALSE(fs::exists(staged));
    // A backup kept for an inspection keeps the folder's records for the next start.
    EXPECT_EQ(recorded_folders(root_).empty(), !c.backup_stays);
    fs::remove(backup);
  }
}

TEST_F(DeliveryLeftoversTest, ABackupOfAnUnknownDownloadableStays) {
  const fs::path backup = target_.parent_path() / ".telvo-old-library-download-b-77";
  leave_record(root_, target_.parent_path());
  write_file(backup, "only copy");
  // Looked at again at every start while it stays.
  for (int start = 0; start < 2; ++start) {
    EXPECT_EQ(recover_interrupted_replacements(*library_, root_), (LeftoverRecoveryReport{0, 0, 1}));
    EXPECT_EQ(read(backup), "only copy");
  }
}

class ExpansionLeftoversTest : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    write_zip(item_dir_ / "a.zip", {{"docs/a.txt", "recorded"}});
    copy_ = record_copy("a.zip");
    ASSERT_EQ(expand_archive_copy(*store_, root_, copy_, kNow, {}, {}).state, ExpansionState::expanded);
    expanded_ = item_dir_ / "expanded";
    target_ = expanded_ / copy_.copy_id;
    EXPECT_EQ(recorded_folders(root_), std::multiset<std::string>{});
    EXPECT_EQ(recover_interrupted_replacements(*store_, root_), LeftoverRecoveryReport{});
    leave_record(root_, item_dir_);  // of the expansion whose kill each test plants
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(expanded_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  bdl_store::ArtifactCopy copy_;
  fs::path expanded_;
  fs::path target_;
};

TEST_F(ExpansionLeftoversTest, AReplaceCutBetweenItsRenamesGetsItsOldExpansionBack) {
  fs::rename(target_, expanded_ / ".telvo-expand-old-7");
  write_file(expanded_ / ".telvo-expand-7" / "docs" / "a.txt", "new, never recorded");
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{1, 1, 0}));
  EXPECT_EQ(names(), std::vector<std::string>{copy_.copy_id});
  EXPECT_EQ(read_bytes(target_ / "docs" / "a.txt"), "recorded");
}

TEST_F(ExpansionLeftoversTest, LeftoversBesideAPresentTargetAreRemoved) {
  write_file(expanded_ / ".telvo-expand-old-8" / "docs" / "a.txt", "replaced");
  write_file(expanded_ / ".telvo-expand-9" / "docs" / "a.txt", "half built");
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{2, 0, 0}));
  EXPECT_EQ(names(), std::vector<std::string>{copy_.copy_id});
  EXPECT_EQ(read_bytes(target_ / "docs" / "a.txt"), "recorded");
}

TEST_F(ExpansionLeftoversTest, AnOldExpansionThatMatchesNoMissingTargetStays) {
  fs::rename(target_, expanded_ / ".telvo-expand-old-7");
  write_file(expanded_ / ".telvo-expand-old-7" / "unknown.txt", "not a recorded member");
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{0, 0, 1}));
  EXPECT_EQ(names(), std::vector<std::string>{".telvo-expand-old-7"});
  EXPECT_EQ(recorded_folders(root_), std::multiset<std::string>{item_id_});
}

// Every file and link below `root` ("/"-separated paths) but the replacement records; folders are
// left out.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == replacement_records_folder(root)) {
      it.disable_recursion_pending();
    } else if (!it->is_directory() || it->is_symlink()) {
      files.insert(it->path().lexically_relative(root).generic_string());
    }
  }
  return files;
}

bool is_import_temporary(const std::string& relative) {
  return fs::path(relative).filename().string().starts_with(".telvo-import-");
}

// A warehouse that has had its first start since records are kept.
class ImportLeftoversTest : public ArchiveStoreFixture {
 protected:
  void SetUp() override {
    ArchiveStoreFixture::SetUp();
    EXPECT_EQ(recover_interrupted_replacements(*store_, root_), LeftoverRecoveryReport{});
  }
};

// Only the import's own names go, at any depth but inside the folders an import never writes; a
// file recorded under such a name, look-alike names, folders and links stay.
TEST_F(ImportLeftoversTest, OnlyUnrecordedTemporariesOfTheImportGo) {
  const std::vector<std::string> removed = {".telvo-import-1a2b", "deep/er/.telvo-import-0",
                                            "sub/expanded/.telvo-import-8"};
  const std::vector<std::string> staying = {
      ".telvo-import-1A",            // not lower-case hexadecimal
      ".telvo-import-12.txt",        // more than the number
      ".telvo-import-012",           // a leading zero the name never has
      "expanded/x/.telvo-import-7",  // an archive member in an expansion
      "vpm/.telvo-import-9",         // the generated packages' folder
      ".telvo-import-5/inner.txt",   // a folder of that name
  };
  leave_record(root_, item_dir_);
  for (const auto& list : {removed, staying}) {
    for (const std::string& relative : list) {
      fs::create_directories((item_dir_ / relative).parent_path());
      write_bytes(item_dir_ / relative, "bytes of " + relative);
    }
  }
  write_bytes(item_dir_ / ".telvo-import-ff", "imported under this name");
  record_copy(".telvo-import-ff");
  std::set<std::string> expected(staying.begin(), staying.end());
  expected.insert(".telvo-import-ff");
  // A link of that name is no file of the import's, nor is what it points at.
  const fs::path outside = dir_ / "outside.txt";
  write_bytes(outside, "someone else's");
  telvo::testing::CasesNotRun not_run;
  if (not_run.can_run("a link named as a temporary", telvo::testing::Plant::link)) {
    fs::create_symlink(outside, item_dir_ / ".telvo-import-abc");
    expected.insert(".telvo-import-abc");
  }
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{3, 0, 1}));
  EXPECT_EQ(files_below(item_dir_), expected);
  EXPECT_EQ(read_bytes(item_dir_ / ".telvo-import-ff"), "imported under this name");
  EXPECT_EQ(read_bytes(outside), "someone else's");
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

// An import in another process, killed while one copy waits for its batch and another has just
// begun: the next start removes both temporary files, and what the import had recorded (the ZIP
// file, flushed at once, and its expansion) and every other item stay as they were.
TEST_F(ImportLeftoversTest, AKilledImportLeavesNoTemporaryFilesAfterTheNextStart) {
  const fs::path source = dir_ / "Pack";
  fs::create_directories(source / "sub");
  write_zip(source / "a.zip", {{"docs/a.txt", "zipped"}});
  write_bytes(source / "b.txt", "waits for its batch");
  write_bytes(source / "sub" / "c.txt", "copy begun");
  write_bytes(item_dir_ / "other.txt", "another item's");

  auto child = telvo::testing::run_then_kill(
      telvo::testing::built_program("import_kill_child"),
      {core::path_utf8_lossy(dir_ / "bdl" / "bdl.db"), core::path_utf8_lossy(source), core::path_utf8_lossy(root_)},
      1);
  ASSERT_TRUE(child.killed) << "the child ended on its own: " << child.end;
  ASSERT_EQ(child.lines, std::vector<std::string>{"copying"});

  const std::set<std::string> before = files_below(root_);
  std::set<std::string> kept;
  std::vector<std::string> folders;  // of the temporary files
  for (const std::string& file : before) {
    if (is_import_temporary(file)) {
      folders.push_back(fs::path(file).parent_path().generic_string());
    } else {
      kept.insert(file);
    }
  }
  // One beside the waiting b.txt at the top of the new item, one in its "sub" folder.
  ASSERT_EQ(folders.size(), 2u) << ::testing::PrintToString(before);
  std::sort(folders.begin(), folders.end());
  const std::string item = folders[0];
  EXPECT_EQ(folders[1], item + "/sub");
  EXPECT_NE(item, item_id_);

  // Found through the record that the import wrote before its first copy, which then goes.
  EXPECT_EQ(recorded_folders(root_), std::multiset<std::string>{item});
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{2, 0, 0}));
  EXPECT_EQ(recorded_folders(root_), std::multiset<std::string>{});
  EXPECT_EQ(files_below(root_), kept);
  EXPECT_EQ(read_bytes(root_ / item / "a.zip"), read_bytes(source / "a.zip"));
  auto copies = bdl_store::list_warehouse_item_copies(*store_, item);
  ASSERT_TRUE(copies.has_value());
  // The ZIP file and its expanded member; nothing of the two files cut off.
  std::set<std::string> recorded;
  std::string archive_copy;
  for (const bdl_store::ArtifactCopy& copy : *copies) {
    recorded.insert(copy.relative_path);
    if (copy.relative_path == "a.zip") archive_copy = copy.copy_id;
  }
  EXPECT_EQ(recorded, (std::set<std::string>{"a.zip", "expanded/" + archive_copy + "/docs/a.txt"}));
  EXPECT_EQ(read_bytes(root_ / item / "expanded" / archive_copy / "docs" / "a.txt"), "zipped");
  EXPECT_EQ(read_bytes(item_dir_ / "other.txt"), "another item's");
}

// The same import killed before it recorded any file: the next start leaves no entry of it, nor its
// folder; the entry the import did not make stays.
TEST_F(ImportLeftoversTest, AnImportKilledBeforeItsFirstFileLeavesNoEntry) {
  const fs::path source = dir_ / "Plain";
  fs::create_directories(source / "sub");
  write_bytes(source / "b.txt", "waits for its batch");
  write_bytes(source / "sub" / "c.txt", "copy begun");
  auto child = telvo::testing::run_then_kill(
      telvo::testing::built_program("import_kill_child"),
      {core::path_utf8_lossy(dir_ / "bdl" / "bdl.db"), core::path_utf8_lossy(source), core::path_utf8_lossy(root_)},
      1);
  ASSERT_TRUE(child.killed) << "the child ended on its own: " << child.end;
  const std::multiset<std::string> recorded = recorded_folders(root_);
  ASSERT_EQ(recorded.size(), 1u);
  const std::string item = *recorded.begin();
  ASSERT_EQ(query("SELECT COUNT(*) FROM warehouse_items WHERE folder_name = '" + item + "'"), "1");

  // The two temporary files, then the entry and its folder (with the copy not yet recorded).
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{3, 0, 0}));
  EXPECT_EQ(query("SELECT COUNT(*) FROM warehouse_items WHERE folder_name = '" + item + "'"), "0");
  EXPECT_FALSE(fs::exists(root_ / item));
  EXPECT_EQ(query("SELECT COUNT(*) FROM warehouse_items"), "1");
  EXPECT_TRUE(fs::exists(item_dir_));
  EXPECT_EQ(recorded_folders(root_), std::multiset<std::string>{});
  EXPECT_EQ(read_bytes(source / "b.txt"), "waits for its batch");
}

// An entry a record names goes only when it is an import's with nothing recorded of it: one with a
// file recorded, with metadata, marked removed, a delivered one, and one no record names stay.
TEST_F(ImportLeftoversTest, OnlyAnImportsEntryWithNothingRecordedGoes) {
  struct Case {
    const char* name;
    const char* kind;
    bool record;
    std::function<void(const std::string& id, const fs::path& folder)> refer;
    bool goes;
  };
  const auto no_reference = [](const std::string&, const fs::path&) {};
  const Case cases[] = {
      {"nothing recorded", "imported_material", true, no_reference, true},
      {"a recorded file", "imported_material", true,
       [&](const std::string& id, const fs::path& folder) {
         write_file(folder / "kept.txt", "recorded");
         const std::string sha = content_hash("recorded");
         ASSERT_TRUE(bdl_store::ensure_local_artifact(*store_, {sha, 8, "kept.txt", std::nullopt, kNow}).has_value());
         ASSERT_TRUE(bdl_store::insert_artifact_copy(*store_, id, sha, "kept.txt", core::path_utf8_lossy(folder / "kept.txt"),
                                                     bdl_store::CopyRole::Original, kNow)
                         .has_value());
       },
       false},
      {"metadata", "imported_material", true,
       [&](const std::string& id, const fs::path&) {
         exec("INSERT INTO library_entry_metadata (warehouse_item_id, revision, updated_at) VALUES ('" + id + "', 1, '" +
              kNow + "')");
       },
       false},
      {"removed", "imported_material", true,
       [&](const std::string& id, const fs::path&) {
         exec("INSERT INTO removed_local_entries (warehouse_item_id, removed_at) VALUES ('" + id + "', '" + kNow + "')");
       },
       false},
      {"delivered", "downloaded_material", true, no_reference, false},
      {"no record", "imported_material", false, no_reference, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = bdl_store::insert_warehouse_item(*store_, "Entry", c.kind, kNow);
    ASSERT_TRUE(item.has_value());
    const fs::path folder = root_ / item->folder_name;
    write_file(folder / "sub" / "unrecorded.txt", "a copy not yet recorded");
    c.refer(item->warehouse_item_id, folder);
    if (c.record) leave_record(root_, folder);
    recover_interrupted_replacements(*store_, root_);
    const std::string rows =
        query("SELECT COUNT(*) FROM warehouse_items WHERE warehouse_item_id = '" + item->warehouse_item_id + "'");
    EXPECT_EQ(rows, c.goes ? "0" : "1");
    EXPECT_EQ(fs::exists(folder), !c.goes);
    EXPECT_EQ(recorded_folders(root_), std::multiset<std::string>{});
  }
  EXPECT_TRUE(fs::exists(item_dir_));
}


// A folder below an item whose name is no text (a byte that is not UTF-8 on Linux, an unpaired
// surrogate on Windows, both shown as U+FFFD, which names another folder): the recovery goes into
// it by its own name and sweeps the killed import's temporary file there.
TEST_F(ImportLeftoversTest, AFolderWhoseNameIsNoTextIsSweptByItsOwnName) {
  TELVO_SKIP_WITHOUT_NAMES_NOT_UTF8();
  const fs::path folder = item_dir_ / telvo::testing::path_not_utf8("sub");
  ASSERT_TRUE(core::ensure_directories(folder).has_value());
  write_bytes(item_dir_ / "kept.txt", "recorded");
  record_copy("kept.txt");
  ASSERT_TRUE(core::write_file_atomic(folder / ".telvo-import-2a", "cut off").has_value());
  ASSERT_TRUE(core::write_file_atomic(folder / "kept.txt", "not the import's").has_value());
  leave_record(root_, item_dir_);
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{1, 0, 0}));
  EXPECT_FALSE(core::path_exists(folder / ".telvo-import-2a"));
  EXPECT_EQ(core::read_file(folder / "kept.txt", 64).value_or(""), "not the import's");
  EXPECT_EQ(recorded_folders(root_), std::multiset<std::string>{});
}

// Records that name a folder with nothing left in it (a writer killed right after its record), a
// folder that is gone, one folder twice, or no folder at all (a record cut off while it was
// written, before its replacement began: every item folder is looked at once more). None stays.
// The item holds a recorded file, so it is no entry an import left empty.
TEST_F(ImportLeftoversTest, RecordsGoOnceTheirFolderHoldsNothingToRecover) {
  write_bytes(item_dir_ / "kept.txt", "recorded");
  record_copy("kept.txt");
  struct Case {
    const char* name;
    std::function<void()> plant;
    LeftoverRecoveryReport report;
  };
  const Case cases[] = {
      {"killed right after its record", [&] { leave_record(root_, item_dir_); }, {}},
      {"its item folder gone", [&] { leave_record(root_, root_ / "whi-00000000000000ff"); }, {}},
      {"one folder recorded twice",
       [&] {
         leave_record(root_, item_dir_);
         leave_record(root_, item_dir_);
         write_bytes(item_dir_ / ".telvo-import-3", "cut off");
       },
       {1, 0, 0}},
      {"a record that names no folder",
       [&] {
         write_bytes(replacement_records_folder(root_) / "ffff", "");
         write_bytes(item_dir_ / ".telvo-import-4", "no record of its own");
       },
       {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    EXPECT_EQ(recover_interrupted_replacements(*store_, root_), c.report);
    const ReplacementRecords records = read_replacement_records(root_);
    EXPECT_TRUE(records.walked);
    EXPECT_TRUE(records.folders.empty());
    EXPECT_TRUE(records.unreadable.empty());
    EXPECT_EQ(files_below(root_), std::set<std::string>{item_id_ + "/kept.txt"});
  }
}

// A warehouse written before records were kept: its first start looks into every item folder,
// gives a record to a folder that keeps a leftover and notes the walk. Later starts look only
// where the records point.
using FirstStartTest = ArchiveStoreFixture;

TEST_F(FirstStartTest, AWarehouseWithoutRecordsIsWalkedOnce) {
  const fs::path other = root_ / "whi-0000000000000002";
  const fs::path backup = other / ".telvo-old-library-download-b-77";
  write_bytes(item_dir_ / ".telvo-import-1", "left by an earlier version");
  write_file(backup, "only copy");
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{1, 0, 1}));
  EXPECT_FALSE(fs::exists(item_dir_ / ".telvo-import-1"));
  EXPECT_TRUE(read_replacement_records(root_).walked);
  EXPECT_EQ(recorded_folders(root_), std::multiset<std::string>{other.filename().string()});

  // Only the recorded folder is looked into again: a name that no record covers stays unseen.
  write_bytes(item_dir_ / ".telvo-import-2", "no record");
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), (LeftoverRecoveryReport{0, 0, 1}));
  EXPECT_EQ(read_bytes(backup), "only copy");
  EXPECT_TRUE(fs::exists(item_dir_ / ".telvo-import-2"));

  // Once the inspection has settled the backup, the record goes.
  fs::remove(backup);
  EXPECT_EQ(recover_interrupted_replacements(*store_, root_), LeftoverRecoveryReport{});
  EXPECT_EQ(recorded_folders(root_), std::multiset<std::string>{});
}

}  // namespace
}  // namespace telvo::acquisition::test
