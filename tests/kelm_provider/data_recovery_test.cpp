// The data maintenance commands: the argument grammar, the result line, the locks that keep two
// commands apart and keep restore and migrate away from a running provider, and commands killed
// with SIGKILL part-way, after which the databases must still open and pass their quick check
// and a retried command must complete.
#include "kelm_provider/data_recovery.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bdl_store/bdl_store.hpp"
#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "platform/file_lock.hpp"
#include "provider_host/host/host.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm_provider {
namespace {

namespace fs = std::filesystem;

const std::string kBinding(64, 'b');

std::string token_of(char digit) { return std::string(64, digit); }
std::string token_of(int n) {
  std::string hex = std::to_string(n);
  return std::string(64 - hex.size(), '0') + hex;
}

// A WAL database holding one marker row, and `filler_rows` rows of 1 KiB to make copies take a
// while.
void make_database(const fs::path& path, const std::string& marker, int filler_rows = 0) {
  ASSERT_TRUE(core::ensure_directories(path.parent_path()).has_value());
  auto db = core::Connection::open(path.string());
  ASSERT_TRUE(db.has_value()) << db.error().message;
  ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS marker(v TEXT);"
                       "CREATE TABLE IF NOT EXISTS filler(v BLOB); DELETE FROM marker;")
                  .has_value());
  auto insert = db->prepare("INSERT INTO marker(v) VALUES (?1)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind_text(1, marker).has_value());
  ASSERT_TRUE(insert->execute().has_value());
  if (filler_rows > 0) {
    ASSERT_TRUE(db->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                         std::to_string(filler_rows) +
                         ") INSERT INTO filler SELECT randomblob(1024) FROM n;")
                    .has_value());
  }
}

// The marker of a database that must open and pass its quick check; "<missing>" without a file.
std::string checked_marker(const fs::path& path) {
  if (!fs::exists(path)) return "<missing>";
  auto db = core::Connection::open(path.string());
  if (!db) return "<open: " + db.error().message + ">";
  auto problems = db->quick_check();
  if (!problems) return "<quick_check: " + problems.error().message + ">";
  if (!problems->empty()) return "<quick_check: " + problems->front() + ">";
  auto st = db->prepare("SELECT v FROM marker");
  if (!st) return "<select: " + st.error().message + ">";
  auto step = st->step();
  if (!step || *step != core::Step::Row) return "<no row>";
  return st->read_text(0).value_or("<not text>");
}

struct Answer {
  std::optional<int> code;
  std::string out;
  std::string err;
};

Answer run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  Answer r;
  r.code = run_data_maintenance_command(args, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

class DataRecovery : public ::testing::Test {
 protected:
  fs::path profile() const { return dir_.path() / "profile"; }
  fs::path bdl() const { return profile() / "bdl/bdl.db"; }
  fs::path tasks() const { return profile() / "modules/kelm/tasks.db"; }
  fs::path backups() const { return profile() / "modules/kelm/update-backups"; }

  std::vector<std::string> snapshot_args(const std::string& token) const {
    return {"--data-snapshot", "--profile", profile().string(), "--token", token, "--binding", kBinding};
  }
  std::vector<std::string> args(const std::string& word, const std::string& token,
                                const std::string& receipt) const {
    return {word, "--profile", profile().string(), "--token", token, "--binding", kBinding,
            "--receipt", receipt};
  }
  // The receipt of a successful snapshot.
  std::string snapshot(const std::string& token) {
    Answer r = run(snapshot_args(token));
    EXPECT_EQ(r.code, 0) << r.err;
    auto line = json::parse_json_value_text(r.out);
    if (!line || !line->get("receipt")) return "";
    return line->get("receipt")->as_string();
  }

  testing::TempDir dir_;
};

TEST_F(DataRecovery, AnswersEachCommandWithOneResultLine) {
  ASSERT_TRUE(bdl_store::open_bdl_store(bdl()).has_value());  // migrate refuses other programs' files
  make_database(tasks(), "tasks-before");
  const std::string token = token_of('1');
  Answer snap = run(snapshot_args(token));
  ASSERT_EQ(snap.code, 0) << snap.err;
  EXPECT_EQ(snap.err, "");
  auto line = json::parse_json_value_text(snap.out);
  ASSERT_TRUE(line.has_value()) << snap.out;
  const std::string receipt = line->get("receipt")->as_string();
  EXPECT_EQ(receipt.size(), 64u);
  EXPECT_EQ(snap.out, R"({"schemaVersion":"0.1","dataRecoveryAbi":"kelm-data/0.1","token":")" + token +
                          R"(","binding":")" + kBinding + R"(","state":"prepared","receipt":")" +
                          receipt + "\"}\n");

  make_database(tasks(), "tasks-after");
  struct Step {
    const char* word;
    const char* state;
  };
  for (const Step& step : {Step{"--data-migrate", "prepared"}, Step{"--data-restore", "restored"},
                           Step{"--data-restore", "restored"}}) {
    Answer r = run(args(step.word, token, receipt));
    ASSERT_EQ(r.code, 0) << step.word << ": " << r.err;
    auto result = json::parse_json_value_text(r.out);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->get("state")->as_string(), step.state) << step.word;
    EXPECT_EQ(result->get("receipt")->as_string(), receipt) << step.word;
  }
  EXPECT_EQ(checked_marker(tasks()), "tasks-before");

  Answer commit = run(args("--data-commit", token, receipt));
  EXPECT_EQ(commit.code, 1);
  EXPECT_EQ(commit.out, "");
  EXPECT_EQ(commit.err, "KELM data recovery failed: invalid_data_backup_state\n");
}

TEST_F(DataRecovery, RefusesMalformedArgumentListsAndLeavesOtherCommandLinesAlone) {
  const std::string p = profile().string();
  const std::string t = token_of('1');
  const std::string r = token_of('2');
  const std::vector<std::vector<std::string>> malformed = {
      {"--data-snapshot"},
      {"--data-snapshot", "--profile", p, "--token", t, "--binding", kBinding, "--receipt", r},
      {"--data-snapshot", "--profile", p, "--token", t, "--binding"},
      {"--data-commit", "--token", t, "--profile", p, "--binding", kBinding, "--receipt", r},
      {"--data-restore", "--profile", p, "--token", t, "--binding", kBinding},
      {"--data-migrate", "--profile", p, "--token", t, "--binding", kBinding, "--receipts", r},
      {"--data-restore", "--PROFILE", p, "--token", t, "--binding", kBinding, "--receipt", r},
  };
  for (const auto& list : malformed) {
    Answer run_result = run(list);
    EXPECT_EQ(run_result.code, 1) << list.size();
    EXPECT_EQ(run_result.out, "");
    EXPECT_EQ(run_result.err, "KELM data recovery failed: invalid_data_maintenance_arguments\n");
  }
  const std::vector<std::vector<std::string>> not_maintenance = {
      {}, {"--version"}, {"--database", "/x", "--data-snapshot"}, {"--data-snapshots"}};
  for (const auto& list : not_maintenance) EXPECT_EQ(run(list).code, std::nullopt);
  EXPECT_FALSE(fs::exists(profile()));

  Answer bad_token = run({"--data-snapshot", "--profile", p, "--token", token_of('A'), "--binding", kBinding});
  EXPECT_EQ(bad_token.err, "KELM data recovery failed: invalid_data_backup_identity\n");
  Answer relative = run({"--data-snapshot", "--profile", "profile", "--token", t, "--binding", kBinding});
  EXPECT_EQ(relative.err, "KELM data recovery failed: invalid_data_profile\n");
}

TEST_F(DataRecovery, TheMaintenanceLockKeepsCommandsApart) {
  make_database(tasks(), "tasks");
  const std::string receipt = snapshot(token_of('1'));
  auto held = platform::ExclusiveFileLock::acquire(backups() / "maintenance.lock");
  ASSERT_TRUE(held.has_value());
  for (const auto& list : {snapshot_args(token_of('2')), args("--data-commit", token_of('1'), receipt),
                           args("--data-restore", token_of('1'), receipt)}) {
    Answer r = run(list);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "KELM data recovery failed: data_backup_busy\n") << list[0];
  }
  EXPECT_FALSE(fs::exists(backups() / token_of('2')));
}

// A running provider holds the lock beside its task database; restore and migrate must not
// replace or migrate its files, while snapshot (an online backup) and commit may go on.
TEST_F(DataRecovery, RestoreAndMigrateWaitForNoRunningProvider) {
  make_database(bdl(), "bdl-before");
  make_database(tasks(), "tasks-before");
  const std::string token = token_of('1');
  std::optional<platform::ExclusiveFileLock> provider;
  {
    auto lock = platform::ExclusiveFileLock::acquire(tasks().string() + ".provider.lock");
    ASSERT_TRUE(lock.has_value());
    provider.emplace(std::move(lock).value());
  }
  const std::string receipt = snapshot(token);
  ASSERT_FALSE(receipt.empty());
  make_database(tasks(), "tasks-after");
  const std::string manifest = *core::read_file(backups() / token / "snapshot.json", 1 << 16);

  for (const char* word : {"--data-restore", "--data-migrate"}) {
    Answer r = run(args(word, token, receipt));
    EXPECT_EQ(r.err, "KELM data recovery failed: data_backup_busy\n") << word;
  }
  EXPECT_EQ(checked_marker(tasks()), "tasks-after");
  EXPECT_EQ(*core::read_file(backups() / token / "snapshot.json", 1 << 16), manifest);

  provider.reset();  // the provider stops
  EXPECT_EQ(run(args("--data-restore", token, receipt)).code, 0);
  EXPECT_EQ(checked_marker(tasks()), "tasks-before");
}

// The provider's store lock follows the task database file, not the path the provider was
// started with: restore and migrate are refused under a provider that reached the profile's task
// database through a link of any kind.
TEST_F(DataRecovery, RestoreAndMigrateRefuseAProviderStartedThroughAnyLink) {
  make_database(bdl(), "bdl-before");
  make_database(tasks(), "tasks-before");
  const std::string token = token_of('1');
  const std::string receipt = snapshot(token);
  ASSERT_FALSE(receipt.empty());
  make_database(tasks(), "tasks-after");
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_symlink(tasks(), dir_.path() / "elsewhere/link.db");
  fs::create_hard_link(tasks(), dir_.path() / "elsewhere/hard.db");
  fs::create_symlink(tasks().parent_path(), dir_.path() / "alias");

  struct Case {
    const char* what;
    fs::path database;  // the --database path of the running provider
  };
  const std::vector<Case> cases = {
      {"the same path", tasks()},
      {"a symbolic link to the file", dir_.path() / "elsewhere/link.db"},
      {"a hard link to the file", dir_.path() / "elsewhere/hard.db"},
      {"a symbolic link to the folder", dir_.path() / "alias/tasks.db"},
  };
  for (const Case& c : cases) {
    auto provider = provider_host::acquire_provider_lock(c.database);
    ASSERT_TRUE(provider.has_value()) << c.what << ": " << provider.error().to_string();
    for (const char* word : {"--data-restore", "--data-migrate"}) {
      Answer r = run(args(word, token, receipt));
      EXPECT_EQ(r.err, "KELM data recovery failed: data_backup_busy\n") << c.what << " " << word;
    }
    EXPECT_EQ(checked_marker(tasks()), "tasks-after") << c.what;
  }
}

// A folder where the task database belongs is refused before a lock file is made beside it.
TEST_F(DataRecovery, RestoreRefusesAFolderInPlaceOfTheTaskDatabaseAndMakesNoLockFile) {
  make_database(tasks(), "tasks-before");
  const std::string token = token_of('1');
  const std::string receipt = snapshot(token);
  ASSERT_FALSE(receipt.empty());
  fs::remove(tasks());
  fs::create_directories(tasks());
  Answer r = run(args("--data-restore", token, receipt));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "KELM data recovery failed: " + tasks().string() + " is not a regular file\n");
  EXPECT_FALSE(fs::exists(tasks().string() + ".provider.lock"));
  EXPECT_TRUE(fs::is_directory(tasks()));
}

// No exception, an allocation failure above all, leaves a command as an abort: it fails with its
// line.
TEST_F(DataRecovery, AnExceptionEndsTheCommandWithItsFailure) {
  make_database(tasks(), "tasks");
  struct Case {
    std::function<void()> raise;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[] { throw std::bad_alloc(); }, "out of memory"},
      {[] { throw std::runtime_error("broken"); }, "broken"},
      {[] { throw 7; }, "unknown exception"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::ostringstream out;
    auto outcome = run_data_maintenance(snapshot_args(token_of(++n)), out,
                                        [&](std::string_view step) {
                                          if (step == "copy tasks") c.raise();
                                        });
    EXPECT_EQ(outcome.kind, DataMaintenanceOutcome::Kind::Failed);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_TRUE(out.str().empty());
  }
}

// ---- Killed part-way ------------------------------------------------------------------------

struct KillPoint {
  const char* step;  // the step at which the child kills itself; or, with a delay, the step
                     // after which the parent kills it once the delay has passed
  int delay_ms = -1;
};

// Runs the command in a child process and kills it with SIGKILL at the kill point. Gives whether
// the child died by the signal (a delayed kill may come after the command finished).
bool run_killed(const std::vector<std::string>& args, const KillPoint& point) {
  int reached[2];
  if (::pipe(reached) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(reached[0]);
    std::ostringstream out;
    auto outcome = run_data_maintenance(args, out, [&](std::string_view step) {
      if (step != point.step) return;
      if (point.delay_ms < 0) ::raise(SIGKILL);
      (void)!::write(reached[1], "x", 1);
    });
    ::_exit(outcome.kind == DataMaintenanceOutcome::Kind::Done ? 0 : 1);
  }
  ::close(reached[1]);
  char byte;
  if (point.delay_ms >= 0 && ::read(reached[0], &byte, 1) == 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(point.delay_ms));
    ::kill(child, SIGKILL);
  }
  ::close(reached[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

constexpr int kFillerRows = 3000;  // about 3 MiB per database

TEST_F(DataRecovery, SnapshotKilledPartWayLeavesTheLiveDatabasesIntact) {
  const std::vector<KillPoint> points = {
      {"folder created"}, {"copy bdl"}, {"copied bdl"}, {"copied tasks"},
      {"record pending prepared"}, {"copy bdl", 0}, {"copy bdl", 2}, {"copy tasks", 1},
  };
  make_database(bdl(), "bdl", kFillerRows);
  make_database(tasks(), "tasks", kFillerRows);
  int round = 0;
  for (const KillPoint& point : points) {
    SCOPED_TRACE(std::string(point.step) + " after " + std::to_string(point.delay_ms) + " ms");
    const std::string token = token_of(++round);
    const bool killed = run_killed(snapshot_args(token), point);
    EXPECT_TRUE(killed || point.delay_ms >= 0);
    EXPECT_EQ(checked_marker(bdl()), "bdl");
    EXPECT_EQ(checked_marker(tasks()), "tasks");
    if (killed) {
      // A token whose snapshot was cut short is spent; a new token snapshots.
      Answer again = run(snapshot_args(token));
      EXPECT_EQ(again.code, 1);
      EXPECT_EQ(again.err, "KELM data recovery failed: File exists (os error 17)\n");
      EXPECT_FALSE(snapshot(token_of(100 + round)).empty());
    }
  }
}

TEST_F(DataRecovery, RestoreKilledPartWayLeavesUsableDatabasesAndCompletesWhenRetried) {
  const std::vector<KillPoint> points = {
      {"record pending restoring"}, {"copy bdl"}, {"copied bdl"}, {"side files removed bdl"},
      {"replaced bdl"}, {"copy tasks"}, {"side files removed tasks"}, {"replaced tasks"},
      {"record pending restored"}, {"copy bdl", 0}, {"copy tasks", 1}, {"copy tasks", 3},
  };
  make_database(bdl(), "bdl-snapshot", kFillerRows);
  make_database(tasks(), "tasks-snapshot", kFillerRows);
  const std::string token = token_of('1');
  const std::string receipt = snapshot(token);
  ASSERT_FALSE(receipt.empty());
  auto either = [](const std::string& marker, const std::string& name) {
    return marker == name + "-snapshot" || marker == name + "-live";
  };
  for (const KillPoint& point : points) {
    SCOPED_TRACE(std::string(point.step) + " after " + std::to_string(point.delay_ms) + " ms");
    // Live databases that differ from the snapshot.
    make_database(bdl(), "bdl-live");
    make_database(tasks(), "tasks-live");
    const bool killed = run_killed(args("--data-restore", token, receipt), point);
    EXPECT_TRUE(killed || point.delay_ms >= 0);
    const std::string bdl_marker = checked_marker(bdl());
    const std::string tasks_marker = checked_marker(tasks());
    EXPECT_TRUE(either(bdl_marker, "bdl")) << bdl_marker;
    EXPECT_TRUE(either(tasks_marker, "tasks")) << tasks_marker;

    Answer retried = run(args("--data-restore", token, receipt));
    EXPECT_EQ(retried.code, 0) << retried.err;
    EXPECT_EQ(checked_marker(bdl()), "bdl-snapshot");
    EXPECT_EQ(checked_marker(tasks()), "tasks-snapshot");
    // The next round needs a restorable snapshot again: put the state back to "prepared".
    const fs::path manifest = backups() / token / "snapshot.json";
    std::string text = *core::read_file(manifest, 1 << 16);
    text.replace(text.find("\"restored\""), 10, "\"prepared\"");
    ASSERT_TRUE(core::write_file_atomic(manifest, text).has_value());
  }
}

}  // namespace
}  // namespace telvo::kelm_provider
