// End-to-end: how the built kelm-provider refuses to start, and what it says about itself. Every
// refusal is one line on standard error that names the variable or the path at fault and what to
// do, with exit code 1, nothing on standard output and nothing created.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/json_write.hpp"
#include "core/line_text.hpp"
#include "core/sqlite.hpp"
#include "core/utf16.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "platform/file_lock.hpp"
#include "provider_process.hpp"
#include "startup_line_match.hpp"
#include "platform/environment.hpp"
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

// The lines of a text, each without its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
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
    // A provider that starts after all ends at the end of its input, not waiting for frames.
    p.close_input();
    EXPECT_EQ(p.wait_exit(), 1);
    const std::string& err = p.stderr_text();
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_TRUE(err.starts_with(refusal.begins)) << err;
    EXPECT_TRUE(err.ends_with(refusal.ends + "\n")) << err;
    EXPECT_NE(startup_line_of(err.substr(0, err.size() - 1)), "") << "not a listed start-up line: " << err;
    EXPECT_FALSE(p.read_line(std::chrono::milliseconds(50)).has_value());
    EXPECT_FALSE(fs::exists(tasks().parent_path()));
    EXPECT_TRUE(fs::is_empty(work()));
  }

  // Starts a provider on `database` with the data folder `data` (and `extra` in its environment),
  // expects exit code 1, nothing on standard output and listed start-up lines, the last of them
  // its only refusal, and gives that one (the notices of the optional parts come before it).
  std::string refusal_line(const fs::path& data, const fs::path& database,
                           const std::map<std::string, std::string>& extra = {}) {
    auto env = provider_environment(dir.path());
    env["TELVO_PROVIDER_DATA"] = data.string();
    for (const auto& [name, value] : extra) env[name] = value;
    ProviderProcess p({"--database", database.string()}, env);
    p.close_input();  // a provider that started ends here, with exit code 0
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_FALSE(p.read_line(std::chrono::milliseconds(50)).has_value());
    const std::vector<std::string> lines = lines_of(p.stderr_text());
    if (lines.empty()) {
      ADD_FAILURE() << "no refusal";
      return {};
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(startup_line_of(lines[i]), "") << "not a listed start-up line: " << lines[i];
      EXPECT_EQ(lines[i].starts_with(kRefused), i + 1 == lines.size()) << lines[i];
    }
    return lines.back();
  }
  // A provider started on `database` and the default data folder, answered and stopped: both
  // databases are there.
  void start_and_stop(const fs::path& database) {
    ProviderProcess p({"--database", database.string()}, provider_environment(dir.path()));
    ASSERT_TRUE(p.send_line(handshake_frame("h1")));
    ASSERT_TRUE(p.read_line().has_value());
    p.close_input();
    ASSERT_EQ(p.wait_exit(), 0) << p.stderr_text();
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
  // Files shorter than a page, down to one byte (which SQLite on Linux takes for an empty database).
  const fs::path one_byte = dir / "one-byte";
  fs::create_directories(one_byte / "bdl");
  std::ofstream(one_byte / "bdl" / "bdl.db", std::ios::binary) << "x";
  const fs::path few_bytes = dir / "few-bytes";
  fs::create_directories(few_bytes / "bdl");
  std::ofstream(few_bytes / "bdl" / "bdl.db", std::ios::binary) << std::string(300, 'x');
  const std::string damaged_before = startup_file_bytes(damaged / "bdl" / "bdl.db");
  const std::string foreign_before = startup_file_bytes(foreign / "bdl" / "bdl.db");
  const std::string newer_before = startup_file_bytes(newer / "bdl" / "bdl.db");
  const std::string elsewhere = "set TELVO_PROVIDER_DATA to another folder";
  auto database = [](const fs::path& root) { return (root / "bdl" / "bdl.db").string(); };
  const auto no_database = [&](const fs::path& root) {
    return kRefused + "BDL store failed: file is not a database; " + database(root) +
           " is damaged: restore the data folder from a backup, or move the file away to start with an empty "
           "library";
  };

  std::vector<Refusal> refusals = {
      {"damaged", damaged.string(), no_database(damaged), ""},
      {"one byte", one_byte.string(), no_database(one_byte), ""},
      {"a few hundred bytes", few_bytes.string(), no_database(few_bytes), ""},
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
  // Something other than a file where the library database or a file SQLite keeps beside it must
  // be: a folder, and each special file this system has in place of the -wal file.
  const auto not_a_file = [&](const fs::path& at) {
    return kRefused + "BDL store failed: " + at.string() +
           " is not a regular file; something other than a file is where the library database or its -wal or -shm "
           "file must be: move " + at.string() + " away (for bdl.db the provider then makes a new, empty library), "
           "or " + elsewhere;
  };
  std::vector<fs::path> in_the_way;
  for (const std::string name : {"bdl.db", "bdl.db-wal", "bdl.db-shm"}) {
    const fs::path root = dir / ("folder-as-" + name);
    fs::create_directories(root / "bdl" / name);
    refusals.push_back({"a folder as " + name, root.string(), not_a_file(root / "bdl" / name), ""});
    in_the_way.push_back(root / "bdl" / name);
  }
  testing::CasesNotRun not_run;
  for (const testing::SpecialFile kind : not_run.special_files()) {
    const fs::path root = dir / ("special-" + testing::special_file_name(kind));
    fs::create_directories(root / "bdl");
    testing::make_special_file(root / "bdl" / "bdl.db-wal", kind);
    // A link to a device is refused as a link.
    const fs::path wal = root / "bdl" / "bdl.db-wal";
    refusals.push_back({testing::special_file_name(kind) + " as bdl.db-wal", root.string(),
                        kind == testing::SpecialFile::DeviceLink
                            ? kRefused + "BDL store failed: " + wal.string() +
                                  " is not a regular file; a link is where the library database, its -wal or -shm "
                                  "file or its folder must be: move it away, or " + elsewhere
                            : not_a_file(wal),
                        ""});
    in_the_way.push_back(root / "bdl" / "bdl.db-wal");
  }
  for (const Refusal& refusal : refusals) expect_refused(refusal);
  EXPECT_EQ(startup_file_bytes(damaged / "bdl" / "bdl.db"), damaged_before);
  EXPECT_EQ(startup_file_bytes(one_byte / "bdl" / "bdl.db"), "x");
  EXPECT_EQ(startup_file_bytes(few_bytes / "bdl" / "bdl.db"), std::string(300, 'x'));
  EXPECT_EQ(startup_file_bytes(foreign / "bdl" / "bdl.db"), foreign_before);
  EXPECT_EQ(startup_file_bytes(newer / "bdl" / "bdl.db"), newer_before);
  // Nothing beside the library database: the data folder's lock, which the start made, went with it.
  for (const fs::path& root : {damaged, one_byte, few_bytes, foreign, newer}) {
    EXPECT_EQ(names_in(root), (std::set<std::string>{"bdl"})) << root;
    EXPECT_EQ(names_in(root / "bdl"), std::set<std::string>{"bdl.db"}) << root;
  }
  // What was in the way is left as it was, and nothing was made beside it.
  for (const fs::path& at : in_the_way) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << at;
    EXPECT_EQ(names_in(at.parent_path()), std::set<std::string>{at.filename().string()}) << at;
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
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
      {"held by another provider", held.string(),
       kRefused + "another Provider already owns this store; the data folder " + held.string() +
           " is in use by another provider: stop that provider, or set TELVO_PROVIDER_DATA to another folder",
       ""},
      {"under a file", under_file.string(), kRefused + "Provider I/O failed: ",
       "; " + (dir / "plain-file").string() + " is a file where the folder of " +
           (under_file / "provider.lock").string() + " must be: move it away, or " + elsewhere},
  };
  // A folder in the lock file's place.
  const fs::path folder_lock = dir / "folder-lock";
  fs::create_directories(folder_lock / "provider.lock");
  refusals.push_back({"a folder as its lock", folder_lock.string(),
                      kRefused + "Provider I/O failed: " + (folder_lock / "provider.lock").string() +
                          " is not a regular file; move it away (the provider makes its lock file again), or set "
                          "TELVO_PROVIDER_DATA to another folder",
                      ""});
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
                              " is not a regular file; move it away (the provider makes its lock file again), or set "
                              "TELVO_PROVIDER_DATA to another folder",
                          ""});
    }
  }
  for (const Refusal& refusal : refusals) expect_refused(refusal);
  EXPECT_EQ(names_in(held), std::set<std::string>{"provider.lock"});
  EXPECT_EQ(names_in(folder_lock), std::set<std::string>{"provider.lock"});
  EXPECT_FALSE(fs::exists(under_file));
  if (fs::exists(linked)) {
    EXPECT_EQ(names_in(linked), std::set<std::string>{"provider.lock"});
    EXPECT_EQ(names_in(dangling), std::set<std::string>{"provider.lock"});
    EXPECT_EQ(startup_file_bytes(outside), "someone else's");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

// The library database, its folder and the task database's lock file are the provider's own: a
// link in their place is refused as the data folder's lock refuses one, not followed, so that
// neither a database nor a lock file is made or used outside (a dangling link would create one).
TEST_F(ProviderStartup, LinksInPlaceOfTheLibraryDatabaseOrTheTaskDatabaseLockAreRefused) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  const fs::path nowhere = dir / "nowhere";
  const fs::path outside = dir / "outside-library";
  fs::create_directories(outside);
  const fs::path dangling_file = dir / "dangling-file";
  fs::create_directories(dangling_file / "bdl");
  fs::create_symlink(nowhere, dangling_file / "bdl" / "bdl.db");
  const fs::path linked_folder = dir / "linked-folder";
  fs::create_directories(linked_folder);
  fs::create_directory_symlink(outside, linked_folder / "bdl");
  std::vector<Refusal> refusals = {
      {"bdl.db as a dangling link", dangling_file.string(),
       kRefused + "BDL store failed: " + (dangling_file / "bdl" / "bdl.db").string() + " is not a regular file", ""},
      {"bdl as a link to a folder outside", linked_folder.string(),
       kRefused + "BDL store failed: " + (linked_folder / "bdl").string() + " is not a regular file", ""},
  };
  // The files SQLite keeps beside the library database: a dangling link would make one outside,
  // a link to a file outside would have SQLite write into it.
  std::ofstream(outside / "victim", std::ios::binary) << "someone else's";
  for (const std::string name : {"bdl.db-wal", "bdl.db-shm"}) {
    for (const bool dangling : {true, false}) {
      const fs::path root = dir / ((dangling ? "dangling-" : "linked-") + name);
      fs::create_directories(root / "bdl");
      fs::create_symlink(dangling ? nowhere : outside / "victim", root / "bdl" / name);
      refusals.push_back({name + (dangling ? " as a dangling link" : " as a link to a file outside"), root.string(),
                          kRefused + "BDL store failed: " + (root / "bdl" / name).string() + " is not a regular file",
                          ""});
    }
  }
  for (const Refusal& refusal : refusals) expect_refused(refusal);
  EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
  EXPECT_EQ(names_in(outside), std::set<std::string>{"victim"});
  EXPECT_EQ(startup_file_bytes(outside / "victim"), "someone else's");

  // The task database's lock as a dangling link; the library database is fine.
  const fs::path database = dir / "locked" / "tasks.db";
  fs::create_directories(database.parent_path());
  const fs::path no_lock = dir / "no-lock";
  fs::create_symlink(no_lock, dir / "locked" / "tasks.db.provider.lock");
  auto env = provider_environment(dir.path());
  ProviderProcess p({"--database", database.string()}, env, work());
  p.close_input();
  EXPECT_EQ(p.wait_exit(), 1);
  // The last line: the provider may have told of optional parts it left out before.
  const std::string& err = p.stderr_text();
  EXPECT_EQ(err.substr(err.find_last_of('\n', err.size() - 2) + 1),
            kRefused + "Provider I/O failed: " +
                (fs::canonical(database.parent_path()) / "tasks.db.provider.lock").string() +
                " is not a regular file; move it away (the provider makes its lock file again), or start with "
                "another --database\n")
      << err;
  EXPECT_FALSE(p.read_line(std::chrono::milliseconds(50)).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(no_lock)));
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


// A task database that cannot be used is named with what to do, after the store's or the
// system's own text; a file that is not this program's is left as it was.
TEST_F(ProviderStartup, ATaskDatabaseThatCannotBeUsedIsNamedWithWhatToDo) {
  const std::string elsewhere = "start with another --database";
  // A path that ends in a separator, a folder in the file's place, a folder in its lock's place.
  const fs::path no_file = dir / "no-file" / "";
  const fs::path folder = dir / "folder.db";
  fs::create_directories(folder);
  fs::create_directories(dir / "lock-folder" / "tasks.db.provider.lock");
  const fs::path lock_folder = dir / "lock-folder" / "tasks.db";
  // A file where a folder of the path must be.
  std::ofstream(dir / "plain-file") << "not a folder";
  const fs::path below_file = dir / "plain-file" / "sub" / "tasks.db";
  // No database at all, another program's SQLite file, one of a newer version.
  fs::create_directories(dir / "stores");
  const fs::path damaged = dir / "stores" / "damaged.db";
  std::ofstream(damaged, std::ios::binary) << std::string(8192, 'x');
  // Files shorter than a page, down to one byte (which SQLite on Linux takes for an empty database).
  const fs::path one_byte = dir / "stores" / "one-byte.db";
  std::ofstream(one_byte, std::ios::binary) << "x";
  const fs::path few_bytes = dir / "stores" / "few-bytes.db";
  std::ofstream(few_bytes, std::ios::binary) << std::string(300, 'x');
  const fs::path foreign = dir / "stores" / "foreign.db";
  const fs::path newer = dir / "stores" / "newer.db";
  {
    auto db = core::Connection::open(core::path_utf8_lossy(foreign));
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE notes(a); INSERT INTO notes VALUES (1);").has_value());
    auto later = core::Connection::open(core::path_utf8_lossy(newer));
    ASSERT_TRUE(later.has_value());
    ASSERT_TRUE(later->exec("PRAGMA user_version = 9999;").has_value());
  }
  const std::string damaged_before = startup_file_bytes(damaged);
  const std::string one_byte_before = startup_file_bytes(one_byte);
  const std::string few_bytes_before = startup_file_bytes(few_bytes);
  const std::string foreign_before = startup_file_bytes(foreign);
  const std::string newer_before = startup_file_bytes(newer);

  struct Case {
    std::string name;
    fs::path database;
    std::string begins;
    std::string ends;
  };
  const Case cases[] = {
      {"a path without a file name", no_file,
       kRefused + "Provider I/O failed: " + no_file.string() +
           " names no file; end the --database path with the task database's file name, such as tasks.db",
       ""},
      {"a folder", folder,
       kRefused + "Provider I/O failed: " + folder.string() + " is not a regular file; move it away, or " + elsewhere,
       ""},
      // The lock file is named after the database's canonical path.
      {"a folder as its lock", lock_folder, kRefused + "Provider I/O failed: ",
       "tasks.db.provider.lock is not a regular file; move it away (the provider makes its lock file again), or " +
           elsewhere},
      // The system's words of a path through a file differ between systems.
      {"below a file", below_file, kRefused + "Provider I/O failed: ",
       "; " + (dir / "plain-file").string() + " is a file where the folder of " + below_file.string() +
           " must be: move it away, or " + elsewhere},
      {"no database", damaged,
       kRefused + "Provider store failed: SQLite task store failed: file is not a database; " + damaged.string() +
           " is damaged or is no database: restore it from a backup, or move it away to start with no tasks",
       ""},
      {"one byte", one_byte,
       kRefused + "Provider store failed: SQLite task store failed: file is not a database; " + one_byte.string() +
           " is damaged or is no database: restore it from a backup, or move it away to start with no tasks",
       ""},
      {"a few hundred bytes", few_bytes,
       kRefused + "Provider store failed: SQLite task store failed: file is not a database; " + few_bytes.string() +
           " is damaged or is no database: restore it from a backup, or move it away to start with no tasks",
       ""},
      {"another program's", foreign,
       kRefused + "Provider store failed: unsupported SQLite task format of " + foreign.string() +
           ": another program's SQLite database (user_version 0 with 1 schema objects); left untouched; it is not "
           "this program's task database: move it away, or " + elsewhere,
       ""},
      {"a newer version's", newer,
       kRefused + "Provider store failed: unsupported SQLite task format migration-9999; " + newer.string() +
           " was written by a newer version of this program: run that version, or " + elsewhere,
       ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = refusal_line(dir / ("data-" + std::to_string(n++)), c.database);
    EXPECT_TRUE(line.starts_with(c.begins)) << line;
    EXPECT_TRUE(line.ends_with(c.ends)) << line;
    if (c.ends.empty()) EXPECT_EQ(line, c.begins);
  }
  EXPECT_FALSE(fs::exists(no_file));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(dir / "plain-file" / "sub"));
  EXPECT_EQ(startup_file_bytes(damaged), damaged_before);
  EXPECT_EQ(startup_file_bytes(one_byte), one_byte_before);
  EXPECT_EQ(startup_file_bytes(few_bytes), few_bytes_before);
  EXPECT_EQ(startup_file_bytes(foreign), foreign_before);
  EXPECT_EQ(startup_file_bytes(newer), newer_before);

  // An empty file is a new task database.
  const fs::path empty = dir / "stores" / "empty.db";
  std::ofstream(empty, std::ios::binary).flush();
  auto env = provider_environment(dir.path());
  env["TELVO_PROVIDER_DATA"] = (dir / "data-empty").string();
  ProviderProcess p({"--database", empty.string()}, env);
  ASSERT_TRUE(p.send_line(handshake_frame("h1")));
  EXPECT_TRUE(p.read_line().has_value());
  p.close_input();
  EXPECT_EQ(p.wait_exit(), 0) << p.stderr_text();
  EXPECT_GT(fs::file_size(empty), 0u);
}

// Where this process is not refused by file permissions, a user that is (nobody, for root) starts
// the provider: a read-only task database or library database and a folder where the task
// database cannot be made are named with what to do. On Windows the read-only attribute stands
// for the first two; folders have no such bit.
TEST_F(ProviderStartup, DatabasesThatCannotBeWrittenAreNamed) {
  const fs::path database = dir / "tasks-ro" / "tasks.db";
  {
    auto env = provider_environment(dir.path());
    ProviderProcess first({"--database", database.string()}, env);
    ASSERT_TRUE(first.send_line(handshake_frame("h1")));
    ASSERT_TRUE(first.read_line().has_value());
    first.close_input();
    ASSERT_EQ(first.wait_exit(), 0);
  }
  const fs::path library = dir / "data" / "bdl" / "bdl.db";
  ASSERT_TRUE(fs::is_regular_file(library));
  fs::create_directories(dir / "folder-ro");
  const fs::path in_locked_folder = dir / "folder-ro" / "tasks.db";
  const std::string read_only =
      kRefused + "Provider store failed: SQLite task store failed: attempt to write a readonly database; " +
      database.string() + " cannot be written: make it (and its -wal and -shm files) writable, or start with another "
      "--database";
  const std::string library_read_only =
      kRefused + "BDL store failed: attempt to write a readonly database; " + library.string() +
      " cannot be written: make it (and its -wal and -shm files) writable, or set TELVO_PROVIDER_DATA to another "
      "folder";
  // The exit code and the last line, the refusal after the notices.
  const auto start = [&](const fs::path& db) {
    auto env = provider_environment(dir.path());
    ProviderProcess p({"--database", db.string()}, env);
    p.close_input();  // a provider that started ends here, with exit code 0
    const int code = p.wait_exit();
    const std::vector<std::string> lines = lines_of(p.stderr_text());
    return std::to_string(code) + " " + (lines.empty() ? std::string() : lines.back());
  };
  // The task database's starts first: a library database that cannot be written stops every start.
  const fs::path unused = dir / "tasks-unused" / "tasks.db";
  const auto read_only_perms = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  if (!keeps_permission_bits()) {
    fs::permissions(database, read_only_perms);
    if (std::fstream(database, std::ios::in | std::ios::out | std::ios::binary).is_open()) {
      fs::permissions(database, fs::perms::owner_all);
      GTEST_SKIP() << "the read-only attribute does not keep this process from writing (Wine run as root), and the "
                      "POSIX permission bits of a folder are no access rights on Windows";
    }
    const std::string answer = start(database);
    fs::permissions(database, fs::perms::owner_all);
    fs::permissions(library, read_only_perms);
    const std::string library_answer = start(unused);
    fs::permissions(library, fs::perms::owner_all);
    EXPECT_EQ(answer, "1 " + read_only);
    EXPECT_EQ(library_answer, "1 " + library_read_only);
    EXPECT_FALSE(fs::exists(unused.parent_path()));
    GTEST_SKIP() << "a folder that cannot be written: the POSIX permission bits are no access rights on Windows";
  }
  // As root the starts run as user nobody, who must reach the program: a build folder below one
  // closed to other users (a checkout in /root, a folder of mktemp -d) keeps it out.
  constexpr std::string_view kUnreachable = "<the provider program cannot be reached>";
  const auto answer = answer_where_permissions_bind(dir.path(), [&] {
    std::error_code unreachable;
    (void)fs::status(provider_executable(), unreachable);
    if (unreachable) return std::string(kUnreachable);
    fs::permissions(database, read_only_perms);
    fs::permissions(dir / "folder-ro", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string tasks = start(database) + "|" + start(in_locked_folder);
    fs::permissions(library, read_only_perms);
    return tasks + "|" + start(unused);
  });
  fs::permissions(database, fs::perms::owner_all);
  fs::permissions(dir / "folder-ro", fs::perms::owner_all);
  fs::permissions(library, fs::perms::owner_all);
  if (!answer.answer) GTEST_SKIP() << answer.why_not;
  if (*answer.answer == kUnreachable) {
    GTEST_SKIP() << "user nobody, whom the permission checks run as, cannot reach " << provider_executable().string()
                 << ": a folder on its path is closed to other users";
  }
  EXPECT_EQ(*answer.answer, "1 " + read_only + "|1 " + kRefused +
                                "Provider I/O failed: Permission denied (os error 13); cannot create or open " +
                                in_locked_folder.string() + ": make the folder " + (dir / "folder-ro").string() +
                                " writable, or start with another --database|1 " + library_read_only);
  EXPECT_NE(startup_line_of(read_only), "");
  EXPECT_NE(startup_line_of(library_read_only), "");
  EXPECT_TRUE(fs::is_empty(dir / "folder-ro"));
  EXPECT_FALSE(fs::exists(unused.parent_path()));
}

// A second provider on the same data folder or the same task database is told which store is in
// use and what to do; the first goes on.
TEST_F(ProviderStartup, ASecondProviderIsToldWhichStoreIsInUse) {
  const fs::path database = dir / "tasks" / "tasks.db";
  auto env = provider_environment(dir.path());
  ProviderProcess first({"--database", database.string()}, env);
  ASSERT_TRUE(first.send_line(handshake_frame("h1")));
  ASSERT_TRUE(first.read_line().has_value());

  EXPECT_EQ(refusal_line(dir / "data", dir / "other" / "tasks.db"),
            kRefused + "another Provider already owns this store; the data folder " + (dir / "data").string() +
                " is in use by another provider: stop that provider, or set TELVO_PROVIDER_DATA to another folder");
  EXPECT_EQ(refusal_line(dir / "other-data", database),
            kRefused + "another Provider already owns this store; " + database.string() +
                " is in use by another provider: stop that provider, or start with another --database");
  // A refused start leaves nothing it made: not the data folder, its lock or its library database.
  EXPECT_FALSE(fs::exists(dir / "other-data"));
  fs::create_directories(dir / "own-data");
  EXPECT_NE(refusal_line(dir / "own-data", database), "");
  EXPECT_TRUE(fs::is_empty(dir / "own-data"));

  ASSERT_TRUE(first.send_line(handshake_frame("h2")));
  EXPECT_TRUE(first.read_line().has_value());
  first.close_input();
  EXPECT_EQ(first.wait_exit(), 0);
}

// A database that another program holds locked (SQLite waits five seconds for it) is named with
// that program and what to do, not as a folder to make writable.
TEST_F(ProviderStartup, ADatabaseAnotherProgramHoldsIsNamed) {
  start_and_stop(tasks());
  const fs::path library = dir / "data" / "bdl" / "bdl.db";
  struct Case {
    fs::path held;
    std::string line;
  };
  const Case cases[] = {
      {library, kRefused + "BDL store failed: database is locked; another program holds " + library.string() +
                    ": close that program, or set TELVO_PROVIDER_DATA to another folder"},
      {tasks(), kRefused + "Provider store failed: SQLite task store failed: database is locked; another program "
                           "holds " + tasks().string() + ": close that program, or start with another --database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held.string());
    auto other = core::Connection::open(core::path_utf8_lossy(c.held));
    ASSERT_TRUE(other.has_value());
    ASSERT_TRUE(other->exec("PRAGMA locking_mode = EXCLUSIVE").has_value());
    ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE").has_value());
    ASSERT_TRUE(other->exec("SELECT COUNT(*) FROM sqlite_master").has_value());
    EXPECT_EQ(refusal_line(dir / "data", tasks()), c.line);
    EXPECT_TRUE(startup_line_of(c.line) != "") << c.line;
  }
}

// The -wal and -shm files of both databases are theirs alone: a second name of another file (a
// hard link) in their place is refused, and so are a folder and a link, each named with what to
// do; the other file keeps what it held.
TEST_F(ProviderStartup, JournalFilesThatAreNotTheDatabasesOwnAreRefused) {
  start_and_stop(tasks());
  const fs::path library = dir / "data" / "bdl" / "bdl.db";
  const fs::path victim = dir / "victim.txt";
  std::ofstream(victim, std::ios::binary) << "someone else's";
  const auto task_file = [&](const char* suffix) { return fs::path(tasks().string() + suffix); };
  const auto library_file = [&](const char* suffix) { return fs::path(library.string() + suffix); };
  const std::string tasks_failed = kRefused + "Provider store failed: SQLite task store failed: ";
  const auto task_hard_link = [&](const fs::path& at) {
    return tasks_failed + at.string() + " is a hard link (the file has 2 names); SQLite would write the task "
           "database's journal into a file that has other names: replace " + at.string() +
           " with a copy of its own, or move it away, or start with another --database";
  };
  const auto library_hard_link = [&](const fs::path& at) {
    return kRefused + "BDL store failed: " + at.string() + " is a hard link (the file has 2 names); SQLite would "
           "write the library database's journal into a file that has other names: replace " + at.string() +
           " with a copy of its own, or move it away, or set TELVO_PROVIDER_DATA to another folder";
  };
  enum class Planted { hard_link, folder, dangling_link };
  struct Case {
    fs::path at;
    Planted planted;
    std::string line;
  };
  std::vector<Case> cases = {
      {task_file("-wal"), Planted::hard_link, task_hard_link(task_file("-wal"))},
      {task_file("-shm"), Planted::hard_link, task_hard_link(task_file("-shm"))},
      {library_file("-wal"), Planted::hard_link, library_hard_link(library_file("-wal"))},
      {library_file("-shm"), Planted::hard_link, library_hard_link(library_file("-shm"))},
      {task_file("-wal"), Planted::folder,
       tasks_failed + task_file("-wal").string() + " is not a regular file; something other than a file is where the "
           "task database's -wal or -shm file must be: move " + task_file("-wal").string() + " away, or start with "
           "another --database"},
  };
  testing::CasesNotRun not_run;
  if (not_run.can_run("a dangling link as tasks.db-shm", testing::Plant::link)) {
    cases.push_back({task_file("-shm"), Planted::dangling_link,
                     tasks_failed + task_file("-shm").string() + " is not a regular file; a link is where the task "
                         "database's -wal or -shm file must be: move it away, or start with another --database"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove(c.at);
    switch (c.planted) {
      case Planted::hard_link:
        fs::create_hard_link(victim, c.at);
        break;
      case Planted::folder:
        fs::create_directory(c.at);
        break;
      case Planted::dangling_link:
        fs::create_symlink(dir / "nowhere", c.at);
        break;
    }
    EXPECT_EQ(refusal_line(dir / "data", tasks()), c.line);
    EXPECT_NE(startup_line_of(c.line), "") << c.line;
    fs::remove(c.at);
  }
  EXPECT_EQ(startup_file_bytes(victim), "someone else's");
  EXPECT_EQ(fs::hard_link_count(victim), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere")));
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

// A standard stream the provider is started without: no input is its line and exit code 1, no
// output is refused, both before anything is made; without standard error it serves, and what it
// would write there goes nowhere, not into a file it opened in its place.
TEST_F(ProviderStartup, StandardStreamsItIsStartedWithout) {
  const fs::path data = dir / "streams-data";
  auto env = provider_environment(dir.path());
  env["TELVO_PROVIDER_DATA"] = data.string();
  {
    ProviderProcess p({"--database", tasks().string()}, env, {}, false, MissingStreams{.input = true});
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(p.stderr_text(), "TELVO provider: no stdin handle available; start the provider with its standard "
                               "input open (a pipe or a console)\n");
  }
  {
    ProviderProcess p({"--database", tasks().string()}, env, {}, false, MissingStreams{.output = true});
    p.close_input();
    EXPECT_EQ(p.wait_exit(), 1);
    EXPECT_EQ(p.stderr_text(), kRefused + "standard output is closed, so nothing the provider answers would arrive; "
                                          "start it with its standard output open (a pipe to the front end)\n");
  }
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(tasks().parent_path()));
  {
    ProviderProcess p({"--database", tasks().string()}, env, {}, false, MissingStreams{.error = true});
    ASSERT_TRUE(p.send_line(handshake_frame("h1")));
    EXPECT_TRUE(p.read_line().has_value());
    p.close_input();
    EXPECT_EQ(p.wait_exit(), 0);
  }
  // Its notices (no editor, no project root) were written nowhere.
  EXPECT_EQ(fs::file_size(data / "provider.lock"), 0u);
  EXPECT_EQ(fs::file_size(fs::path(tasks().string() + ".provider.lock")), 0u);
}

// A legacy task database that cannot be imported stops every start, naming the variable and the
// file, and writes nothing into the task database (a new one is not left behind); once the file
// is fixed the next start imports it.
TEST_F(ProviderStartup, ALegacyTaskDatabaseThatCannotBeImportedIsNamedUntilItIsFixed) {
  const fs::path not_a_database = dir / "legacy.txt";
  std::ofstream(not_a_database, std::ios::binary) << std::string(8192, 'x');
  const fs::path other_format = dir / "legacy-0.2.db";
  {
    auto db = core::Connection::open(core::path_utf8_lossy(other_format));
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE telvo_metadata(key TEXT PRIMARY KEY, value TEXT);"
                         "INSERT INTO telvo_metadata VALUES ('format_version', '0.2');")
                    .has_value());
  }
  const std::string after = "; TELVO_LEGACY_TASK_DB names {legacy}, which cannot be imported into {database}: "
                            "nothing was imported and each start tries again; fix the file, or unset "
                            "TELVO_LEGACY_TASK_DB";
  struct Case {
    fs::path legacy;
    std::string error;
  };
  const Case cases[] = {
      {not_a_database, "SQLite task store failed: file is not a database"},
      {other_format, "unsupported SQLite task format 0.2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legacy.string());
    const fs::path database = dir / ("tasks-" + std::to_string(n)) / "tasks.db";
    const fs::path data = dir / ("data-" + std::to_string(n++));
    const std::map<std::string, std::string> legacy_env = {{"TELVO_LEGACY_TASK_DB", c.legacy.string()}};
    const std::string refused = kRefused + "Provider store failed: " + c.error +
                                core::fill_line(after, {c.legacy.string(), database.string()});
    // A task database that was not there is not left behind, nor its lock file or folder: the
    // next start would take them for a new store.
    EXPECT_EQ(refusal_line(data, database, legacy_env), refused);
    EXPECT_FALSE(fs::exists(fs::symlink_status(database.parent_path())));
    // One that is there keeps what it holds, and gets no marker.
    {
      auto made = orchestrator::open_task_store(database);
      ASSERT_TRUE(made.has_value()) << made.error().to_string();
      ASSERT_TRUE((*made)->insert_task_with_accepted_event({"own-task-1", "corr-own", "2026-01-01T00:00:00.000Z"})
                      .has_value());
    }
    for (int start = 0; start < 2; ++start) {
      EXPECT_EQ(refusal_line(data, database, legacy_env), refused) << "start " << start;
      auto db = core::Connection::open(core::path_utf8_lossy(database));
      ASSERT_TRUE(db.has_value());
      auto marked = db->prepare("SELECT COUNT(*) FROM telvo_metadata WHERE key = 'module_split_import_v1'");
      ASSERT_TRUE(marked.has_value());
      ASSERT_TRUE(marked->step().has_value());
      EXPECT_EQ(marked->read_int64(0).value_or(-1), 0) << "start " << start;
      auto own = db->prepare("SELECT COUNT(*) FROM tasks WHERE task_id = 'own-task-1'");
      ASSERT_TRUE(own.has_value());
      ASSERT_TRUE(own->step().has_value());
      EXPECT_EQ(own->read_int64(0).value_or(-1), 1) << "start " << start;
    }

    // The file fixed: an older task database of the same format, holding one task of this module.
    fs::remove(c.legacy);
    {
      auto legacy = orchestrator::open_task_store(c.legacy);
      ASSERT_TRUE(legacy.has_value()) << legacy.error().to_string();
      ASSERT_TRUE((*legacy)->insert_task_with_accepted_event({"legacy-task-1", "corr-1", "2026-01-01T00:00:00.000Z"})
                      .has_value());
      ASSERT_TRUE((*legacy)->checkpoint_task_database().has_value());
    }
    auto env = provider_environment(dir.path());
    env["TELVO_PROVIDER_DATA"] = data.string();
    env["TELVO_LEGACY_TASK_DB"] = c.legacy.string();
    ProviderProcess again({"--database", database.string()}, env);
    ASSERT_TRUE(again.send_line(request_frame("g1", "task.get", R"({"taskId":"legacy-task-1"})")));
    const json::Value got = again.read_frame();
    EXPECT_NE(json::to_compact_string(got).find(R"("taskId":"legacy-task-1")"), std::string::npos)
        << json::to_compact_string(got);
    again.close_input();
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_EQ(again.stderr_text().find("TELVO KELM module failed"), std::string::npos) << again.stderr_text();
  }
}

// Settings taken as they are: the process starts, serves what they configure, and says on
// standard error what will fail.
// A data folder or task database on a file system that holds no files of its own (/proc) is
// refused as one where no file can be made: no advice to make /proc writable.
TEST_F(ProviderStartup, AFolderWhereNoFileCanBeMadeIsNamedSo) {
  std::error_code ignored;
  if (!platform::is_absolute_path("/proc") || !fs::is_directory("/proc/self", ignored)) {
    GTEST_SKIP() << "no /proc file system here (on Windows /proc is no absolute path)";
  }
  const std::string no_entry = "No such file or directory (os error 2)";
  const std::string no_file = "; no file can be made in /proc (" + no_entry +
                              "): it is on a file system that holds no files of its own (such as /proc); ";
  EXPECT_EQ(refusal_line("/proc/telvo-data", tasks()),
            kRefused + "Provider I/O failed: " + no_entry + no_file + "set TELVO_PROVIDER_DATA to another folder");
  EXPECT_FALSE(fs::exists(tasks().parent_path()));
  EXPECT_EQ(refusal_line(dir / "data", "/proc/telvo-tasks/tasks.db"),
            kRefused + "Provider I/O failed: " + no_entry + no_file + "start with another --database");
}

// A data folder or task database on /sys, where even root may make no file: the refusal says to
// choose another folder, never to make /sys writable.
TEST_F(ProviderStartup, AFolderOnASystemFileSystemIsNamedSo) {
  std::error_code ignored;
  if (!platform::is_absolute_path("/sys") || !fs::is_directory("/sys/kernel", ignored)) {
    GTEST_SKIP() << "no sysfs at /sys here (on Windows /sys is no absolute path)";
  }
  const std::string advice =
      ": /sys is on a system or read-only file system (sysfs, procfs, a read-only mount), where nobody can make a "
      "file: ";
  struct Case {
    fs::path data;
    fs::path database;
    std::string what_to_do;
  };
  const Case cases[] = {
      {"/sys/telvo-data", tasks(), "set TELVO_PROVIDER_DATA to another folder"},
      {dir / "data", "/sys/telvo-tasks/tasks.db", "start with another --database"},
  };
  for (const Case& c : cases) {
    const std::string line = refusal_line(c.data, c.database);
    EXPECT_TRUE(line.starts_with(kRefused + "Provider I/O failed: ")) << line;
    EXPECT_TRUE(line.ends_with(advice + c.what_to_do)) << line;
    EXPECT_EQ(line.find("writable"), std::string::npos) << line;
  }
}

TEST_F(ProviderStartup, SettingsTakenAsTheyAreAreServedWithTheirLine) {
  std::ofstream(dir / "plain-file") << "not a folder";
  auto env = provider_environment(dir.path());
  env["TELVO_WAREHOUSE_ROOT"] = (dir / "plain-file").string();
  env["TELVO_PROJECT_ROOT"] = (dir / "no-project").string();
  env["TELVO_LEGACY_TASK_DB"] = (dir / "no-legacy.db").string();
  ProviderProcess p({"--database", tasks().string()}, env);
  ASSERT_TRUE(p.send_line(request_frame("r1", "warehouse.listEntries")));
  const json::Value answer = p.read_frame();
  EXPECT_NE(json::to_compact_string(answer).find(R"("ok":true)"), std::string::npos) << json::to_compact_string(answer);
  p.close_input();
  EXPECT_EQ(p.wait_exit(), 0);
  const std::string& err = p.stderr_text();
  for (const std::string& line :
       {"TELVO provider: TELVO_WAREHOUSE_ROOT=" + (dir / "plain-file").string() + " cannot be a folder, " +
            (dir / "plain-file").string() + " is a file",
        "TELVO provider: TELVO_PROJECT_ROOT=" + (dir / "no-project").string() + " names no folder",
        "TELVO provider: TELVO_LEGACY_TASK_DB=" + (dir / "no-legacy.db").string() + " names no file"}) {
    EXPECT_NE(("\n" + err).find("\n" + line), std::string::npos) << line << "\nin:\n" << err;
  }
  for (const std::string& line : lines_of(err)) {
    EXPECT_NE(startup_line_of(line), "") << "not a listed start-up line: " << line;
  }
}

TEST(ProviderHelp, TheUsageGoesToStandardOutputWithExitCodeZero) {
  TempDir dir;
  const auto env = provider_environment(dir.path());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "--database", "/x"}}) {
    SCOPED_TRACE(args.size() == 1 ? args[0] : args[0] + " and more");
    ProviderProcess p(args, env);
    EXPECT_EQ(p.read_line().value_or(""), "usage: kelm-provider --database <absolute-path>");
    std::string rest;
    while (auto line = p.read_line()) rest += *line + "\n";
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.stderr_text(), "");
    EXPECT_NE(rest.find("\n  TELVO_PROVIDER_DATA "), std::string::npos) << rest;
    // The maintenance commands with their whole argument lists.
    EXPECT_NE(rest.find("kelm-provider --data-snapshot --profile <folder> --token <token> --binding <binding>\n"),
              std::string::npos)
        << rest;
    EXPECT_NE(rest.find("kelm-provider --data-restore | --data-migrate | --data-commit\n"
                        "                     --profile <folder> --token <token> --binding <binding> --receipt "
                        "<receipt>\n"),
              std::string::npos)
        << rest;
    EXPECT_EQ(rest.find("provider --data-snapshot |"), std::string::npos) << rest;
  }
  // Any other word is still the usage failure.
  for (const char* word : {"--bogus", "-x", "help"}) {
    ProviderProcess p({word}, env);
    EXPECT_EQ(p.wait_exit(), 1) << word;
    EXPECT_EQ(p.stderr_text(),
              kRefused + "usage: provider --database <absolute-path>; kelm-provider --help shows every form\n")
        << word;
    EXPECT_FALSE(p.read_line(std::chrono::milliseconds(50)).has_value()) << word;
  }
}

}  // namespace
}  // namespace telvo::testing
