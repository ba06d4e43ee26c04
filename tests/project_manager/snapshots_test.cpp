// Snapshots: creation, verification, restore with quarantine, the refusals, the mends, and
// pruning.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "project_manager/project_identity.hpp"
#include "project_manager/snapshot_prune.hpp"
#include "project_manager/snapshots.hpp"
#include "project_test_support.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;
using orchestrator::SnapshotManifestEntry;
using test::read_text;
using test::write_text;

const std::vector<std::string> kScopes = {"Assets", "Packages", "ProjectSettings"};

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(root() / "Assets/a.txt", "alpha");
    write_text(root() / "Assets/Sub/b.txt", "be");
    write_text(root() / "Packages/manifest.json", "{}");
    write_text(root() / "ProjectSettings/ProjectVersion.txt", "v");
  }
  fs::path root() const { return dir_ / "project"; }
  ProjectContext project() const { return {"p", root()}; }
  fs::path snapshot_dir(const std::string& id) const { return root() / ".telvo/snapshots" / id; }

  testing::TempDir dir_;
};

std::vector<std::string> sorted_paths(const std::vector<SnapshotManifestEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Identifier, Rule) {
  for (const char* ok : {"snap-one", "plan_7-recovery", "A"}) EXPECT_TRUE(validate_identifier(ok));
  for (const char* bad : {"", "a b", "a.b", "a/b", "é"}) {
    auto r = validate_identifier(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), "invalid identifier");
  }
}

TEST_F(SnapshotTest, CreateCopiesVerifiesAndWritesTheManifest) {
  ::telvo::testing::CasesNotRun not_run;
  if (not_run.can_run("a link left out", ::telvo::testing::Plant::link)) {
    fs::create_symlink(root() / "Assets/a.txt", root() / "Assets/link");
  }
  auto snap = create_project_snapshot(project(), "s1", {"Assets", "Packages", "Missing"});
  ASSERT_TRUE(snap) << snap.error().to_string();
  EXPECT_EQ(snap->directory, snapshot_dir("s1"));
  EXPECT_EQ(snap->scopes, (std::vector<std::string>{"Assets", "Packages", "Missing"}));
  EXPECT_EQ(sorted_paths(snap->entries),
            (std::vector<std::string>{"Assets/Sub/b.txt", "Assets/a.txt"}));
  EXPECT_EQ(read_text(snapshot_dir("s1") / "Packages/manifest.json"), "{}");  // copied, unlisted
  EXPECT_FALSE(fs::exists(fs::symlink_status(snapshot_dir("s1") / "Assets/link")));
  const std::string manifest = read_text(snapshot_dir("s1") / "manifest.json");
  EXPECT_TRUE(manifest.starts_with("{\n  \"schemaVersion\": 2,\n  \"snapshotId\": \"s1\",\n"
                                   "  \"projectIdentity\": \"" + *project_path_digest(root()) +
                                   "\",\n  \"scopes\": [\n    \"Assets\",\n"));
  EXPECT_TRUE(manifest.ends_with("\"verified\": true\n}"));
  EXPECT_EQ(fs::last_write_time(snapshot_dir("s1") / "Assets/a.txt"),
            fs::last_write_time(root() / "Assets/a.txt"));
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(SnapshotTest, CreationRefusals) {
  struct Case {
    std::string id;
    std::vector<std::string> scopes;
    std::string message;
  };
  ASSERT_TRUE(create_project_snapshot(project(), "taken", kScopes));
  const Case cases[] = {
      {"bad id", kScopes, "invalid identifier"},
      {"s", {}, "snapshot needs at least one scope"},
      {"s", {"Assets", "../x"}, "invalid snapshot scope"},
      {"s", {"."}, "invalid snapshot scope"},
      {"s", {".telvo"}, "invalid snapshot scope"},
      {"taken", kScopes, "snapshot already exists"},
  };
  for (const Case& c : cases) {
    auto r = create_project_snapshot(project(), c.id, c.scopes);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().to_string(), c.message);
  }
  EXPECT_FALSE(fs::exists(snapshot_dir("s")));
}

TEST_F(SnapshotTest, RoundTripQuarantinesTheReplacedContent) {
  auto snap = create_project_snapshot(project(), "s1", {"Assets", "Extra"});
  ASSERT_TRUE(snap);
  write_text(root() / "Assets/a.txt", "changed");
  write_text(root() / "Assets/new.txt", "new");
  write_text(root() / "Extra/late.txt", "late");  // absent at creation
  ASSERT_TRUE(restore_project_snapshot(project(), "s1", snap->directory));
  EXPECT_EQ(read_text(root() / "Assets/a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(root() / "Assets/new.txt"));
  EXPECT_FALSE(fs::exists(root() / "Extra"));
  EXPECT_EQ(read_text(root() / ".telvo/recovery/s1/Assets/a.txt"), "changed");
  EXPECT_EQ(read_text(root() / ".telvo/recovery/s1/Extra/late.txt"), "late");

  auto again = restore_project_snapshot(project(), "s1", snap->directory);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, core::IoErrc::AlreadyExists);
  EXPECT_EQ(again.error().to_string(), "recovery quarantine exists");
  EXPECT_EQ(read_text(root() / "Assets/a.txt"), "alpha");  // untouched
}

TEST_F(SnapshotTest, RestoreRefusalsLeaveTheProjectUntouched) {
  ASSERT_TRUE(create_project_snapshot(project(), "s1", {"Assets"}));
  const fs::path manifest = snapshot_dir("s1") / "manifest.json";
  const std::string original = read_text(manifest);
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = original;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string id;
    fs::path directory;
    std::string message;
    ::telvo::testing::Plant plants = ::telvo::testing::Plant::nothing;
  };
  const std::string identity = *project_path_digest(root());
  const Case cases[] = {
      {"outside", [] {}, "s1", dir_ / "s1", "snapshot is outside this project"},
      {"id", [] {}, "s2", snapshot_dir("s1"), "snapshot id does not match its directory"},
      {"no manifest", [&] { fs::remove(manifest); }, "s1", snapshot_dir("s1"),
       "snapshot manifest is missing"},
      {"version", [&] { write_text(manifest, edited("\"schemaVersion\": 2", "\"schemaVersion\": 1")); },
       "s1", snapshot_dir("s1"), "unknown snapshot manifest version"},
      {"unverified", [&] { write_text(manifest, edited("\"verified\": true", "\"verified\": false")); },
       "s1", snapshot_dir("s1"), "snapshot was never verified"},
      {"foreign", [&] { write_text(manifest, edited(identity, "sha256:" + std::string(64, '0'))); },
       "s1", snapshot_dir("s1"), "snapshot belongs to another project"},
      {"other snapshot", [&] { write_text(manifest, edited("\"snapshotId\": \"s1\"", "\"snapshotId\": \"s9\"")); },
       "s1", snapshot_dir("s1"), "snapshot manifest belongs to another snapshot"},
      {"escaping entry", [&] { write_text(manifest, edited("\"path\": \"Assets/", "\"path\": \"Assets/../../")); },
       "s1", snapshot_dir("s1"), "invalid snapshot scope"},
      {"size changed", [&] { write_text(snapshot_dir("s1") / "Assets/a.txt", "alpha!"); }, "s1",
       snapshot_dir("s1"), "snapshot does not match its manifest"},
      {"file missing", [&] { fs::remove(snapshot_dir("s1") / "Assets/Sub/b.txt"); }, "s1", snapshot_dir("s1"),
       "snapshot does not match its manifest"},
      {"link on the way",
       [&] {
         fs::rename(snapshot_dir("s1") / "Assets/Sub", dir_ / "Sub");
         fs::create_directory_symlink(dir_ / "Sub", snapshot_dir("s1") / "Assets/Sub");
       },
       "s1", snapshot_dir("s1"), "snapshot does not match its manifest", ::telvo::testing::Plant::link},
      {"folder in a file's place",
       [&] {
         fs::remove(snapshot_dir("s1") / "Assets/a.txt");
         fs::create_directory(snapshot_dir("s1") / "Assets/a.txt");
       },
       "s1", snapshot_dir("s1"), "snapshot does not match its manifest"},
  };
  ::telvo::testing::CasesNotRun not_run;
  for (const Case& c : cases) {
    if (!not_run.can_run(c.name, c.plants)) continue;
    write_text(manifest, original);
    // Put back what an earlier case damaged.
    if (fs::is_symlink(snapshot_dir("s1") / "Assets/Sub")) fs::remove(snapshot_dir("s1") / "Assets/Sub");
    fs::remove_all(dir_ / "Sub");
    if (fs::is_directory(fs::symlink_status(snapshot_dir("s1") / "Assets/a.txt"))) {
      fs::remove(snapshot_dir("s1") / "Assets/a.txt");
    }
    write_text(snapshot_dir("s1") / "Assets/a.txt", "alpha");
    write_text(snapshot_dir("s1") / "Assets/Sub/b.txt", "be");
    c.damage();
    write_text(root() / "Assets/a.txt", "current");
    auto r = restore_project_snapshot(project(), c.id, c.directory);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().to_string().starts_with(c.message)) << c.name << ": " << r.error().to_string();
    EXPECT_EQ(read_text(root() / "Assets/a.txt"), "current") << c.name;
    EXPECT_FALSE(fs::exists(root() / ".telvo/recovery")) << c.name;
  }
  write_text(manifest, "not json");
  auto corrupt = restore_project_snapshot(project(), "s1", snapshot_dir("s1"));
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().kind, core::IoErrc::InvalidData);
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(SnapshotTest, MovedProjectIsAnotherProject) {
  ASSERT_TRUE(create_project_snapshot(project(), "s1", {"Assets"}));
  fs::rename(root(), dir_ / "moved");
  ProjectContext moved{"p", dir_ / "moved"};
  auto r = restore_project_snapshot(moved, "s1", dir_ / "moved/.telvo/snapshots/s1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "snapshot belongs to another project");
}

TEST_F(SnapshotTest, DoubleDotNamesRestoreAndRepeatedScopesAreRefusedUpFront) {
  write_text(root() / "Assets/a..b.txt", "dots");
  auto snap = create_project_snapshot(project(), "s1", {"Assets"});
  ASSERT_TRUE(snap);
  write_text(root() / "Assets/a..b.txt", "changed");
  ASSERT_TRUE(restore_project_snapshot(project(), "s1", snapshot_dir("s1").string() + "/"));
  EXPECT_EQ(read_text(root() / "Assets/a..b.txt"), "dots");

  for (std::vector<std::string> scopes : {std::vector<std::string>{"Assets", "Assets"},
                                          std::vector<std::string>{"Assets", "Assets/Sub"}}) {
    fs::remove_all(root() / ".telvo");
    ASSERT_TRUE(create_project_snapshot(project(), "s2", scopes));
    write_text(root() / "Assets/a.txt", "current");
    auto r = restore_project_snapshot(project(), "s2", snapshot_dir("s2"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "recovery quarantine exists");
    EXPECT_EQ(read_text(root() / "Assets/a.txt"), "current");
  }
}

TEST_F(SnapshotTest, PruneReportsEveryEntryButTheKeptOnes) {
  EXPECT_TRUE(prune_project_snapshots(root(), {}).empty());  // no snapshot folder
  EXPECT_EQ(prune_project_snapshots(root(), {"A", "bad.id"}),
            (std::vector<std::string>{"snapshot id bad.id is invalid; nothing pruned"}));
  for (const char* id : {"keep", "old1", "old2"}) {
    ASSERT_TRUE(create_project_snapshot(project(), id, {"Assets"}));
  }
  std::filesystem::permissions(snapshot_dir("old2") / "Assets/a.txt", std::filesystem::perms(0444));
  std::filesystem::permissions(snapshot_dir("old2") / "Assets/Sub", std::filesystem::perms(0555));
  write_text(root() / ".telvo/snapshots/stray", "x");
  fs::create_directories(root() / ".telvo/snapshots/old.copy");
  ::telvo::testing::CasesNotRun not_run;
  const bool links = not_run.can_run("a linked entry", ::telvo::testing::Plant::link);
  if (links) fs::create_directory_symlink(root() / "Assets", root() / ".telvo/snapshots/linked");

  const auto messages = prune_project_snapshots(root(), {"keep"});
  EXPECT_EQ(messages.size(), links ? 5u : 4u);
  for (const char* m : {"snapshot old1 pruned", "snapshot old2 pruned",
                        "snapshot entry stray is not a plain directory; left in place",
                        "snapshot entry old.copy is not a snapshot identifier; left in place",
                        "snapshot entry linked is not a plain directory; left in place"}) {
    if (!links && std::string_view(m).find("linked") != std::string_view::npos) continue;
    EXPECT_NE(std::find(messages.begin(), messages.end(), m), messages.end()) << m;
  }
  EXPECT_TRUE(fs::exists(snapshot_dir("keep")));
  EXPECT_FALSE(fs::exists(snapshot_dir("old1")));
  EXPECT_FALSE(fs::exists(snapshot_dir("old2")));
  EXPECT_TRUE(fs::exists(root() / "Assets/a.txt"));  // the link's target is left alone
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

}  // namespace
}  // namespace telvo::project_manager
