// Package changes: install previews and applies, removal previews and applies, and the
// resolution of a project's locked dependencies. Every apply recomputes its change set and checks
// the confirmed digest twice before anything is written.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "platform/environment.hpp"
#include "platform/process_info.hpp"
#include "project_manager/vpm/apply.hpp"
#include "project_manager/vpm/change_preview.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/repo_state.hpp"
#include "project_manager/vpm/vpm_errors.hpp"

namespace telvo::project_manager {
namespace {

using core::AppErrorV1;

namespace fs = std::filesystem;
using core::ErrorCategory;

struct InstallInputs {
  vpm::VpmSettings settings;
  vpm::PackageCollection collection;
  vpm::UnityProject project;
};

enum class Step { Preview, Apply };

// What an install preview loaded, kept on its thread for the apply that follows it
// (InstallPreviewReuse): the project is loaded again by the apply, everything else is reused.
struct KeptPreview {
  fs::path project;
  std::vector<PackageRequestV1> requests;
  std::string digest;
  vpm::VpmSettings settings;
  vpm::PackageCollection collection;
};
struct PreviewReuseState {
  int scopes = 0;
  std::optional<KeptPreview> kept;
};
thread_local PreviewReuseState preview_reuse;

Result<InstallInputs, AppErrorV1> load_install_inputs(const InProcessPackageBackend& b, const fs::path& root, Step step,
                                                      bool* fell_back = nullptr) {
  auto settings = vpm::load_settings(b.fields().home);
  if (!settings) return unexpected(build_vpm_preview_error("loading VPM settings", settings.error().display()));
  auto filtered = without_disabled_repos(b.fields().home, *settings);
  if (!filtered) return unexpected(repo_state_unavailable_error(filtered.error()));
  const auto load = b.collection_load(filtered->settings);
  std::optional<vpm::PackageCollection> collection;
  if (!b.fields().offline && !b.fields().cache_only) {
    auto fetched = vpm::load_collection_fetching(load, *b.fields().client, b.fields().listing_limits);
    if (fetched) collection = std::move(*fetched);
    else if (step == Step::Apply)
      return unexpected(build_vpm_preview_error(
          "the repository listings could not be fetched, and the apply needs them fetched anew (only a preview "
          "answers from the cached ones)",
          fetched.error().display()));
    else if (fell_back != nullptr)
      *fell_back = true;
  }
  if (!collection) {
    auto cached = vpm::load_collection_from_cache(load);
    if (!cached) return unexpected(build_vpm_preview_error("loading package cache", cached.error().display()));
    collection = std::move(*cached);
  }
  auto project = vpm::load_project(root);
  if (!project) return unexpected(build_vpm_preview_error("loading project", project.error().display()));
  return InstallInputs{std::move(*settings), std::move(*collection), std::move(*project)};
}

Result<std::vector<vpm::PackageManifest>, AppErrorV1> choose_versions(const vpm::PackageCollection& collection,
                                                                      const std::vector<PackageRequestV1>& requests,
                                                                      std::string_view correlation) {
  std::vector<std::optional<vpm::Version>> wanted;
  for (const auto& r : requests) {
    if (!r.version) {
      wanted.emplace_back();
      continue;
    }
    auto v = vpm::parse_version(*r.version);
    if (!v)
      return unexpected(core::app_error_with_param(
          vpm_error(kVpmNoMatchingPackage, ErrorCategory::validation, "errors.vpm.versionInvalid", correlation),
          "version", *r.version));
    wanted.push_back(std::move(*v));
  }
  std::vector<vpm::PackageManifest> chosen;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto candidates = collection.versions_of(requests[i].package_id);
    if (const auto* local = collection.local_package(requests[i].package_id)) candidates.push_back(local);
    const vpm::PackageManifest* pick = nullptr;
    for (const auto* m : candidates) {
      if (wanted[i]) {
        if (vpm::compare_versions(m->version, *wanted[i]) == 0) {
          pick = m;
          break;
        }
      } else if (!m->version.is_prerelease() && !m->yanked &&
                 (pick == nullptr || vpm::compare_versions(m->version, pick->version) > 0)) {
        pick = m;
      }
    }
    if (pick == nullptr)
      return unexpected(core::app_error_with_param(
          vpm_error(kVpmNoMatchingPackage, ErrorCategory::dependency, "errors.vpm.noMatchingPackage", correlation),
          "package", requests[i].package_id));
    chosen.push_back(*pick);
  }
  return chosen;
}

AppErrorV1 drift_error(std::string_view correlation) {
  auto e = vpm_error(kVpmPreviewDrift, ErrorCategory::conflict, "errors.vpm.previewDrift", correlation);
  e.recoverable = true;
  return e;
}

AppErrorV1 apply_failed_error(std::string_view correlation, std::string reason) {
  return vpm_error_with_reason(kVpmApplyFailed, ErrorCategory::external_failure, "errors.vpm.applyFailed",
                               correlation, std::move(reason));
}

AppErrorV1 preview_failed_error(std::string reason) {
  return vpm_error_with_reason(kVpmPreviewFailed, ErrorCategory::external_failure, "errors.vpm.previewFailed",
                               "corr-vpm-preview", std::move(reason));
}

vpm::ApplyContext apply_context(const InProcessPackageBackend& b) {
  return vpm::ApplyContext{b.fields().home, b.fields().client.get(), b.fields().download_limits};
}

Result<vpm::ChangeSet, AppErrorV1> removal_changes(const vpm::UnityProject& project, const std::vector<std::string>& ids,
                                                   std::string_view context) {
  auto set = vpm::remove_package_request(project, ids);
  if (!set) {
    VpmRemovalFailure failure{set.error().kind == vpm::RemovalErrorKind::NotInstalled, set.error().names,
                              set.error().display()};
    return unexpected(map_vpm_removal_failure(failure, context));
  }
  return std::move(*set);
}

// A fresh folder of our own in the temporary area, made exclusively with mode 0700.
Result<fs::path, AppErrorV1> make_throwaway_folder() {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const fs::path base = platform::temporary_folder();
  if (base.empty()) return unexpected(preview_failed_error("no temporary folder"));
  fs::path folder = base / core::path_from_utf8("telvo-vpm-preview-" + std::to_string(platform::current_process_id()) + "-" +
                                                std::to_string(nanos < 0 ? 0 : nanos));
  if (auto made = core::create_new_directory(folder, 0700); !made) {
    return unexpected(preview_failed_error(made.error().message));
  }
  return folder;
}

}  // namespace

InstallPreviewReuse::InstallPreviewReuse() { ++preview_reuse.scopes; }

InstallPreviewReuse::~InstallPreviewReuse() {
  if (--preview_reuse.scopes == 0) preview_reuse.kept.reset();
}

Result<ChangePreviewV1, AppErrorV1> InProcessPackageBackend::compute_install_preview(
    const ProjectRef& project, const std::vector<PackageRequestV1>& requests) const {
  preview_reuse.kept.reset();
  bool fell_back = false;
  TELVO_TRY(auto in, load_install_inputs(*this, project.path, Step::Preview, &fell_back));
  TELVO_TRY(auto chosen, choose_versions(in.collection, requests, "corr-vpm-preview"));
  auto set = vpm::add_package_request(in.project, in.collection, chosen, false);
  if (!set) return unexpected(preview_failed_error(set.error().display()));
  ChangePreviewV1 preview = preview_of(summarize_pending_changes(*set));
  // A preview that fell back to the cached listings is not kept: the apply fetches anew, and
  // fails when it cannot.
  if (preview_reuse.scopes > 0 && !fell_back)
    preview_reuse.kept =
        KeptPreview{project.path, requests, preview.digest, std::move(in.settings), std::move(in.collection)};
  return preview;
}

Result<json::Value, AppErrorV1> InProcessPackageBackend::apply_package_install(
    const ProjectRef& project, const std::vector<PackageRequestV1>& requests, const std::string& confirmed_digest) const {
  std::optional<KeptPreview> kept = std::exchange(preview_reuse.kept, std::nullopt);
  if (kept && (kept->project != project.path || kept->requests != requests)) kept.reset();
  std::optional<InstallInputs> reused;
  if (kept) {
    // The preview this thread computed just before, for this project and these requests: its
    // digest is the preview's, its listings are the apply's; the project is loaded again.
    if (kept->digest != confirmed_digest) return unexpected(drift_error("corr-vpm-apply"));
    auto loaded = vpm::load_project(project.path);
    if (!loaded) return unexpected(build_vpm_preview_error("loading project", loaded.error().display()));
    reused = InstallInputs{std::move(kept->settings), std::move(kept->collection), std::move(*loaded)};
  } else {
    TELVO_TRY(auto preview, compute_install_preview(project, requests));
    preview_reuse.kept.reset();
    if (preview.digest != confirmed_digest) return unexpected(drift_error("corr-vpm-apply"));
  }
  if (!reused) {
    TELVO_TRY(auto loaded_inputs, load_install_inputs(*this, project.path, Step::Apply));
    reused = std::move(loaded_inputs);
  }
  InstallInputs& in = *reused;
  TELVO_TRY(auto chosen, choose_versions(in.collection, requests, "corr-vpm-apply"));
  auto set = vpm::add_package_request(in.project, in.collection, chosen, false);
  if (!set) return unexpected(apply_failed_error("corr-vpm-apply", set.error().display()));
  auto summary = summarize_pending_changes(*set);
  if (compute_preview_digest(summary.items, summary.conflicts, summary.legacy_files, summary.legacy_folders) !=
      confirmed_digest)
    return unexpected(drift_error("corr-vpm-apply"));
  if (auto applied = vpm::apply_change_set(*set, in.project, apply_context(*this)); !applied)
    return unexpected(apply_failed_error("corr-vpm-apply", applied.error().display()));
  return apply_result("applied", summary.items);
}

Result<ChangePreviewV1, AppErrorV1> InProcessPackageBackend::preview_package_change(
    const ProjectRef& project, const std::vector<PackageRequestV1>& requests, const std::string& template_id) const {
  std::error_code ec;
  if (fs::is_regular_file(project.path / "ProjectSettings" / "ProjectVersion.txt", ec))
    return compute_install_preview(project, requests);
  TELVO_TRY(auto folder, make_throwaway_folder());
  auto created = create_project(fields().home, fields().options.hooks, folder, "preview-project", template_id);
  if (!created) {
    (void)core::remove_tree_no_follow(folder);
    return unexpected(std::move(created).error());
  }
  auto preview = compute_install_preview(ProjectRef::of(created->path), requests);
  auto removed = core::remove_tree_no_follow(folder);
  if (!preview) return preview;
  if (!removed) return unexpected(preview_failed_error(removed.error().message));
  return preview;
}

Result<ChangePreviewV1, AppErrorV1> InProcessPackageBackend::preview_package_removal(
    const ProjectRef& project, const std::vector<std::string>& ids) const {
  auto loaded = vpm::load_project(project.path);
  if (!loaded) return unexpected(build_vpm_project_load_error("loading project", loaded.error().display()));
  TELVO_TRY(auto set, removal_changes(*loaded, ids, "calculating removal preview"));
  return preview_of(summarize_pending_changes(set));
}

Result<json::Value, AppErrorV1> InProcessPackageBackend::apply_package_removal(const ProjectRef& project,
                                                                              const std::vector<std::string>& ids,
                                                                              const std::string& confirmed_digest) const {
  TELVO_TRY(auto preview, preview_package_removal(project, ids));
  if (preview.digest != confirmed_digest) return unexpected(drift_error("corr-vpm-remove"));
  auto loaded = vpm::load_project(project.path);
  if (!loaded) return unexpected(build_vpm_project_load_error("loading project", loaded.error().display()));
  TELVO_TRY(auto set, removal_changes(*loaded, ids, "re-checking removal"));
  auto summary = summarize_pending_changes(set);
  if (compute_preview_digest(summary.items, summary.conflicts, summary.legacy_files, summary.legacy_folders) !=
      confirmed_digest)
    return unexpected(drift_error("corr-vpm-remove"));
  if (auto applied = vpm::apply_change_set(set, *loaded, apply_context(*this)); !applied)
    return unexpected(apply_failed_error("corr-vpm-remove", applied.error().display()));
  return apply_result("removed", summary.items);
}

Result<DependencyResolution, AppErrorV1> InProcessPackageBackend::resolve_declared_dependencies(
    const fs::path& root) const {
  auto unavailable = [](std::string reason) {
    return vpm_error_with_reason(kVpmBackendUnavailable, ErrorCategory::unavailable,
                                 "errors.vpm.backendUnavailable", "corr-vpm-resolve", std::move(reason));
  };
  auto settings = vpm::load_settings(fields().home);
  if (!settings) return unexpected(unavailable(settings.error().display()));
  auto filtered = without_disabled_repos(fields().home, *settings);
  if (!filtered) return unexpected(repo_state_unavailable_error(filtered.error()));
  auto project = vpm::load_project(root);
  if (!project)
    return unexpected(vpm_error_with_reason(kVpmProjectLoadFailed, ErrorCategory::external_failure,
                                            "errors.vpm.projectLoadFailed", "corr-vpm-resolve",
                                            project.error().display()));
  DependencyResolution out;
  if (!vpm::needs_resolution(*project)) {
    for (const auto& [name, version] : project->dependencies) out.satisfied.push_back(name);
    return out;
  }
  const auto load = collection_load(filtered->settings);
  std::optional<vpm::PackageCollection> collection;
  if (!fields().offline)
    if (auto fetched = vpm::load_collection_fetching(load, *fields().client, fields().listing_limits))
      collection = std::move(*fetched);
  if (!collection) {
    auto cached = vpm::load_collection_from_cache(load);
    if (!cached) return unexpected(unavailable(cached.error().display()));
    collection = std::move(*cached);
  }
  auto plan = vpm::resolve_locked(*project, *collection);
  if (!plan.unresolved.empty()) {
    for (const auto& [name, version] : plan.unresolved)
      out.unresolved.push_back(UnresolvedDependency{name, std::string(kVpmNoMatchingPackage)});
    std::stable_sort(out.unresolved.begin(), out.unresolved.end(),
                     [](const auto& a, const auto& b) { return a.package_id < b.package_id; });
    return out;
  }
  for (const auto& [name, change] : plan.changes.packages)
    if (change.install && change.package)
      out.installed.push_back(ResolvedInstall{name, change.package->version.to_string(), plan.origin[name]});
  std::stable_sort(out.installed.begin(), out.installed.end(),
                   [](const auto& a, const auto& b) { return a.package_id < b.package_id; });
  if (auto applied = vpm::apply_change_set(plan.changes, *project, apply_context(*this)); !applied) {
    if (fields().offline)
      return unexpected(repo_fetch_failed_error("resolving the declared dependencies (offline): " + applied.error().display()));
    return unexpected(apply_failed_error("corr-vpm-resolve", applied.error().display()));
  }
  return out;
}

}  // namespace telvo::project_manager
