// The data maintenance commands: the argument grammar, the result line, the locks that keep two
// commands apart and keep restore and migrate away from a running provider, and commands killed
// part-way (data_recovery_killed_posix_test.cpp).
#include "kelm_provider/data_recovery.hpp"

#include <gtest/gtest.h>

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
#include "data_recovery_fixture.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm_provider {
namespace {

using namespace data_recovery_testing;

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
  EXPECT_EQ(bad_token.err,
            "KELM data recovery failed: invalid_data_backup_identity: the token and the binding are each 64 "
            "lower-case hexadecimal digits\n");
  Answer relative = run({"--data-snapshot", "--profile", "profile", "--token", t, "--binding", kBinding});
  EXPECT_EQ(relative.err,
            "KELM data recovery failed: invalid_data_profile: profile is not an absolute path; give the whole path\n");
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
  fs::create_hard_link(tasks(), dir_.path() / "elsewhere/hard.db");

  struct Case {
    const char* what;
    fs::path database;  // the --database path of the running provider
  };
  std::vector<Case> cases = {
      {"the same path", tasks()},
      {"a hard link to the file", dir_.path() / "elsewhere/hard.db"},
  };
  // The symbolic links, where this system makes them.
  telvo::testing::CasesNotRun not_run;
  if (not_run.can_run("the symbolic links to the file and its folder", telvo::testing::Plant::link)) {
    fs::create_symlink(tasks(), dir_.path() / "elsewhere/link.db");
    fs::create_symlink(tasks().parent_path(), dir_.path() / "alias");
    cases.push_back({"a symbolic link to the file", dir_.path() / "elsewhere/link.db"});
    cases.push_back({"a symbolic link to the folder", dir_.path() / "alias/tasks.db"});
  }
  for (const Case& c : cases) {
    auto provider = provider_host::acquire_provider_lock(c.database);
    ASSERT_TRUE(provider.has_value()) << c.what << ": " << provider.error().to_string();
    for (const char* word : {"--data-restore", "--data-migrate"}) {
      Answer r = run(args(word, token, receipt));
      EXPECT_EQ(r.err, "KELM data recovery failed: data_backup_busy\n") << c.what << " " << word;
    }
    EXPECT_EQ(checked_marker(tasks()), "tasks-after") << c.what;
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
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

}  // namespace
}  // namespace telvo::kelm_provider
