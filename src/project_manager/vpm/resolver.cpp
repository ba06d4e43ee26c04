#include "project_manager/vpm/resolver.hpp"

#include <algorithm>
#include <deque>
#include <set>

namespace telvo::project_manager::vpm {
namespace {

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The version a project holds now: the lock entry's, else the installed folder's.
std::optional<Version> current_version(const UnityProject& project, const std::string& name) {
  if (const LockedPackage* l = project.locked_package(name); l != nullptr && l->version) return l->version;
  if (const PackageManifest* m = project.installed_package(name)) return m->version;
  return std::nullopt;
}

// Dependencies of what a package will be after the change set.
std::vector<std::pair<std::string, std::string>> deps_after(const UnityProject& project, const ChangeSet& set,
                                                            const std::string& name) {
  if (auto it = set.packages.find(name); it != set.packages.end() && it->second.install && it->second.package)
    return it->second.package->vpm_dependencies;
  if (const LockedPackage* l = project.locked_package(name)) return l->dependencies;
  if (const PackageManifest* m = project.installed_package(name)) return m->vpm_dependencies;
  return {};
}

bool removed_by(const ChangeSet& set, const std::string& name) {
  auto it = set.packages.find(name);
  return it != set.packages.end() && !it->second.install;
}

// Whether the change set gives `name` another version, or takes it away.
bool version_changed_by(const ChangeSet& set, const std::string& name) {
  auto it = set.packages.find(name);
  return it != set.packages.end() && (!it->second.install || it->second.package);
}

// Declared dependencies after the change, in manifest order with additions at the end.
std::vector<std::string> declared_after(const UnityProject& project, const ChangeSet& set) {
  std::vector<std::string> out;
  for (const auto& [n, v] : project.dependencies)
    if (std::find(set.undeclare.begin(), set.undeclare.end(), n) == set.undeclare.end()) out.push_back(n);
  for (const auto& [n, v] : set.declare)
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  return out;
}

// Locked packages that the declared dependencies no longer reach become unused removals. What a
// package installed without a lock entry needs is used too: that package stays.
void mark_unused(const UnityProject& project, ChangeSet& set) {
  std::set<std::string> reached;
  std::deque<std::string> queue;
  for (const auto& n : declared_after(project, set)) queue.push_back(n);
  for (const auto& m : project.installed)
    if (!project.locked_package(m.name) && !removed_by(set, m.name)) queue.push_back(m.name);
  while (!queue.empty()) {
    std::string n = std::move(queue.front());
    queue.pop_front();
    if (!reached.insert(n).second) continue;
    for (const auto& [dep, range] : deps_after(project, set, n)) queue.push_back(dep);
  }
  for (const auto& l : project.locked)
    if (!reached.count(l.name) && !set.packages.count(l.name))
      set.packages[l.name] = PackageChange{false, std::nullopt, RemoveReason::Unused};
}

// The legacy keys of `m` that name an existing path the apply may delete, in the form the file
// system gives it (resolve_legacy_path); a path two keys name is listed once.
void add_legacy_paths(const UnityProject& project, const PackageManifest& m, const std::vector<std::string>& keys,
                      std::vector<std::pair<std::string, std::string>>& out) {
  for (const auto& key : keys) {
    auto path = resolve_legacy_path(project.root, key);
    if (!path || !*path) continue;
    const bool listed = std::any_of(out.begin(), out.end(), [&](const auto& entry) { return entry.first == **path; });
    if (!listed) out.emplace_back(**path, m.name);
  }
}

// The legacy paths at or below a package folder the change set installs or keeps name nothing.
void leave_out_legacy_in_packages(const UnityProject& project, ChangeSet& set) {
  for (auto* list : {&set.legacy_files, &set.legacy_folders})
    std::erase_if(*list, [&](const auto& entry) { return is_within_kept_package(project, set, entry.first); });
}

void add_legacy(const UnityProject& project, const PackageManifest& m, ChangeSet& set) {
  add_legacy_paths(project, m, m.legacy_folders, set.legacy_folders);
  add_legacy_paths(project, m, m.legacy_files, set.legacy_files);
  for (const auto& p : m.legacy_packages)
    if ((project.locked_package(p) || project.installed_package(p)) && !set.packages.count(p))
      set.packages[p] = PackageChange{false, std::nullopt, RemoveReason::Legacy};
}

// Every requirement that the change set touches (its holder or the package it names gets
// another version or goes) and that the project after the change does not meet: a conflict on
// the package it names. Packages the change set removes hold no requirement.
void find_conflicts(const UnityProject& project, ChangeSet& set) {
  std::set<std::string> holders;
  for (const auto& l : project.locked) holders.insert(l.name);
  for (const auto& m : project.installed) holders.insert(m.name);
  for (const auto& [name, change] : set.packages)
    if (change.install && change.package) holders.insert(name);
  for (const std::string& holder : holders) {
    if (removed_by(set, holder)) continue;
    for (const auto& [dep, range_text] : deps_after(project, set, holder)) {
      if (!version_changed_by(set, holder) && !version_changed_by(set, dep)) continue;
      auto range = VersionRange::parse(range_text);
      if (!range) continue;
      std::optional<Version> after;
      if (auto it = set.packages.find(dep); it != set.packages.end() && it->second.package)
        after = it->second.package->version;
      else if (!removed_by(set, dep))
        after = current_version(project, dep);
      if (after && range->matches(*after)) continue;
      auto& named = set.conflicts[dep];
      if (std::find(named.begin(), named.end(), holder) == named.end()) named.push_back(holder);
    }
  }
}

const PackageManifest* newest_satisfying(const PackageCollection& collection, const std::string& name,
                                         const VersionRange& range, bool allow_prerelease) {
  auto candidates = collection.versions_of(name);
  if (const PackageManifest* local = collection.local_package(name)) candidates.push_back(local);
  const PackageManifest* best = nullptr;
  for (const PackageManifest* m : candidates) {
    if (m->yanked || (!allow_prerelease && m->version.is_prerelease()) || !range.matches(m->version)) continue;
    if (best == nullptr || compare_versions(m->version, best->version) > 0) best = m;
  }
  return best;
}

}  // namespace

bool is_within_kept_package(const UnityProject& project, const ChangeSet& set, std::string_view path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos || !same_file_name(path.substr(0, slash), "Packages")) return false;
  const std::string_view folder = path.substr(slash + 1, path.find('/', slash + 1) - (slash + 1));
  for (const auto& [name, change] : set.packages)
    if (change.install && same_file_name(folder, name)) return true;
  for (const auto& [folder_name, package] : project.package_folders)
    if (!removed_by(set, package) && same_file_name(folder, folder_name)) return true;
  for (const auto& l : project.locked)
    if (!removed_by(set, l.name) && same_file_name(folder, l.name)) return true;
  return false;
}

const char* format_remove_reason(RemoveReason reason) {
  switch (reason) {
    case RemoveReason::Requested: return "Requested";
    case RemoveReason::Legacy: return "Legacy";
    case RemoveReason::Unused: return "Unused";
  }
  return "Requested";
}

std::string RemovalError::display() const {
  if (kind == RemovalErrorKind::NotInstalled) return "the following packages are not installed: " + join(names);
  return "removing packages conflicts with the following packages: " + join(names);
}

Result<ChangeSet, VpmError> add_package_request(const UnityProject& project, const PackageCollection& collection,
                                                const std::vector<PackageManifest>& chosen, bool allow_prerelease) {
  ChangeSet set;
  std::deque<const PackageManifest*> walk;
  auto set_install = [&](const PackageManifest& m) {
    set.packages[m.name] = PackageChange{true, m, RemoveReason::Requested};
    walk.push_back(&set.packages[m.name].package.value());
  };

  for (const PackageManifest& m : chosen) {
    const std::string text = m.version.to_string();
    set.declare.emplace_back(m.name, text);
    const LockedPackage* locked = project.locked_package(m.name);
    const PackageManifest* installed = project.installed_package(m.name);
    if (locked == nullptr && installed != nullptr && compare_versions(installed->version, m.version) != 0) {
      const bool up = compare_versions(m.version, installed->version) > 0;
      return unexpected(VpmError{"Package " + m.name + " is not locked, so it cannot be " +
                                 (up ? "upgraded" : "downgraded")});
    }
    const bool same = locked != nullptr && locked->version && compare_versions(*locked->version, m.version) == 0 &&
                      installed != nullptr && compare_versions(installed->version, m.version) == 0;
    if (same) {
      const std::string* declared = project.declared(m.name);
      if (declared == nullptr || *declared != text)
        set.packages[m.name] = PackageChange{true, std::nullopt, RemoveReason::Requested};
    } else {
      set_install(m);
    }
  }

  std::vector<std::string> missing;
  std::set<std::string> missing_seen;
  while (!walk.empty()) {
    const PackageManifest* parent = walk.front();
    walk.pop_front();
    for (const auto& [name, range_text] : parent->vpm_dependencies) {
      auto range = VersionRange::parse(range_text);
      if (!range) return unexpected(VpmError{"Package " + parent->name + " has an invalid range for " + name + ": " + range.error()});
      // A version the change set installs already stays; a range it misses is a conflict.
      if (auto it = set.packages.find(name); it != set.packages.end() && it->second.install && it->second.package)
        continue;
      const LockedPackage* locked = project.locked_package(name);
      std::optional<Version> current = current_version(project, name);
      if (current && range->matches(*current)) continue;
      const PackageManifest* pick = newest_satisfying(collection, name, *range, allow_prerelease);
      if (pick == nullptr) {
        if (missing_seen.insert(name + "@" + range_text).second) missing.push_back(name + "@" + range_text);
        continue;
      }
      if (current) {
        const bool up = compare_versions(pick->version, *current) > 0;
        if (locked == nullptr)
          return unexpected(VpmError{"Package " + name + " is not locked, so it cannot be " + (up ? "upgraded" : "downgraded")});
        if (!up) return unexpected(VpmError{"Package " + name + " is locked, so it cannot be downgraded"});
      }
      set_install(*pick);
    }
  }
  if (!missing.empty()) return unexpected(VpmError{"Following dependencies are not found: " + join(missing)});

  std::vector<const PackageManifest*> installs;
  for (const auto& [name, change] : set.packages)
    if (change.install && change.package) installs.push_back(&*change.package);
  for (const PackageManifest* m : installs) {
    if (is_device_name(m->name))
      return unexpected(VpmError{"Package " + m->name + " cannot be installed: " + m->name +
                                 " is a device name on Windows, which no package folder may take"});
    if (!is_safe_package_name(m->name))
      return unexpected(VpmError{"Package " + m->name + " cannot be installed: no package folder may take that name"});
    add_legacy(project, *m, set);
  }
  // Conflicts are looked for in the project as the whole change set leaves it: after every
  // install of the walk, and without the packages it removes.
  mark_unused(project, set);
  leave_out_legacy_in_packages(project, set);
  find_conflicts(project, set);
  return set;
}

Result<ChangeSet, RemovalError> remove_package_request(const UnityProject& project, const std::vector<std::string>& names) {
  std::vector<std::string> missing;
  for (const auto& n : names)
    if (!project.locked_package(n) && !project.installed_package(n)) missing.push_back(n);
  if (!missing.empty()) return unexpected(RemovalError{RemovalErrorKind::NotInstalled, missing});
  ChangeSet set;
  for (const auto& n : names) {
    set.packages[n] = PackageChange{false, std::nullopt, RemoveReason::Requested};
    if (project.declared(n)) set.undeclare.push_back(n);
  }
  mark_unused(project, set);
  std::vector<std::string> dependents;
  auto check = [&](const std::string& holder, const std::vector<std::pair<std::string, std::string>>& deps) {
    if (set.packages.count(holder)) return;
    for (const auto& [dep, range] : deps)
      if (set.packages.count(dep) && set.packages[dep].reason == RemoveReason::Requested &&
          std::find(dependents.begin(), dependents.end(), holder) == dependents.end())
        dependents.push_back(holder);
  };
  for (const auto& l : project.locked) check(l.name, l.dependencies);
  for (const auto& m : project.installed)
    if (!project.locked_package(m.name)) check(m.name, m.vpm_dependencies);
  if (!dependents.empty()) return unexpected(RemovalError{RemovalErrorKind::ConflictsWith, dependents});
  return set;
}

bool needs_resolution(const UnityProject& project) {
  for (const auto& l : project.locked) {
    const PackageManifest* m = project.installed_package(l.name);
    if (m == nullptr || !l.version || compare_versions(m->version, *l.version) != 0) return true;
  }
  auto covered = [&](const std::string& name) { return project.installed_package(name) != nullptr; };
  for (const auto& [n, v] : project.dependencies)
    if (!covered(n)) return true;
  for (const auto& m : project.installed)
    for (const auto& [n, r] : m.vpm_dependencies)
      if (!covered(n)) return true;
  return false;
}

ResolutionPlan resolve_locked(const UnityProject& project, const PackageCollection& collection) {
  ResolutionPlan plan;
  for (const auto& l : project.locked) {
    const PackageManifest* m = project.installed_package(l.name);
    if (m != nullptr && l.version && compare_versions(m->version, *l.version) == 0) continue;
    const PackageManifest* found = nullptr;
    std::string origin = "local";
    if (l.version) {
      for (const auto& repo : collection.repos) {
        for (const auto& v : repo.versions)
          if (v.name == l.name && compare_versions(v.version, *l.version) == 0) {
            found = &v;
            origin = repo.id ? *repo.id : repo.name ? *repo.name : "local";
            break;
          }
        if (found) break;
      }
      if (!found)
        if (const PackageManifest* local = collection.local_package(l.name);
            local && compare_versions(local->version, *l.version) == 0)
          found = local;
    }
    if (!found) {
      plan.unresolved.emplace_back(l.name, l.version_text);
      continue;
    }
    plan.changes.packages[l.name] = PackageChange{true, *found, RemoveReason::Requested};
    plan.origin[l.name] = origin;
  }
  if (!plan.unresolved.empty()) plan.changes = ChangeSet{};
  std::vector<PackageManifest> installs;
  for (const auto& [name, change] : plan.changes.packages) installs.push_back(*change.package);
  for (const auto& m : installs) add_legacy(project, m, plan.changes);
  leave_out_legacy_in_packages(project, plan.changes);
  return plan;
}

}  // namespace telvo::project_manager::vpm
