// Conflicts of an install change set, judged against the project the change set leaves: every
// requirement it touches is met there or reported, and nothing met there is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "project_manager/vpm/change_preview.hpp"
#include "project_manager/vpm/resolver.hpp"

namespace telvo::project_manager::vpm {
namespace {

using Deps = std::vector<std::pair<std::string, std::string>>;

PackageManifest package(const std::string& name, const std::string& version, Deps deps = {}) {
  PackageManifest m;
  m.name = name;
  m.version = *parse_version(version);
  m.vpm_dependencies = std::move(deps);
  return m;
}

// A project held in memory: nothing of it is on disk, and no case here needs a file.
struct ProjectState {
  UnityProject project;
  void lock(const PackageManifest& m, bool declared) {
    project.locked.push_back(LockedPackage{m.name, m.version.to_string(), m.version, m.vpm_dependencies});
    project.installed.push_back(m);
    if (declared) project.dependencies.emplace_back(m.name, m.version.to_string());
  }
};

PackageCollection collection_of(std::vector<PackageManifest> versions) {
  PackageCollection c;
  c.repos.push_back(RepoSource{std::string("com.repo"), std::nullopt, std::nullopt, std::move(versions)});
  return c;
}

struct After {
  Version version;
  Deps deps;
};

// The packages the project holds once the change set is applied, with what each requires.
std::map<std::string, After> project_after(const UnityProject& project, const ChangeSet& set) {
  std::map<std::string, After> after;
  for (const auto& m : project.installed) after[m.name] = After{m.version, m.vpm_dependencies};
  for (const auto& l : project.locked) after[l.name] = After{*l.version, l.dependencies};
  for (const auto& [name, change] : set.packages) {
    if (!change.install) after.erase(name);
    else if (change.package) after[name] = After{change.package->version, change.package->vpm_dependencies};
  }
  return after;
}

// What is wrong with the conflicts of `set`: a conflict the project after the change does not
// have, or a requirement the change touches that is unmet there and not reported. Empty if none.
std::string conflict_faults(const UnityProject& project, const ChangeSet& set) {
  const auto after = project_after(project, set);
  auto met = [&](const std::string& holder, const std::string& dep) {
    for (const auto& [name, range] : after.at(holder).deps)
      if (name == dep) return after.count(dep) && VersionRange::parse(range)->matches(after.at(dep).version);
    return true;
  };
  auto touched = [&](const std::string& name) {
    auto it = set.packages.find(name);
    return it != set.packages.end() && (!it->second.install || it->second.package);
  };
  std::string faults;
  for (const auto& [dep, holders] : set.conflicts)
    for (const auto& holder : holders)
      if (!after.count(holder) || met(holder, dep)) faults += "false conflict " + holder + " -> " + dep + "; ";
  for (const auto& [holder, state] : after)
    for (const auto& [dep, range] : state.deps) {
      if (!(touched(holder) || touched(dep)) || met(holder, dep)) continue;
      auto it = set.conflicts.find(dep);
      if (it == set.conflicts.end() || std::find(it->second.begin(), it->second.end(), holder) == it->second.end())
        faults += "unreported " + holder + " -> " + dep + " " + range + "; ";
    }
  return faults;
}

TEST(VpmResolverConflicts, TheProjectAfterTheWholeChangeSetDecides) {
  // A locked b 1.0.0 satisfies a's ^1 when a is walked, then c moves b to 2.0.0: a's need is broken.
  {
    ProjectState s;
    s.lock(package("b", "1.0.0"), true);
    const auto c = collection_of({package("a", "1.0.0", {{"b", "^1.0.0"}, {"c", "1.0.0"}}),
                                  package("b", "1.0.0"), package("b", "2.0.0"), package("c", "1.0.0", {{"b", "^2.0.0"}})});
    auto set = add_package_request(s.project, c, {package("a", "1.0.0", {{"b", "^1.0.0"}, {"c", "1.0.0"}})}, false);
    ASSERT_TRUE(set.has_value()) << set.error().message;
    EXPECT_EQ(set->packages.at("b").package->version.to_string(), "2.0.0");
    ASSERT_EQ(set->conflicts.count("b"), 1u);
    EXPECT_EQ(set->conflicts.at("b"), std::vector<std::string>{"a"});
    EXPECT_TRUE(preview_of(summarize_pending_changes(*set)).destructive);
    EXPECT_EQ(conflict_faults(s.project, *set), "");
  }
  // b needs a <1.1.0, but installing a 1.1.0 leaves b unused: b goes, and so does its need.
  {
    ProjectState s;
    s.lock(package("a", "1.0.0", {{"b", "1.0.0"}}), true);
    s.lock(package("b", "1.0.0", {{"a", "<1.1.0"}}), false);
    const auto c = collection_of({package("a", "1.0.0", {{"b", "1.0.0"}}), package("a", "1.1.0"),
                                  package("b", "1.0.0", {{"a", "<1.1.0"}})});
    auto set = add_package_request(s.project, c, {package("a", "1.1.0")}, false);
    ASSERT_TRUE(set.has_value()) << set.error().message;
    EXPECT_EQ(set->packages.at("b").reason, RemoveReason::Unused);
    EXPECT_TRUE(set->conflicts.empty());
    EXPECT_FALSE(preview_of(summarize_pending_changes(*set)).destructive);
  }
  // A package installed without a lock entry keeps what it needs: it is not removed as unused.
  {
    ProjectState s;
    s.lock(package("b", "1.0.0"), false);
    s.project.installed.push_back(package("u", "1.0.0", {{"b", "^1.0.0"}}));
    auto set = add_package_request(s.project, collection_of({package("a", "1.0.0")}), {package("a", "1.0.0")}, false);
    ASSERT_TRUE(set.has_value()) << set.error().message;
    EXPECT_EQ(set->packages.count("b"), 0u);
    EXPECT_EQ(conflict_faults(s.project, *set), "");
  }
}

// A small deterministic generator, the same on every system and standard library.
struct Rng {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::size_t below(std::size_t n) { return next() % n; }
  bool percent(unsigned p) { return below(100) < p; }
};

std::string describe(const UnityProject& project, const PackageCollection& c, const std::vector<PackageManifest>& chosen) {
  std::ostringstream out;
  auto deps = [&](const Deps& d) {
    for (const auto& [n, r] : d) out << " " << n << "@" << r;
  };
  out << "offered:";
  for (const auto& m : c.repos[0].versions) {
    out << " [" << m.name << " " << m.version.to_string();
    deps(m.vpm_dependencies);
    out << "]";
  }
  out << "\nlocked:";
  for (const auto& l : project.locked) {
    out << " [" << l.name << " " << l.version_text;
    deps(l.dependencies);
    out << "]";
  }
  out << "\nunlocked:";
  for (const auto& m : project.installed)
    if (!project.locked_package(m.name)) out << " " << m.name << " " << m.version.to_string();
  out << "\ndeclared:";
  for (const auto& [n, v] : project.dependencies) out << " " << n;
  out << "\nrequested:";
  for (const auto& m : chosen) out << " " << m.name << " " << m.version.to_string();
  return out.str();
}

// Random small repositories and projects: five names, three versions, up to two dependencies per
// version. Whatever the change set, its conflicts are those of the project it leaves.
TEST(VpmResolverConflicts, RandomRepositoriesReportEveryUnmetRequirementAndNoOther) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  const std::vector<std::string> versions = {"1.0.0", "1.1.0", "2.0.0"};
  const std::vector<std::string> ranges = {"^1.0.0", "^2.0.0", ">=1.1.0", "<1.1.0", "1.0.0", ">=1.0.0", "~1.1.0"};
  Rng rng{106};
  int changed = 0, with_conflicts = 0, with_unused = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<PackageManifest> offered;
    for (const auto& name : names)
      for (const auto& version : versions) {
        if (!rng.percent(70)) continue;
        Deps deps;
        for (std::size_t k = rng.below(3); k > 0; --k) {
          const std::string& dep = names[rng.below(names.size())];
          if (dep == name || std::any_of(deps.begin(), deps.end(), [&](const auto& d) { return d.first == dep; }))
            continue;
          deps.emplace_back(dep, ranges[rng.below(ranges.size())]);
        }
        offered.push_back(package(name, version, std::move(deps)));
      }
    if (offered.empty()) continue;
    ProjectState s;
    for (const auto& name : names) {
      std::vector<const PackageManifest*> of_name;
      for (const auto& m : offered)
        if (m.name == name) of_name.push_back(&m);
      if (of_name.empty()) continue;
      const PackageManifest& pick = *of_name[rng.below(of_name.size())];
      if (rng.percent(40)) s.lock(pick, rng.percent(50));
      else if (rng.percent(10)) s.project.installed.push_back(pick);
    }
    std::vector<PackageManifest> chosen = {offered[rng.below(offered.size())]};
    if (rng.percent(30)) {
      const PackageManifest& second = offered[rng.below(offered.size())];
      if (second.name != chosen[0].name) chosen.push_back(second);
    }
    const PackageCollection collection = collection_of(offered);

    auto set = add_package_request(s.project, collection, chosen, false);
    if (!set) continue;  // a refusal (a missing dependency, a locked downgrade) changes nothing
    ++changed;
    with_conflicts += !set->conflicts.empty();
    with_unused += std::any_of(set->packages.begin(), set->packages.end(), [](const auto& p) {
      return !p.second.install && p.second.reason == RemoveReason::Unused;
    });
    const std::string faults = conflict_faults(s.project, *set);
    ASSERT_EQ(faults, "") << "case " << round << "\n" << describe(s.project, collection, chosen);
  }
  // The cases cover what the property is about.
  EXPECT_GT(changed, 1000);
  EXPECT_GT(with_conflicts, 100);
  EXPECT_GT(with_unused, 200);
}

}  // namespace
}  // namespace telvo::project_manager::vpm
