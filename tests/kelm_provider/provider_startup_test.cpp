// End-to-end: how the built kelm-provider refuses to start, and what it says about itself. Every
// refusal is one line on standard error that names the variable or the path at fault and what to
// do, with exit code 1, nothing on standard output and nothing created.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "core/sqlite.hpp"
#include "core/utf16.hpp"
#include "platform/file_lock.hpp"
#include "provider_process.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::testing {
namespace {

namespace fs = std::filesystem;

const std::string kRefused = "TELVO KELM module failed: ";
const std::string kSetData =
    "; set it to the absolute path of the provider's data folder (on Windows with its drive letter, C:\\..., or "
    "its network share, \\\\server\\share\\...)";

std::string startup_file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A provider started with `data` as TELVO_PROVIDER_DATA (unset when none) in the working folder
// `work`, its task database below `root`.
struct Refusal {
  std::string name;
  std::optional<std::string> data;
  // The line begins and ends so; the text between is the system's own (an OS error's words).
  std::string begins;
  std::string ends;
};

class ProviderStartup : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(work()); }
  fs::path work() const { return dir / "work"; }
  fs::path tasks() const { return dir / "tasks" / "tasks.db"; }

  // Starts the provider, expects the refusal's one line, and that the task database, its lock and
  // anything in the working folder were not made.
  void expect_refused(const Refusal& refusal) {
    SCOPED_TRACE(refusal.name);
    auto env = provider_environment(dir.path());
    env.erase("TELVO_PROVIDER_DATA");
    if (refusal.data) env["TELVO_PROVIDER_DATA"] = *refusal.data;
    ProviderProcess p({"--database", tasks().string()}, env, work());
    EXPECT_EQ(p.wait_exit(), 1);
    const std::string& err = p.stderr_text();
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_TRUE(err.starts_with(refusal.begins)) << err;
    EXPECT_TRUE(err.ends_with(refusal.ends + "\n")) << err;
    EXPECT_FALSE(p.read_line(std::chrono::milliseconds(50)).has_value());
    EXPECT_FALSE(fs::exists(tasks().parent_path()));
    EXPECT_TRUE(fs::is_empty(work()));
  }
  TempDir dir;
};

TEST_F(ProviderStartup, TheDataFolderVariableMustNameAnAbsoluteFolder) {
  const Refusal refusals[] = {
      {"unset", std::nullopt,
       kRefused + "environment variable not found: TELVO_PROVIDER_DATA is not set" + kSetData, ""},
      {"empty", "", kRefused + "TELVO_PROVIDER_DATA is empty" + kSetData, ""},
      // Once opened below the working folder, wherever the front end happened to start it.
      {"relative", "reldata", kRefused + "TELVO_PROVIDER_DATA is not an absolute path: \"reldata\"" + kSetData, ""},
      {"relative to the working folder", "./reldata",
       kRefused + "TELVO_PROVIDER_DATA is not an absolute path: \"./reldata\"" + kSetData, ""},
  };
  for (const Refusal& refusal : refusals) {
    expect_refused(refusal);
    EXPECT_FALSE(fs::exists(dir / "data"));
  }
}

TEST_F(ProviderStartup, ALibraryDatabaseThatCannotOpenIsNamedWithWhatToDo) {
  // A library database that is no database at all.
  const fs::path damaged = dir / "damaged";
  fs::create_directories(damaged / "bdl");
  std::ofstream(damaged / "bdl" / "bdl.db", std::ios::binary) << std::string(8192, 'x');
  // Another program's SQLite file in the library database's place.
  const fs::path foreign = dir / "foreign";
  fs::create_directories(foreign / "bdl");
  {
    auto db = core::Connection::open(core::path_utf8_lossy(foreign / "bdl" / "bdl.db"));
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE notes(a); INSERT INTO notes VALUES (1);").has_value());
  }
  // A library database of a newer version of the program.
  const fs::path newer = dir / "newer";
  fs::create_directories(newer / "bdl");
  {
    auto db = core::Connection::open(core::path_utf8_lossy(newer / "bdl" / "bdl.db"));
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("PRAGMA user_version = 9999;").has_value());
  }
  const std::string damaged_before = startup_file_bytes(damaged / "bdl" / "bdl.db");
  const std::string foreign_before = startup_file_bytes(foreign / "bdl" / "bdl.db");
  const std::string newer_before = startup_file_bytes(newer / "bdl" / "bdl.db");
  const std::string elsewhere = "set TELVO_PROVIDER_DATA to another folder";
  auto database = [](const fs::path& root) { return (root / "bdl" / "bdl.db").string(); };

  const Refusal refusals[] = {
      {"damaged", damaged.string(),
       kRefused + "BDL store failed: file is not a database; " + database(damaged) +
           " is damaged: restore the data folder from a backup, or move the file away to start with an empty "
           "library",
       ""},
      {"foreign", foreign.string(),
       kRefused + "unsupported BDL format of " + database(foreign) +
           ": another program's SQLite database (user_version 0 with 1 schema objects); left untouched; it is "
           "not this program's library database: move it out of the data folder, or " + elsewhere,
       ""},
      {"newer", newer.string(),
       kRefused + "unsupported BDL format migration-9999; " + database(newer) +
           " was written by a newer version of this program: run that version, or " + elsewhere,
       ""},
  };
  for (const Refusal& refusal : refusals) expect_refused(refusal);
  EXPECT_EQ(startup_file_bytes(damaged / "bdl" / "bdl.db"), damaged_before);
  EXPECT_EQ(startup_file_bytes(foreign / "bdl" / "bdl.db"), foreign_before);
  EXPECT_EQ(startup_file_bytes(newer / "bdl" / "bdl.db"), newer_before);
  // Beside the library database only the data folder's lock, taken before it was opened.
  for (const fs::path& root : {damaged, foreign, newer}) {
    EXPECT_EQ(names_in(root), (std::set<std::string>{"bdl", "provider.lock"})) << root;
    EXPECT_EQ(names_in(root / "bdl"), std::set<std::string>{"bdl.db"}) << root;
  }
}

// The data folder's lock is the first thing taken and made there: a provider that cannot take it
// (another provider's, a link in its place, no folder to make) opens no store of the folder. A
// link is not followed: the file it names is not locked, a missing one not created.
TEST_F(ProviderStartup, ADataFolderWhoseLockIsNotTakenIsLeftAsItWas) {
  const std::string elsewhere = "set TELVO_PROVIDER_DATA to another folder";
  // Another provider's folder: the test holds its lock.
  const fs::path held = dir / "held";
  fs::create_directories(held);
  auto other = platform::ExclusiveFileLock::acquire(held / "provider.lock");
  ASSERT_TRUE(other.has_value()) << other.error().os.to_string();
  // A regular file where the data folder's parent should be: not even root makes a folder there.
  std::ofstream(dir / "plain-file") << "not a folder";
  const fs::path under_file = dir / "plain-file" / "data";
  std::vector<Refusal> refusals = {
      {"held by another provider", held.string(), kRefused + "another Provider already owns this store", ""},
      {"under a file", under_file.string(), kRefused + "Provider I/O failed: ",
       "; " + (dir / "plain-file").string() + " is a file where the folder of " +
           (under_file / "provider.lock").string() + " must be: move it away, or " + elsewhere},
  };
  // The lock as a link to a file outside the folder, and as a link to nothing.
  const fs::path outside = dir / "outside.txt";
  const fs::path nowhere = dir / "nowhere.txt";
  std::ofstream(outside) << "someone else's";
  const fs::path linked = dir / "linked";
  const fs::path dangling = dir / "dangling";
  testing::CasesNotRun not_run;
  if (not_run.can_run("the lock as a link", testing::Plant::link)) {
    fs::create_directories(linked);
    fs::create_directories(dangling);
    fs::create_symlink(outside, linked / "provider.lock");
    fs::create_symlink(nowhere, dangling / "provider.lock");
    for (const fs::path& data : {linked, dangling}) {
      refusals.push_back({data.filename().string(), data.string(),
                          kRefused + "Provider I/O failed: " + (data / "provider.lock").string() +
                              " is not a regular file",
                          ""});
    }
  }
  for (const Refusal& refusal : refusals) expect_refused(refusal);
  EXPECT_EQ(names_in(held), std::set<std::string>{"provider.lock"});
  EXPECT_FALSE(fs::exists(under_file));
  if (fs::exists(linked)) {
    EXPECT_EQ(names_in(linked), std::set<std::string>{"provider.lock"});
    EXPECT_EQ(names_in(dangling), std::set<std::string>{"provider.lock"});
    EXPECT_EQ(startup_file_bytes(outside), "someone else's");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(ProviderStartup, AReadOnlyDataFolderIsNamedWithWhatToDo) {
  if (permissions_do_not_bind()) {
    GTEST_SKIP() << "folder permissions do not bind this process (root, or Windows), so no folder is read-only "
                    "to the provider it starts; a data folder below a file stands for it in "
                    "ALibraryDatabaseThatCannotOpenIsNamedWithWhatToDo";
  }
  const fs::path data = dir / "read-only";
  fs::create_directories(data);
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
  // Its lock is the first file the provider would make there.
  expect_refused({"read-only", data.string(), kRefused + "Provider I/O failed: ",
                  "; cannot create or write " + (data / "provider.lock").string() + ": make the data folder " +
                      data.string() + " writable (or its parent, to create it), or set TELVO_PROVIDER_DATA to "
                      "another folder"});
  fs::permissions(data, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(data));
}

// A missing data folder whose parent can be written is made, as the front end expects.
TEST_F(ProviderStartup, AMissingDataFolderIsMade) {
  auto env = provider_environment(dir.path());
  env["TELVO_PROVIDER_DATA"] = (dir / "new" / "data").string();
  ProviderProcess p({"--database", tasks().string()}, env);
  ASSERT_TRUE(p.send_line(handshake_frame("h1")));
  EXPECT_TRUE(p.read_line().has_value());
  p.close_input();
  EXPECT_EQ(p.wait_exit(), 0);
  EXPECT_TRUE(fs::exists(dir / "new" / "data" / "bdl" / "bdl.db"));
}

TEST(ProviderHelp, TheUsageGoesToStandardOutputWithExitCodeZero) {
  TempDir dir;
  const auto env = provider_environment(dir.path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "--database", "/x"}}) {
    SCOPED_TRACE(args.size() == 1 ? args[0] : args[0] + " and more");
    ProviderProcess p(args, env);
    EXPECT_EQ(p.read_line().value_or(""), "usage: provider --database <absolute-path>");
    std::string rest;
    while (auto line = p.read_line()) rest += *line + "\n";
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.stderr_text(), "");
    EXPECT_NE(rest.find("\n  TELVO_PROVIDER_DATA "), std::string::npos) << rest;
  }
  // Any other word is still the usage failure.
  for (const char* word : {"--bogus", "-x", "help"}) {
    ProviderProcess p({word}, env);
    EXPECT_EQ(p.wait_exit(), 1) << word;
    EXPECT_EQ(p.stderr_text(), kRefused + "usage: provider --database <absolute-path>\n") << word;
    EXPECT_FALSE(p.read_line(std::chrono::milliseconds(50)).has_value()) << word;
  }
}

}  // namespace
}  // namespace telvo::testing
