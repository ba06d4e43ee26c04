// Module data backups: the four data-recovery commands on real profile folders with real SQLite
// files, their state rules, and the refusals of bad identities, paths, manifests and copies.
// The lock files themselves are exercised with the OS layer's locks in the kelm_provider tests.
#include "bdl_store/data_backups.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bdl_store/bdl_migrations.hpp"
#include "bdl_store/bdl_store.hpp"
#include "core/fs.hpp"
#include "core/sha256.hpp"
#include "core/sqlite.hpp"
#include "core/utf16.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::bdl_store::recovery {
namespace {

namespace fs = std::filesystem;

class FreeLocks final : public BackupLocks {
 public:
  RecoveryResult<std::unique_ptr<Held>> lock_exclusive(const fs::path&) override {
    return std::unique_ptr<Held>(std::make_unique<Held>());
  }
  RecoveryResult<std::unique_ptr<Held>> lock_existing_file(const fs::path&) override {
    return std::unique_ptr<Held>(std::make_unique<Held>());
  }
};

const std::string kToken(64, 'a');
const std::string kBinding(64, 'b');

void make_database(const fs::path& path, const std::string& marker) {
  ASSERT_TRUE(core::ensure_directories(path.parent_path()).has_value());
  auto db = core::Connection::open(path.string());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS marker(v TEXT);"
                       "DELETE FROM marker;")
                  .has_value());
  auto insert = db->prepare("INSERT INTO marker(v) VALUES (?1)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind_text(1, marker).has_value());
  ASSERT_TRUE(insert->execute().has_value());
}

// The marker of a database, "<missing>" when there is no file.
std::string marker_of(const fs::path& path) {
  if (!fs::exists(path)) return "<missing>";
  auto db = core::Connection::open(path.string(), core::OpenFlags::read_only_file());
  if (!db) return "<error: " + db.error().message + ">";
  auto st = db->prepare("SELECT v FROM marker");
  if (!st) return "<error: " + st.error().message + ">";
  auto step = st->step();
  if (!step || *step != core::Step::Row) return "<no row>";
  return st->read_text(0).value_or("<not text>");
}

void write_text(const fs::path& path, const std::string& text) {
  ASSERT_TRUE(core::ensure_directories(path.parent_path()).has_value());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  auto text = core::read_file(path, 1 << 20);
  return text ? *text : "<unreadable>";
}

class DataBackups : public ::testing::Test {
 protected:
  fs::path profile() const { return dir_.path() / "profile"; }
  fs::path legacy_bdl() const { return profile() / "bdl/bdl.db"; }
  fs::path isolated_bdl() const { return profile() / "modules/kelm/data/bdl/bdl.db"; }
  fs::path tasks() const { return profile() / "modules/kelm/tasks.db"; }
  fs::path token_folder(const std::string& token = kToken) const {
    return profile() / "modules/kelm/update-backups" / token;
  }

  RecoveryResult<std::string> run(RecoveryCommand command, std::optional<std::string> receipt = {},
                                  const std::string& token = kToken) {
    return run_data_recovery_command(
        DataRecoveryRequest{profile(), token, kBinding, command, std::move(receipt)}, locks_);
  }
  std::string snapshot(const std::string& token = kToken) {
    auto state = run(RecoveryCommand::snapshot, {}, token);
    EXPECT_TRUE(state.has_value()) << state.error().message;
    auto receipt = read_backup_receipt(profile(), token, kBinding);
    EXPECT_TRUE(receipt.has_value()) << receipt.error().message;
    return receipt.value_or("");
  }
  std::string stored_state(const std::string& token = kToken) {
    auto record = read_backup_snapshot(token_folder(token), token, kBinding);
    return record ? record->state : record.error().message;
  }

  testing::TempDir dir_;
  FreeLocks locks_;
};

TEST_F(DataBackups, RestorePutsTheSnapshotBackAndLaterCommandsFollowTheStates) {
  make_database(legacy_bdl(), "bdl-before");
  make_database(tasks(), "tasks-before");
  const std::string receipt = snapshot();
  EXPECT_EQ(stored_state(), "prepared");

  auto record = read_backup_snapshot(token_folder(), kToken, kBinding);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->layout, "legacy");
  for (const Database& entry : record->files) {
    auto digest = core::sha256_file(token_folder() / (entry.name + ".db"));
    ASSERT_TRUE(digest.has_value());
    EXPECT_TRUE(entry.present);
    EXPECT_EQ(entry.bytes, digest->bytes);
    EXPECT_EQ(entry.sha256, digest->hex());
  }
  EXPECT_EQ(compute_backup_receipt(*record), receipt);

  make_database(legacy_bdl(), "bdl-after");
  make_database(tasks(), "tasks-after");
  EXPECT_EQ(run(RecoveryCommand::restore, receipt).value_or("failed"), "restored");
  EXPECT_EQ(marker_of(legacy_bdl()), "bdl-before");
  EXPECT_EQ(marker_of(tasks()), "tasks-before");
  EXPECT_FALSE(fs::exists(profile() / "bdl/bdl.update-restore"));

  // A second restore does nothing; the receipt never changes with the state.
  make_database(tasks(), "tasks-later");
  EXPECT_EQ(run(RecoveryCommand::restore, receipt).value_or("failed"), "restored");
  EXPECT_EQ(marker_of(tasks()), "tasks-later");
  EXPECT_EQ(read_backup_receipt(profile(), kToken, kBinding).value_or(""), receipt);

  EXPECT_EQ(run(RecoveryCommand::commit, receipt).error().message, "invalid_data_backup_state");
  EXPECT_EQ(run(RecoveryCommand::migrate, receipt).error().message, "invalid_data_backup_state");
}

TEST_F(DataBackups, CommitIsFinalAndRepeatable) {
  make_database(tasks(), "tasks");
  const std::string receipt = snapshot();
  EXPECT_EQ(run(RecoveryCommand::commit, receipt).value_or("failed"), "committed");
  EXPECT_EQ(run(RecoveryCommand::commit, receipt).value_or("failed"), "committed");
  EXPECT_EQ(run(RecoveryCommand::restore, receipt).error().message, "invalid_data_backup_state");
  EXPECT_EQ(run(RecoveryCommand::migrate, receipt).error().message, "invalid_data_backup_state");
  EXPECT_EQ(stored_state(), "committed");
}

TEST_F(DataBackups, SnapshotWithoutALibraryDatabaseRestoresToNone) {
  make_database(tasks(), "tasks-before");
  const std::string receipt = snapshot();
  auto record = read_backup_snapshot(token_folder(), kToken, kBinding);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->layout, "isolated");
  ASSERT_EQ(record->files.size(), 2u);
  EXPECT_EQ(record->files[0], (Database{"bdl", false, 0, ""}));
  EXPECT_TRUE(record->files[1].present);

  make_database(isolated_bdl(), "new");
  make_database(tasks(), "new");
  for (const char* side : {"-wal", "-shm"}) write_text(isolated_bdl().string() + side, "x");
  EXPECT_EQ(run(RecoveryCommand::restore, receipt).value_or("failed"), "restored");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(isolated_bdl().string() + suffix)) << suffix;
  }
  EXPECT_EQ(marker_of(tasks()), "tasks-before");
}

// A snapshot that would copy nothing (a mistyped profile) is refused with its reason, and nothing
// is made: no backup area, no token folder, so the token stays free for the right folder.
TEST_F(DataBackups, SnapshotOfAProfileWithoutDatabasesIsRefusedAndRecordsNothing) {
  const std::string missing = core::path_utf8_lossy(profile());
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no folder", [] {},
       "data_profile_missing: " + missing +
           " is not a folder; name the data profile folder that holds the library and task databases"},
      {"a file", [&] { write_text(profile(), "x"); },
       "data_profile_missing: " + missing +
           " is not a folder; name the data profile folder that holds the library and task databases"},
      {"an empty folder", [&] { fs::create_directories(profile() / "other"); },
       "data_profile_empty: " + missing + " holds neither " + core::path_utf8_lossy(isolated_bdl()) + " nor " +
           core::path_utf8_lossy(tasks()) + " (layout \"isolated\"); name the data profile folder that holds them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(profile(), ignored);
    c.prepare();
    auto state = run(RecoveryCommand::snapshot);
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().message, c.error);
    EXPECT_FALSE(fs::exists(profile() / "modules"));
  }
  make_database(tasks(), "tasks");
  EXPECT_FALSE(snapshot().empty());  // the same token, once the profile holds a database
}

TEST_F(DataBackups, MigrateBringsTheLiveLibraryDatabaseToTheCurrentSchema) {
  // A library database as an earlier version of this program left it: three migrations applied.
  ASSERT_TRUE(core::ensure_directories(isolated_bdl().parent_path()).has_value());
  {
    auto db = core::Connection::open(isolated_bdl().string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("BEGIN").has_value());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->exec(bdl_migration_texts()[i]).has_value());
    ASSERT_TRUE(db->exec("PRAGMA user_version = 3; COMMIT").has_value());
  }
  write_text(profile() / "modules/kelm.json",
             R"({"schemaVersion":"0.1","enabled":true,"dataLayout":"isolated"})");
  const std::string receipt = snapshot();
  EXPECT_EQ(run(RecoveryCommand::migrate, receipt).value_or("failed"), "prepared");
  auto db = core::Connection::open(isolated_bdl().string());
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->user_version().value_or(-1), kBdlUserVersion);
  EXPECT_EQ(stored_state(), "prepared");
}

TEST_F(DataBackups, DetectsTheLayoutFromTheRegistrationOrTheFiles) {
  struct Case {
    std::optional<std::string> registration;
    bool legacy_bdl;
    std::string result;  // the layout or the error text
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, "isolated"},
      {std::nullopt, true, "legacy"},
      {R"({"schemaVersion":"0.1","enabled":false,"dataLayout":"legacy","x":1})", false, "legacy"},
      {R"({"schemaVersion":"0.1","enabled":true,"dataLayout":"isolated"})", true, "isolated"},
      {R"({"schemaVersion":"0.1","enabled":"true","dataLayout":"legacy"})", false,
       "invalid_kelm_registration"},
      {R"({"schemaVersion":"0.2","enabled":true,"dataLayout":"legacy"})", false,
       "invalid_kelm_registration"},
      {R"({"schemaVersion":"0.1","enabled":true,"dataLayout":"shared"})", false,
       "invalid_kelm_registration"},
      {R"({"schemaVersion":"0.1","enabled":true})", false, "invalid_kelm_registration"},
      {"[]", false, "invalid_kelm_registration"},
      {"{", false, "EOF while parsing an object at line 1 column 1"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    if (c.registration) write_text(dir.path() / "modules/kelm.json", *c.registration);
    if (c.legacy_bdl) write_text(dir.path() / "bdl/bdl.db", "");
    auto layout = detect_data_layout(dir.path());
    EXPECT_EQ(layout ? *layout : layout.error().message, c.result) << c.registration.value_or("-");
  }
  EXPECT_EQ(backup_database_path(profile(), "shared", "bdl").error().message, "invalid_backup_database");
  EXPECT_EQ(backup_database_path(profile(), "legacy", "other").error().message, "invalid_backup_database");
}

// modules/kelm.json is read with the cap of snapshot.json: 65,536 bytes. A larger file, even a
// sparse one of two tebibytes, is refused by its size before anything is read.
TEST_F(DataBackups, RegistrationLargerThanTheCapIsRefusedBeforeItIsRead) {
  const std::string registration = R"({"schemaVersion":"0.1","enabled":true,"dataLayout":"legacy"})";
  struct Case {
    std::uint64_t size;  // the registration padded with blanks (or made sparse) to this size
    std::string result;
  };
  const std::vector<Case> cases = {
      {65536, "legacy"},
      {65537, "invalid_kelm_registration"},
      {std::uint64_t{2} << 40, "invalid_kelm_registration"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "modules/kelm.json";
    if (c.size <= 65537) {
      write_text(file, registration + std::string(c.size - registration.size(), ' '));
    } else {
      write_text(file, registration);
      testing::set_sparse_size(file, c.size);
    }
    auto layout = detect_data_layout(dir.path());
    EXPECT_EQ(layout ? *layout : layout.error().message, c.result) << c.size;
  }
}

// A FIFO, socket or device where a command expects a regular file fails the command at once
// (opening a FIFO blocking would wait for a writer for ever, under the maintenance lock) and is
// left in place.
TEST(DataBackupSpecialFiles, AreRefusedAtOnceWhereverARegularFileIsExpected) {
  struct Case {
    const char* place;
    RecoveryCommand command;
    bool snapshot_first;  // a real snapshot (with both databases) before the file is replaced
    fs::path relative;    // inside the profile
  };
  const std::string token_folder = "modules/kelm/update-backups/" + kToken;
  const std::vector<Case> cases = {
      {"registration", RecoveryCommand::snapshot, false, "modules/kelm.json"},
      {"live task database", RecoveryCommand::snapshot, false, "modules/kelm/tasks.db"},
      {"live library database", RecoveryCommand::snapshot, false, "bdl/bdl.db"},
      {"snapshot record", RecoveryCommand::commit, true, token_folder + "/snapshot.json"},
      {"pending snapshot record", RecoveryCommand::commit, true, token_folder + "/snapshot.pending"},
      {"backup copy", RecoveryCommand::restore, true, token_folder + "/tasks.db"},
      {"live library database to migrate", RecoveryCommand::migrate, true, "bdl/bdl.db"},
  };
  testing::CasesNotRun not_run;
  for (testing::SpecialFile kind : not_run.special_files()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.place) + " as " + testing::special_file_name(kind));
      testing::TempDir dir;
      const fs::path profile = dir.path() / "profile";
      FreeLocks locks;
      std::optional<std::string> receipt;
      if (c.snapshot_first) {
        make_database(profile / "bdl/bdl.db", "bdl");
        make_database(profile / "modules/kelm/tasks.db", "tasks");
        ASSERT_TRUE(run_data_recovery_command(
                        DataRecoveryRequest{profile, kToken, kBinding, RecoveryCommand::snapshot, {}}, locks)
                        .has_value());
        receipt = read_backup_receipt(profile, kToken, kBinding).value_or("");
      }
      const fs::path special = profile / c.relative;
      ASSERT_TRUE(core::ensure_directories(special.parent_path()).has_value());
      fs::remove(special);
      testing::make_special_file(special, kind);
      auto state = run_data_recovery_command(
          DataRecoveryRequest{profile, kToken, kBinding, c.command, receipt}, locks);
      ASSERT_FALSE(state.has_value());
      EXPECT_NE(state.error().message, "data_backup_receipt_mismatch");
      EXPECT_TRUE(fs::is_symlink(special) || (fs::exists(special) && !fs::is_regular_file(special)));
    }
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

constexpr std::string_view kIdentityRefused =
    "invalid_data_backup_identity: the token and the binding are each 64 lower-case hexadecimal digits";

TEST_F(DataBackups, RefusesBadIdentitiesAndPathsBeforeTouchingAnything) {
  fs::create_directories(dir_.path() / "real");
  struct Case {
    fs::path profile;
    std::string token;
    std::string binding;
    std::string error;
  };
  const std::vector<Case> cases = {
      {profile(), std::string(64, 'A'), kBinding, std::string(kIdentityRefused)},
      {profile(), std::string(63, 'a'), kBinding, std::string(kIdentityRefused)},
      {profile(), kToken, std::string(64, 'g'), std::string(kIdentityRefused)},
      {"relative/profile", kToken, kBinding,
       "invalid_data_profile: relative/profile is not an absolute path; give the whole path"},
      {dir_.path() / "real/../profile", kToken, kBinding,
       "invalid_data_profile: " + core::path_utf8_lossy(dir_.path() / "real/../profile") +
           " holds a \"..\" component; give the path without it"},
  };
  const std::vector<Case> link_cases = {
      {dir_.path() / "link/profile", kToken, kBinding, "data_path_is_link"},
      {dir_.path() / "link", kToken, kBinding, "data_path_is_link"},
  };
  const auto expect_refused = [&](const std::vector<Case>& refused) {
    for (const Case& c : refused) {
      auto state = run_data_recovery_command(
          DataRecoveryRequest{c.profile, c.token, c.binding, RecoveryCommand::snapshot, {}}, locks_);
      ASSERT_FALSE(state.has_value()) << c.profile;
      EXPECT_EQ(state.error().message, c.error) << c.profile;
    }
    EXPECT_FALSE(fs::exists(profile()));
    EXPECT_TRUE(fs::is_empty(dir_.path() / "real"));
  };
  expect_refused(cases);

  TELVO_SKIP_WITHOUT_SYMLINKS();
  fs::create_symlink(dir_.path() / "real", dir_.path() / "link");
  expect_refused(link_cases);
}

TEST_F(DataBackups, RefusesLinksInsideTheProfile) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  make_database(dir_.path() / "elsewhere.db", "x");
  ASSERT_TRUE(core::ensure_directories(tasks().parent_path()).has_value());
  fs::create_symlink(dir_.path() / "elsewhere.db", tasks());
  EXPECT_EQ(run(RecoveryCommand::snapshot).error().message, "data_path_is_link");
  EXPECT_FALSE(fs::exists(token_folder()));  // the token is not used up
  fs::remove(tasks());
  make_database(tasks(), "tasks");

  const std::string receipt = snapshot();
  const fs::path manifest = token_folder() / "snapshot.json";
  fs::rename(manifest, dir_.path() / "manifest.json");
  fs::create_symlink(dir_.path() / "manifest.json", manifest);
  EXPECT_EQ(run(RecoveryCommand::commit, receipt).error().message, "data_path_is_link");
}

TEST_F(DataBackups, RefusesWrongReceiptsManifestsAndCopiesWithoutChangingAnything) {
  make_database(legacy_bdl(), "bdl-before");
  make_database(tasks(), "tasks-before");
  const std::string receipt = snapshot();
  make_database(tasks(), "tasks-after");
  const fs::path manifest = token_folder() / "snapshot.json";
  const std::string stored = read_text(manifest);

  EXPECT_EQ(run(RecoveryCommand::restore).error().message, "data_backup_receipt_mismatch");
  EXPECT_EQ(run(RecoveryCommand::restore, std::string(64, 'e')).error().message,
            "data_backup_receipt_mismatch");
  auto other_binding = run_data_recovery_command(
      DataRecoveryRequest{profile(), kToken, std::string(64, 'c'), RecoveryCommand::restore, receipt},
      locks_);
  const std::string not_this_backup =
      "invalid_data_backup: " + core::path_utf8_lossy(manifest) +
      " is not the record of this token and binding in this version's form; give the binding the snapshot was made "
      "with";
  EXPECT_EQ(other_binding.error().message, not_this_backup);
  EXPECT_EQ(run(RecoveryCommand::snapshot).error().message,
            "data_backup_exists: a backup of this token is already in " + core::path_utf8_lossy(token_folder()) +
                "; snapshot with a new token, or restore or commit that backup with its receipt");

  // Manifests that parse but do not fit the token, or do not parse, or are too large.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = stored;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::vector<std::pair<std::string, std::string>> manifests = {
      {edited("\"prepared\"", "\"done\""), not_this_backup},
      {edited("\"legacy\"", "\"shared\""), not_this_backup},
      {edited("\"0.1\"", "\"0.2\""), not_this_backup},
      {edited("\"name\":\"bdl\"", "\"name\":\"main\""), not_this_backup},
      {stored + std::string(65536, ' '), "invalid_data_backup: " + core::path_utf8_lossy(manifest) +
                                             " is larger than 65536 bytes: it is no backup's record"},
      {stored + "x", "trailing characters at line 1 column " + std::to_string(stored.size() + 1)},
  };
  for (const auto& [text, error] : manifests) {
    write_text(manifest, text);
    EXPECT_EQ(run(RecoveryCommand::restore, receipt).error().message, error);
  }
  write_text(manifest, stored);

  // A copy changed by one byte: refused before the state becomes "restoring".
  {
    std::fstream copy(token_folder() / "tasks.db", std::ios::in | std::ios::out | std::ios::binary);
    copy.seekp(100);
    copy.put('\x7f');
  }
  EXPECT_EQ(run(RecoveryCommand::restore, receipt).error().message, "data_backup_corrupt");
  EXPECT_EQ(read_text(manifest), stored);
  EXPECT_EQ(marker_of(tasks()), "tasks-after");
  EXPECT_EQ(marker_of(legacy_bdl()), "bdl-before");
}

TEST_F(DataBackups, OnlineBackupRefusesAnExistingDestinationAndACorruptSource) {
  const fs::path source = dir_.path() / "source.db";
  make_database(source, "m");
  const fs::path existing = dir_.path() / "existing.db";
  write_text(existing, "keep");
  EXPECT_EQ(backup_sqlite_database(source, existing).error().message, testing::existing_file_text());
  EXPECT_EQ(read_text(existing), "keep");

  // Enough rows for several b-tree pages, then one interior page overwritten with garbage: the
  // copy takes the page as it is and its quick check fails.
  auto db = core::Connection::open(source.string());
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec("PRAGMA journal_mode=DELETE; CREATE TABLE t(v TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000)"
                       " INSERT INTO t SELECT printf('%0200d', i) FROM n;")
                  .has_value());
  ASSERT_TRUE(db->close().has_value());
  {
    std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096 * 5 + 8);
    for (int i = 0; i < 64; ++i) file.put('\xee');
  }
  EXPECT_EQ(backup_sqlite_database(source, dir_.path() / "copy.db").error().message,
            "backup_database_corrupt");
}

}  // namespace
}  // namespace telvo::bdl_store::recovery
