// An apply is all or nothing: for install, upgrade, reinstall, removal and mixed sets, a failure
// of any one change it makes, a stop at any change (the process killed there) and a power loss at
// that stop, the next load of the project leaves it exactly as before the apply or exactly as the
// full apply does; a refusal leaves it exactly as before. "Exactly": every file of the project,
// the user's, the package folders' and both manifests, byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json_parse.hpp"
#include "project_manager/vpm/apply.hpp"
#include "project_manager/vpm/unity_project.hpp"
#include "support/folder_tree.hpp"
#include "support/power_loss.hpp"
#include "support/temp_dir.hpp"
#include "vpm_fixtures.hpp"

namespace telvo::project_manager::vpm {
namespace {

using namespace testing;
using telvo::testing::PowerLossRecorder;
using telvo::testing::TempDir;
namespace fs = std::filesystem;

PackageManifest transaction_manifest_of(const PkgSpec& spec) {
  auto m = parse_package_manifest(*json::parse_json_value_from_slice(manifest_json(spec)));
  if (!m) throw std::runtime_error(m.error().message);
  return *m;
}

// A project holding com.example.pkg 0.9.0 and com.example.gone 1.0.0 (locked, declared), the
// user's files, Unity's manifest naming com.example.a, and two legacy paths; local package sources
// beside it.
class VpmApplyTransaction : public ::testing::Test {
 protected:
  void SetUp() override {
    make_project(base, "2022.3.22f1", {{"com.example.pkg", "0.9.0"}, {"com.example.gone", "1.0.0"}},
                 {{"com.example.pkg", "0.9.0", {}, ""}, {"com.example.gone", "1.0.0", {}, ""}});
    write_text(base / "Packages" / "com.example.pkg" / "Runtime" / "Pkg.cs", "pkg 0.9.0");
    write_text(base / "Packages" / "com.example.gone" / "Gone.cs", "gone");
    write_text(base / "Packages" / "manifest.json",
               R"({"dependencies":{"com.example.a":"1.0.0","com.unity.ugui":"1.0.0"},"scopedRegistries":[]})");
    write_text(base / "Assets" / "Mine.txt", "the user's");
    write_text(base / "Assets" / "Legacy.cs", "legacy file");
    write_text(base / "Assets" / "LegacyDir" / "Old.cs", "legacy folder");
    write_text(base / "Assets" / "LegacyDir" / "Sub" / "Older.cs", "legacy folder 2");
    for (const auto& [name, version] : {std::pair{"com.example.a", "1.0.0"}, std::pair{"com.example.pkg", "1.0.0"},
                                        std::pair{"com.example.pkg", "0.9.0"}}) {
      const fs::path folder = dir / "src" / (std::string(name) + "-" + version);
      write_text(folder / "package.json", manifest_json({name, version, {}, ""}));
      write_text(folder / "Runtime" / "New.cs", std::string(name) + " " + version);
      write_text(folder / "Editor" / "Tool.cs", "tool");
    }
  }

  PackageChange install(const std::string& name, const std::string& version) const {
    PackageManifest m = transaction_manifest_of({name, version, {}, ""});
    m.local_folder = dir / "src" / (name + "-" + version);
    return PackageChange{true, std::move(m), RemoveReason::Requested};
  }

  struct Set {
    const char* name;
    ChangeSet changes;
  };
  std::vector<Set> sets() const {
    std::vector<Set> out;
    {
      ChangeSet s;
      s.packages["com.example.a"] = install("com.example.a", "1.0.0");
      s.declare.emplace_back("com.example.a", "1.0.0");
      out.push_back({"install", std::move(s)});
    }
    {
      ChangeSet s;
      s.packages["com.example.pkg"] = install("com.example.pkg", "1.0.0");
      s.declare.emplace_back("com.example.pkg", "1.0.0");
      out.push_back({"upgrade", std::move(s)});
    }
    {
      ChangeSet s;
      s.packages["com.example.pkg"] = install("com.example.pkg", "0.9.0");
      out.push_back({"reinstall", std::move(s)});
    }
    {
      ChangeSet s;
      s.packages["com.example.gone"] = PackageChange{false, std::nullopt, RemoveReason::Requested};
      out.push_back({"removal", std::move(s)});
    }
    {
      ChangeSet s;
      s.packages["com.example.a"] = install("com.example.a", "1.0.0");
      s.packages["com.example.pkg"] = install("com.example.pkg", "1.0.0");
      s.packages["com.example.gone"] = PackageChange{false, std::nullopt, RemoveReason::Unused};
      s.declare.emplace_back("com.example.a", "1.0.0");
      s.undeclare.push_back("com.example.gone");
      s.legacy_files.emplace_back("Assets/Legacy.cs", "com.example.a");
      s.legacy_folders.emplace_back("Assets/LegacyDir", "com.example.a");
      out.push_back({"mixed", std::move(s)});
    }
    return out;
  }

  // A fresh copy of the project at `root`.
  void fresh(const fs::path& root) const {
    fs::remove_all(root);
    fs::copy(base, root, fs::copy_options::recursive);
  }

  Result<void, VpmError> apply(const ChangeSet& changes, const fs::path& root) const {
    auto project = load_project(root);
    if (!project) return unexpected(std::move(project).error());
    return apply_change_set(changes, *project, ApplyContext{dir.path() / "home", nullptr, {}});
  }

  // The project as the next load leaves it.
  static std::string after_next_load(const fs::path& root) {
    auto project = load_project(root);
    EXPECT_TRUE(project.has_value()) << project.error().message;
    return telvo::testing::folder_tree_text(root);
  }

  TempDir dir;
  fs::path base = dir.path() / "base";
};

// One set per test: each runs its apply once per change, three times.
class VpmApplyTransactionSet : public VpmApplyTransaction, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(VpmApplyTransactionSet, AFailureOrAStopAtAnyChangeLeavesTheProjectBeforeOrAfter) {
  const fs::path root = dir.path() / "project";
  fresh(root);
  const std::string before = after_next_load(root);
  const Set set = sets().at(GetParam());
  {
    SCOPED_TRACE(set.name);
    fresh(root);
    std::size_t changes = 0;
    {
      PowerLossRecorder counting(root);
      auto applied = apply(set.changes, root);
      ASSERT_TRUE(applied.has_value()) << applied.error().message;
      changes = counting.changes();
    }
    const std::string after = after_next_load(root);
    ASSERT_NE(after, before);
    ASSERT_GT(changes, 5u);
    for (std::size_t n = 1; n <= changes; ++n) {
      for (const auto& [fault, power_loss] :
           {std::pair{PowerLossRecorder::Fault::Fail, false}, std::pair{PowerLossRecorder::Fault::Stop, false},
            std::pair{PowerLossRecorder::Fault::Stop, true}}) {
        const char* leg = fault == PowerLossRecorder::Fault::Fail ? "failure" : power_loss ? "power loss" : "stop";
        SCOPED_TRACE(std::string(leg) + " at change " + std::to_string(n));
        fresh(root);
        PowerLossRecorder recorder(root);
        recorder.fault_at(n, fault);
        auto applied = apply(set.changes, root);
        ASSERT_TRUE(recorder.faulted());
        if (power_loss) {
          recorder.apply_worst_power_loss();
        } else {
          recorder.stop();
        }
        const std::string found = after_next_load(root);
        if (fault == PowerLossRecorder::Fault::Fail) {
          // The answer says which: an error leaves the project as it was.
          EXPECT_EQ(found, applied ? after : before) << (applied ? "applied" : applied.error().message) << "\n"
                                                     << recorder.log();
        } else {
          EXPECT_TRUE(found == before || found == after) << found << "\n" << recorder.log();
        }
        // A second load changes nothing more.
        EXPECT_EQ(after_next_load(root), found);
        if (HasFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InstallUpgradeReinstallRemovalMixed, VpmApplyTransactionSet,
                         ::testing::Range(std::size_t{0}, std::size_t{5}));

// What the checks refuse before the first change: the project stays byte for byte as it was, a
// user's folder in the way included.
TEST_F(VpmApplyTransaction, ARefusedSetChangesNothing) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& packages)> plant;
  };
  const std::vector<Case> cases = {
      {"a user's folder at the aside name of an upgraded package",
       [](const fs::path& p) { write_text(p / ".com.example.pkg.old" / "mine.txt", "user"); }},
      {"a user's folder at the aside name of a removed package",
       [](const fs::path& p) { write_text(p / ".com.example.gone.old" / "mine.txt", "user"); }},
      {"a user's folder at a staging name",
       [](const fs::path& p) { write_text(p / ".com.example.a.tmp" / "mine.txt", "user"); }},
      {"a user's folder at the removal name of legacy paths",
       [](const fs::path& p) { write_text(p / ".telvo-apply-removed" / "mine.txt", "user"); }},
      {"a user's folder where the new package goes",
       [](const fs::path& p) { write_text(p / "com.example.a" / "mine.txt", "user"); }},
  };
  const fs::path root = dir.path() / "project";
  const ChangeSet mixed = sets().back().changes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh(root);
    c.plant(root / "Packages");
    const std::string before = after_next_load(root);
    auto applied = apply(mixed, root);
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(telvo::testing::folder_tree_text(root), before) << applied.error().message;
  }
}

// The old folder aside keeps its mark while it is removed: a stop part-way through its removal
// leaves a folder the next load still knows for the apply's own, and removes.
TEST_F(VpmApplyTransaction, TheAsideKeepsItsMarkUntilItsLastEntryIsGone) {
  const fs::path root = dir.path() / "project";
  const fs::path aside = package_aside_path(root / "Packages", "com.example.pkg");
  fresh(root);
  ChangeSet upgrade = sets()[1].changes;
  std::size_t changes = 0;
  {
    PowerLossRecorder counting(root);
    ASSERT_TRUE(apply(upgrade, root).has_value());
    changes = counting.changes();
  }
  const std::string after = after_next_load(root);
  bool seen_part_way = false;
  for (std::size_t n = 1; n <= changes; ++n) {
    fresh(root);
    PowerLossRecorder recorder(root);
    recorder.fault_at(n, PowerLossRecorder::Fault::Stop);
    (void)apply(upgrade, root);
    recorder.stop();
    if (fs::exists(aside) && !fs::exists(aside / "package.json")) {
      seen_part_way = true;
      EXPECT_TRUE(fs::exists(aside / ".telvo-apply-aside") || fs::is_empty(aside)) << "stop at change " << n << "\n"
                                                                                   << recorder.log();
      EXPECT_EQ(after_next_load(root), after) << recorder.log();
      EXPECT_FALSE(fs::exists(aside));
    }
  }
  EXPECT_TRUE(seen_part_way) << "no stop fell inside the removal of the old folder";
}

// A manifest another program changed between a stop and the next load is left as it is: the
// roll-forward writes a manifest only over the text the apply found.
TEST_F(VpmApplyTransaction, TheFinishingKeepsAManifestChangedSince) {
  const fs::path root = dir.path() / "project";
  const fs::path packages = root / "Packages";
  const ChangeSet install = sets().front().changes;
  fresh(root);
  const std::string lock_before = read_text(packages / "vpm-manifest.json");
  std::size_t changes = 0;
  {
    PowerLossRecorder counting(root);
    ASSERT_TRUE(apply(install, root).has_value());
    changes = counting.changes();
  }
  const std::string lock_after = read_text(packages / "vpm-manifest.json");
  bool met = false;
  for (std::size_t n = 1; n <= changes && !met; ++n) {
    fresh(root);
    PowerLossRecorder recorder(root);
    recorder.fault_at(n, PowerLossRecorder::Fault::Stop);
    (void)apply(install, root);
    recorder.stop();
    const fs::path intent = packages / ".telvo-apply-intent.json";
    if (!fs::exists(intent) || read_text(intent).find("\"phase\":\"commit\"") == std::string::npos ||
        read_text(packages / "vpm-manifest.json") != lock_before)
      continue;
    met = true;
    const std::string unity = R"({"dependencies":{"com.example.a":"1.0.0","com.unity.timeline":"1.0.0"}})";
    write_text(packages / "manifest.json", unity);  // Unity rewrote its file meanwhile
    auto project = load_project(root);
    ASSERT_TRUE(project.has_value()) << project.error().message;
    EXPECT_EQ(read_text(packages / "manifest.json"), unity);
    EXPECT_EQ(read_text(packages / "vpm-manifest.json"), lock_after);
    EXPECT_FALSE(fs::exists(intent));
  }
  EXPECT_TRUE(met) << "no stop fell between the commit and the manifests";
}

// A marked old folder aside left without an intent (by an earlier version of the program) is put
// back only when it holds the package: its package.json names another one, it stays where it is.
TEST_F(VpmApplyTransaction, AnAsideOfAnotherPackageIsNotPutBack) {
  const fs::path root = dir.path() / "project";
  const fs::path packages = root / "Packages";
  fresh(root);
  fs::rename(packages / "com.example.pkg", dir.path() / "away");
  write_text(packages / ".com.example.pkg.old" / "package.json", manifest_json({"com.example.other", "1.0.0", {}, ""}));
  write_text(packages / ".com.example.pkg.old" / ".telvo-apply-aside", "");
  auto project = load_project(root);
  ASSERT_TRUE(project.has_value());
  EXPECT_FALSE(fs::exists(packages / "com.example.pkg"));
  EXPECT_TRUE(fs::exists(packages / ".com.example.pkg.old" / "package.json"));
  EXPECT_EQ(project->installed_package("com.example.other"), nullptr);
}

// Where the file system ignores letter case, a user's folder whose name differs from the
// package's only in case is not the package's folder because the lock records the package: only
// a package.json naming the package makes it so. The apply is refused and the folder kept.
TEST_F(VpmApplyTransaction, AFolderInAnotherLetterCaseIsThePackagesOnlyByItsManifest) {
  const fs::path root = dir.path() / "project";
  const fs::path packages = root / "Packages";
  fresh(root);
  fs::remove_all(packages / "com.example.pkg");
  write_text(packages / "COM.EXAMPLE.PKG" / "x.txt", "the user's");
  if (!fs::exists(packages / "com.example.pkg"))
    GTEST_SKIP() << "this file system tells names apart by letter case: the two folders are two";
  const ChangeSet upgrade = sets()[1].changes;
  const std::string before = after_next_load(root);
  auto applied = apply(upgrade, root);
  ASSERT_FALSE(applied.has_value());
  EXPECT_NE(applied.error().message.find("does not name com.example.pkg"), std::string::npos)
      << applied.error().message;
  EXPECT_EQ(telvo::testing::folder_tree_text(root), before);

  // With a package.json naming the package, it is the package's folder, and is replaced.
  write_text(packages / "COM.EXAMPLE.PKG" / "package.json", manifest_json({"com.example.pkg", "0.9.0", {}, ""}));
  applied = apply(upgrade, root);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_EQ(read_text(packages / "com.example.pkg" / "Runtime" / "New.cs"), "com.example.pkg 1.0.0");
  EXPECT_FALSE(fs::exists(packages / "com.example.pkg" / "x.txt"));
}

// Where the lock and the folders disagree for a cause of the user's, the load says so, and a
// locked package without a readable package.json is known as the lock records it.
TEST_F(VpmApplyTransaction, ALoadTellsWhereTheLockAndTheFoldersDisagree) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& packages)> change;
    std::vector<std::pair<std::string, std::string>> diagnostics;  // code, detail
  };
  const std::vector<Case> cases = {
      {"they agree", [](const fs::path&) {}, {}},
      {"another version in the folder",
       [](const fs::path& p) {
         write_text(p / "com.example.pkg" / "package.json", manifest_json({"com.example.pkg", "1.1.0", {}, ""}));
       },
       {{"telvo.vpm.lock_folder_mismatch", "com.example.pkg: locked at 0.9.0, its folder holds 1.1.0"}}},
      {"the folder not yet installed (awaiting resolution)",
       [](const fs::path& p) { fs::remove_all(p / "com.example.gone"); },
       {}},
      {"an unreadable package.json",
       [](const fs::path& p) { write_text(p / "com.example.pkg" / "package.json", "{not json"); },
       {{"telvo.vpm.package_manifest_unreadable",
         "com.example.pkg: locked at 0.9.0, its folder holds no package.json that can be read"}}},
      {"an empty package.json",
       [](const fs::path& p) { write_text(p / "com.example.pkg" / "package.json", ""); },
       {{"telvo.vpm.package_manifest_unreadable",
         "com.example.pkg: locked at 0.9.0, its folder holds no package.json that can be read"}}},
      {"an intent that cannot be finished",
       [](const fs::path& p) { write_text(p / ".telvo-apply-intent.json", "{\"phase\":\"unknown\"}"); },
       {{"telvo.vpm.package_change_pending",
         "an interrupted package change is not finished; the next package request finishes it"}}},
  };
  const fs::path root = dir.path() / "project";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh(root);
    c.change(root / "Packages");
    auto project = load_project(root);
    ASSERT_TRUE(project.has_value()) << project.error().message;
    std::vector<std::pair<std::string, std::string>> found;
    for (const ManagerDiagnostic& d : lock_diagnostics(*project)) {
      EXPECT_EQ(d.severity, orchestrator::DiagnosticSeverity::warning);
      found.emplace_back(d.code, d.detail);
    }
    EXPECT_EQ(found, c.diagnostics);
  }
}

// Loads sent back to back while upgrades run never meet a half-done upgrade nor disturb it: each
// upgrade succeeds, and each load finds the package in one whole version.
TEST_F(VpmApplyTransaction, LoadsBesideAnUpgradeWaitForIt) {
  const fs::path root = dir.path() / "project";
  fresh(root);
  std::atomic<bool> done{false};
  std::mutex seen_mutex;
  std::string seen_wrong;
  const auto wrong = [&] {
    std::lock_guard lock(seen_mutex);
    return seen_wrong;
  };
  std::thread lister([&] {
    while (!done.load()) {
      auto project = load_project(root);
      std::lock_guard lock(seen_mutex);
      if (!project) {
        seen_wrong = project.error().message;
        return;
      }
      const PackageManifest* pkg = project->installed_package("com.example.pkg");
      if (pkg == nullptr || project->locked_package("com.example.pkg") == nullptr ||
          project->locked_package("com.example.pkg")->version_text != pkg->version.to_string()) {
        seen_wrong = pkg == nullptr ? "no com.example.pkg" : "lock and folder disagree at " + pkg->version.to_string();
        return;
      }
    }
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Join() {
      done = true;
      thread.join();
    }
  } join{done, lister};
  for (int i = 0; i < 6; ++i) {
    const ChangeSet set = sets()[i % 2 == 0 ? 1 : 2].changes;
    auto applied = apply(set, root);
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    ASSERT_EQ(wrong(), "");
  }
}

}  // namespace
}  // namespace telvo::project_manager::vpm
