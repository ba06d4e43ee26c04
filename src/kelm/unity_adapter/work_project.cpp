#include "kelm/unity_adapter/work_project.hpp"

#include <set>
#include <utility>
#include <vector>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "kelm/unity_adapter/bridge_install.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "project_manager/project_identity.hpp"

namespace telvo::kelm {
namespace {

using orchestrator::build_kelm_production_error;
using project_manager::PackageRequestV1;

constexpr std::string_view kVpmManifest = "{\"dependencies\":{},\"locked\":{}}\n";

std::string build_unity_manifest() {
  std::vector<std::pair<std::string, std::string>> members = {{"com.unity.test-framework", "1.1.29"},
                                                              {"com.unity.textmeshpro", "2.1.6"}};
  for (const char* module :
       {"ai", "androidjni", "animation", "assetbundle", "audio", "cloth", "director", "imageconversion", "imgui",
        "jsonserialize", "particlesystem", "physics", "physics2d", "screencapture", "terrain", "terrainphysics",
        "tilemap", "ui", "uielements", "umbra", "unityanalytics", "unitywebrequest", "unitywebrequestassetbundle",
        "unitywebrequestaudio", "unitywebrequesttexture", "unitywebrequestwww", "vehicles", "video", "vr", "wind",
        "xr"}) {
    members.emplace_back(std::string("com.unity.modules.") + module, "1.0.0");
  }
  std::string text = "{\n  \"dependencies\": {\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    text += "    \"" + members[i].first + "\": \"" + members[i].second + "\"";
    text += i + 1 < members.size() ? ",\n" : "\n";
  }
  return text + "  }\n}\n";
}

Result<void, core::AppErrorV1> file_step(Result<void, core::IoError> done) {
  if (!done) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::project_failed, done.error()));
  return {};
}

Result<void, core::AppErrorV1> write_plain(const std::filesystem::path& path, std::string_view text) {
  auto file = core::open_truncated_file(path);
  if (!file) return file_step(unexpected(file.error()));
  return file_step(file->write_all(text));
}

const KnownPackageTable& table_of(const WorkProjectContext& context) {
  return context.known_packages != nullptr ? *context.known_packages : built_in_known_packages();
}

Result<void, core::AppErrorV1> preview_and_apply(KelmVpmEnvironment& environment, const std::filesystem::path& root,
                                                 const std::vector<PackageRequestV1>& requests,
                                                 const std::string& conflict_prefix) {
  TELVO_TRY(auto preview, environment.compute_install_preview(root, requests));
  if (preview.destructive || !preview.conflicts.empty()) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::dependencies_conflict,
                                                  conflict_prefix + format_conflict_list(preview.conflicts)));
  }
  return environment.apply_package_install(root, requests, preview.digest);
}

Result<void, core::AppErrorV1> install_production_packages(const orchestrator::ProductionRun& run,
                                                           const WorkProjectContext& context) {
  auto lock = lock_kelm_vpm_environment();
  TELVO_TRY(const std::filesystem::path folder,
            orchestrator::kelm_store_folder(context.store_dir, kKelmVpmEnvironmentFolder));
  TELVO_TRY(auto environment, context.open_vpm(folder));
  TELVO_TRY_VOID(environment->check_official_repository());
  TELVO_TRY_VOID(ensure_vpm_repository(*environment, context.modular_avatar_listing_url, "Modular Avatar"));
  std::set<std::string, std::less<>> pinned;
  for (const auto& pin : run.package_pins) pinned.insert(pin.first);
  const KnownPackageTable& table = table_of(context);
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (!needs_known_repository(table, row, pinned)) continue;
    TELVO_TRY_VOID(ensure_vpm_repository(*environment, table[row].repository_url, table[row].display_name));
  }
  if (context.cancelled) TELVO_TRY_VOID(context.cancelled());
  std::vector<PackageRequestV1> requests;
  if (run.package_pins.empty()) {
    requests.push_back({std::string(orchestrator::kAvatarsSdkPackageId), std::nullopt});
    requests.push_back({std::string(orchestrator::kModularAvatarPackageId), std::nullopt});
  } else {
    for (const auto& [id, version] : run.package_pins) requests.push_back({id, version});
  }
  return preview_and_apply(*environment, run.project_root, requests,
                           "Package preparation needs explicit conflict handling: ");
}

}  // namespace

std::string_view work_project_unity_manifest() {
  static const std::string text = build_unity_manifest();
  return text;
}

Result<void, core::AppErrorV1> create_work_project(const orchestrator::ProductionRun& run,
                                                   const WorkProjectContext& context) {
  TELVO_TRY(auto editor, context.editors.select_production_editor(run.editor.path));
  const std::filesystem::path& root = run.project_root;
  // Anything at the root refuses, a dangling link included, and so does a linked "projects"
  // folder: the skeleton never lands elsewhere.
  if (core::link_status(root)) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::project_exists, "Preparation will not overwrite an existing project."));
  }
  TELVO_TRY_VOID(file_step(core::check_store_folder(root)));
  for (const char* folder : {"Assets", "Packages", "ProjectSettings"}) {
    TELVO_TRY_VOID(file_step(core::ensure_directories_flushed(root / folder)));
  }
  TELVO_TRY_VOID(write_plain(root / "ProjectSettings" / "ProjectVersion.txt",
                             "m_EditorVersion: " + editor.version + "\n"));
  TELVO_TRY_VOID(write_plain(root / "Packages" / "manifest.json", work_project_unity_manifest()));
  TELVO_TRY_VOID(write_plain(root / "Packages" / "vpm-manifest.json", kVpmManifest));
  TELVO_TRY_VOID(file_step(project_manager::initialize_project_identity({run.run_id, root})));
  TELVO_TRY_VOID(write_plain(root / ".telvo" / "kelm-run.txt", run.run_id));
  TELVO_TRY_VOID(install_production_packages(run, context));
  return install_bridge_package(root);
}

Result<void, core::AppErrorV1> install_work_project_package(const orchestrator::ProductionRun& run,
                                                            const KnownPackage& package,
                                                            const PackageVersionRequirement& requirement,
                                                            const WorkProjectContext& context) {
  auto lock = lock_kelm_vpm_environment();
  TELVO_TRY(const std::filesystem::path folder,
            orchestrator::kelm_store_folder(context.store_dir, kKelmVpmEnvironmentFolder));
  TELVO_TRY(auto environment, context.open_vpm(folder));
  TELVO_TRY_VOID(ensure_vpm_repository(*environment, package.repository_url, package.display_name));
  std::optional<std::string> version;
  if (const auto* exact = std::get_if<ExactVersion>(&requirement)) version = exact->version;
  if (const auto* track = std::get_if<VersionTrack>(&requirement)) {
    version = list_known_package_versions(folder, package.repository_url, package.id, track->track);
    if (!version) {
      return unexpected(build_kelm_production_error(
          orchestrator::kelm_codes::dependencies_unavailable, "The " + package.display_name + " feed offers no stable " + track->track +
                                          " release of " + package.id + "."));
    }
  }
  return preview_and_apply(*environment, run.project_root, {PackageRequestV1{package.id, version}},
                           package.display_name + " installation needs explicit conflict handling: ");
}

}  // namespace telvo::kelm
