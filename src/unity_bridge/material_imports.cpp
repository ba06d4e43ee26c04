#include "unity_bridge/material_imports.hpp"

#include <algorithm>
#include <system_error>

#include "core/file.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "unity_bridge/material_bridge_steps.hpp"
#include "unity_bridge/material_environment.hpp"
#include "unity_bridge/material_error_codes.hpp"
#include "unity_bridge/package_identities.hpp"
#include "unity_bridge/package_staging.hpp"

namespace telvo::unity_bridge {

namespace fs = std::filesystem;

namespace {

void sort_unique(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

void empty_imports_folder(const fs::path& imports) {
  std::error_code ec;
  for (fs::directory_iterator it(imports, ec), end; !ec && it != end; it.increment(ec)) {
    (void)core::remove_tree_no_follow(it->path());
  }
}

// The package file's digest must be the planned one.
Result<fs::path, MaterialFailure> check_package_file(const fs::path& file, const std::string& expected) {
  auto digest = sha256_file_hex(file);
  if (!digest) return unexpected(material_failure(kMaterialArchiveInvalid, digest.error().to_string()));
  if (*digest != expected) return unexpected(material_failure(kMaterialSourceDrift));
  return file;
}

BridgeCommand materialize_command(const MaterialTargetProject& project, std::string command_id,
                                  const std::string& fingerprint, const fs::path& staging_folder,
                                  const std::string& package_sha256, std::string manifest_sha256) {
  BridgeCommand command;
  command.command_id = std::move(command_id);
  command.operation = BridgeCommandKind::materialize_extracted_package;
  command.project_id = project.project_id;
  command.dry_run = false;
  command.expected_project_fingerprint = fingerprint;
  command.payload.source_package_path = path_text(staging_folder);
  command.payload.source_package_sha256 = package_sha256;
  command.payload.manifest_sha256 = std::move(manifest_sha256);
  return command;
}

constexpr const char* kLocalVersion = "0.1.0";

// Removes the staging project folder when the flow ends, however it ends.
struct StagingRemover {
  fs::path folder;
  // Flushed, so that the removal holds after a power loss (what one cuts off is cleared by the
  // next start).
  ~StagingRemover() { (void)core::remove_tree_flushed(folder); }
};

MaterialFailure staging_failure(const core::IoError& error) {
  return material_failure(kMaterialStagingFailed, error.to_string());
}

// Inspects the staging project, materializes each package in it and has the editor create the
// local package; returns nothing or the first failure.
Result<void, MaterialFailure> build_package_in_staging(BridgeRunner& runner, const MaterialTargetProject& staging,
                                                       const std::string& prefix,
                                                       const std::vector<WarehouseArchive>& packages,
                                                       bool index_by_jobs, const MaterialCancelFlag& cancel,
                                                       BridgeCommand create_command,
                                                       std::vector<orchestrator::BridgeJobEvidenceV01>& jobs) {
  TELVO_TRY(UnityResult inspected, run_project_inspection(runner, staging, prefix + "-stage-inspect", jobs));
  auto fingerprint = reported_project_fingerprint(inspected);
  if (!fingerprint) return unexpected(material_failure(kMaterialBridgeFailed));
  std::size_t index = 0;
  for (const auto& package : packages) {
    if (is_cancel_requested(cancel)) return unexpected(material_cancelled());
    TELVO_TRY_VOID(check_package_file(package.path, package.sha256));
    const std::string command_id = prefix + "-stage-import-" + std::to_string(index_by_jobs ? jobs.size() : index);
    ++index;
    const fs::path folder = staging.project_root / ".telvo" / "imports" / core::path_from_utf8(command_id);
    if (auto staged = stage_unity_package(package.path, folder); !staged) {
      return unexpected(material_failure(kMaterialArchiveInvalid, staged.error().to_string()));
    }
    auto manifest = sha256_file_hex(folder / "manifest.sha256");
    if (!manifest) return unexpected(material_failure(kMaterialArchiveInvalid, manifest.error().to_string()));
    TELVO_TRY(UnityResult result,
              run_recorded_bridge_step(runner, staging,
                                       materialize_command(staging, command_id, *fingerprint, folder, package.sha256,
                                                           *manifest),
                                       jobs));
    fingerprint = reported_project_fingerprint(result);
    if (!fingerprint) {
      return unexpected(material_failure(kMaterialBridgeFailed, "stage materialize reported no project fingerprint"));
    }
  }
  create_command.command_id = prefix + "-stage-vpm";
  create_command.operation = BridgeCommandKind::create_local_vpm_package;
  create_command.project_id = staging.project_id;
  create_command.dry_run = false;
  create_command.expected_project_fingerprint = *fingerprint;
  create_command.payload.package_version = kLocalVersion;
  TELVO_TRY_VOID(run_recorded_bridge_step(runner, staging, create_command, jobs));
  return {};
}

}  // namespace

MaterialFailure material_failure_from_app_error(const core::AppErrorV1& error) { return material_failure(error.code); }

Result<std::vector<std::string>, MaterialFailure> import_unity_packages_into_project(
    BridgeRunner& runner, const MaterialIntakePlanV01& plan, const fs::path& source_folder,
    const MaterialTargetProject& project, const MaterialCancelFlag& cancel, const std::string& attempt_suffix,
    ImportFingerprint& fingerprint, std::vector<orchestrator::BridgeJobEvidenceV01>& jobs) {
  const fs::path imports = project.project_root / ".telvo" / "imports";
  empty_imports_folder(imports);
  std::vector<fs::path> staged;
  auto fail = [&](MaterialFailure failure) {
    remove_staged_folders(staged);
    return unexpected(std::move(failure));
  };
  std::vector<std::string> asset_paths;
  for (const auto& package : plan.source.packages) {
    if (is_cancel_requested(cancel)) return fail(material_cancelled());
    const std::string command_id = plan.plan_id + attempt_suffix + "-import-" + std::to_string(jobs.size());
    const fs::path file = source_folder / core::path_from_utf8(package.relative_path);
    if (auto checked = check_package_file(file, package.sha256); !checked) return fail(checked.error());
    const fs::path staging = imports / core::path_from_utf8(command_id);
    auto pathnames = stage_unity_package(file, staging);
    staged.push_back(staging);
    if (!pathnames) {
      return fail(material_failure(kMaterialArchiveInvalid,
                                   path_text(file) + ": " + pathnames.error().to_string()));
    }
    asset_paths.insert(asset_paths.end(), pathnames->begin(), pathnames->end());
    auto manifest = sha256_file_hex(staging / "manifest.sha256");
    if (!manifest) return fail(material_failure(kMaterialArchiveInvalid, manifest.error().to_string()));
    auto result = run_recorded_bridge_step(
        runner, project,
        materialize_command(project, command_id, fingerprint.current, staging, package.sha256, *manifest), jobs);
    if (!result) return fail(result.error());
    (void)core::remove_tree_no_follow(staging);
    staged.pop_back();
    auto reported = reported_project_fingerprint(*result);
    if (!reported) {
      return fail(material_failure(kMaterialBridgeFailed, "materialize reported no project fingerprint"));
    }
    fingerprint.current = *reported;
    fingerprint.last_reported = std::move(*reported);
  }
  sort_unique(asset_paths);
  return asset_paths;
}

Result<LocalVpmImportOutcome, MaterialFailure> import_as_local_vpm_package(
    const MaterialEnvironment& environment, const MaterialIntakePlanV01& plan, const std::string& correlation_id,
    const fs::path& source_folder, const MaterialTargetProject& project, const fs::path& artifacts_folder,
    const MaterialCancelFlag& cancel, EditorPackageFileList base_files,
    std::vector<orchestrator::BridgeJobEvidenceV01>& jobs) {
  auto made = environment.base_project
                  ? create_staging_project_from_base(*environment.base_project, environment.temp_dir, correlation_id,
                                                     correlation_id)
                  : create_minimal_staging_project(environment.temp_dir, correlation_id, correlation_id, base_files);
  if (!made) return unexpected(staging_failure(made.error()));
  StagingRemover remover{*made};
  const MaterialTargetProject staging{plan.project_id + "-staging", *made};
  auto identity = ensure_local_package_identity(environment.identities_path, source_folder, plan.source.display_name);
  if (!identity) return unexpected(staging_failure(identity.error()));

  std::vector<WarehouseArchive> packages;
  for (const auto& p : plan.source.packages) packages.push_back({source_folder / core::path_from_utf8(p.relative_path), p.sha256});
  BridgeCommand create;
  create.payload.package_id = identity->package_id;
  create.payload.package_display_name = identity->display_name;
  create.payload.staging_token = correlation_id;
  for (const auto& d : plan.source.declared_dependencies) {
    create.payload.package_dependencies.push_back(BridgePackageDependency{d.package_id, d.version_range});
  }
  TELVO_TRY_VOID(build_package_in_staging(*environment.bridge_runner, staging, plan.plan_id, packages, true, cancel,
                                          std::move(create), jobs));

  auto artifact = create_local_vpm_artifact(staging.project_root / "Packages" / core::path_from_utf8(identity->package_id), artifacts_folder,
                                            identity->package_id, kLocalVersion);
  if (!artifact) return unexpected(staging_failure(artifact.error()));
  LocalVpmImportOutcome out;
  if (auto collected = collect_package_asset_paths(artifact->package_dir, "", identity->package_id, out.asset_paths);
      !collected) {
    return unexpected(staging_failure(collected.error()));
  }
  sort_unique(out.asset_paths);
  if (is_cancel_requested(cancel)) return unexpected(material_cancelled());

  auto& backend = *environment.package_backend;
  if (auto registered = backend.register_local_package(artifact->package_dir); !registered) {
    return unexpected(material_failure_from_app_error(registered.error()));
  }
  const auto ref = project_manager::ProjectRef::of(project.project_root);
  const std::vector<project_manager::PackageRequestV1> requests{project_manager::PackageRequestV1{identity->package_id, std::nullopt}};
  auto preview = backend.compute_install_preview(ref, requests);
  if (!preview) return unexpected(material_failure_from_app_error(preview.error()));
  if (is_cancel_requested(cancel)) return unexpected(material_cancelled());
  if (auto applied = backend.apply_package_install(ref, requests, preview->digest); !applied) {
    return unexpected(material_failure_from_app_error(applied.error()));
  }
  out.evidence = orchestrator::LocalVpmEvidenceV01{identity->package_id,     identity->display_name,
                                                   kLocalVersion,            artifact->manifest_sha256,
                                                   artifact->tree_sha256,    artifact->archive_sha256,
                                                   kLocalVersion};
  return out;
}

Result<WarehouseImportOutcome, MaterialFailure> import_into_project(
    const MaterialEnvironment& environment, const std::vector<WarehouseArchive>& archives,
    const std::string& display_name, const fs::path& source_folder, const fs::path& artifacts_folder,
    const std::string& operation_id, const MaterialCancelFlag& cancel, EditorPackageFileList base_files) {
  auto made = create_minimal_staging_project(environment.temp_dir, operation_id, operation_id, base_files);
  if (!made) return unexpected(staging_failure(made.error()));
  StagingRemover remover{*made};
  const MaterialTargetProject staging{operation_id + "-staging", *made};
  auto identity = ensure_local_package_identity(environment.identities_path, source_folder, display_name);
  if (!identity) return unexpected(staging_failure(identity.error()));
  BridgeCommand create;
  create.payload.package_id = identity->package_id;
  create.payload.package_display_name = display_name;
  create.payload.staging_token = operation_id;
  std::vector<orchestrator::BridgeJobEvidenceV01> discarded;
  TELVO_TRY_VOID(build_package_in_staging(*environment.bridge_runner, staging, operation_id, archives, false, cancel,
                                          std::move(create), discarded));
  auto artifact = create_local_vpm_artifact(staging.project_root / "Packages" / core::path_from_utf8(identity->package_id), artifacts_folder,
                                            identity->package_id, kLocalVersion);
  if (!artifact) return unexpected(staging_failure(artifact.error()));
  return WarehouseImportOutcome{identity->package_id, std::move(*artifact)};
}

Result<void, core::IoError> collect_package_asset_paths(const fs::path& folder, const std::string& relative_prefix,
                                                        const std::string& package_id, std::vector<std::string>& out) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = core::path_utf8_lossy(it->path().filename());
    const std::string relative = relative_prefix.empty() ? name : relative_prefix + "/" + name;
    // Through core's file layer: std::filesystem takes no link for one on Windows. A link is never
    // entered.
    auto status = core::link_status(it->path());
    if (!status) return unexpected(std::move(status).error());
    if (status->type == core::EntryType::Directory) {
      TELVO_TRY_VOID(collect_package_asset_paths(it->path(), relative, package_id, out));
    } else if (name.size() < 5 || name.substr(name.size() - 5) != ".meta") {
      out.push_back("Packages/" + package_id + "/" + relative);
    }
  }
  if (ec) return unexpected(core::IoError::from_error_code(ec));
  return {};
}

}  // namespace telvo::unity_bridge
