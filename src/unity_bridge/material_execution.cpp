#include "unity_bridge/material_execution.hpp"

#include <charconv>
#include <system_error>

#include "core/fs.hpp"
#include "orchestrator/build_record.hpp"
#include "project_manager/project_identity.hpp"
#include "project_manager/snapshots.hpp"
#include "project_manager/vpm/vpm_backend.hpp"
#include "unity_bridge/intake_plan.hpp"
#include "unity_bridge/material_bridge_steps.hpp"
#include "unity_bridge/material_environment.hpp"
#include "unity_bridge/material_error_codes.hpp"
#include "unity_bridge/material_imports.hpp"

namespace telvo::unity_bridge {

namespace fs = std::filesystem;
using K = MaterialIntakeStepKind;

namespace {

bool is_replay(const orchestrator::BuildRecordV01& record, const MaterialExecutionRequest& request,
               const MaterialTargetProject& project) {
  const auto& source = request.plan.source;
  return record.plan_hash == request.plan.plan_hash && record.project_id == project.project_id &&
         record.source.source_fingerprint == source.source_fingerprint &&
         record.source.risk_fingerprint == source.risk_fingerprint &&
         record.status == orchestrator::BuildRecordStatus::succeeded;
}

std::string app_error_detail(const core::AppErrorV1& e) {
  std::string detail = e.code;
  if (!e.params) return detail;
  auto it = e.params->find("reason");
  if (it == e.params->end()) return detail;
  detail += ": ";
  if (const auto* text = std::get_if<std::string>(&it->second.value)) {
    detail += *text;
  } else if (const auto* flag = std::get_if<bool>(&it->second.value)) {
    detail += std::string("Flag(") + (*flag ? "true" : "false") + ")";
  } else {
    char digits[32];
    auto written = std::to_chars(digits, digits + sizeof digits, std::get<double>(it->second.value));
    detail += "Number(" + std::string(digits, written.ptr) + ")";
  }
  return detail;
}

bool plan_has_step(const MaterialIntakePlanV01& plan, K kind) {
  for (const auto& s : plan.steps) {
    if (s.kind == kind) return true;
  }
  return false;
}

// A plan made for an existing project holds that project's tree digest: its files must still be
// as planned before anything changes them. A plan made for a missing project has none to compare.
Result<void, MaterialFailure> verify_project_unchanged(const MaterialIntakePlanV01& plan, const fs::path& root) {
  if (plan.project_fingerprint.empty()) return {};
  auto now = intake_project_fingerprint(root);
  if (!now) return unexpected(material_failure(kMaterialProjectDrift, now.error().to_string()));
  if (*now != plan.project_fingerprint) return unexpected(material_failure(kMaterialProjectDrift));
  return {};
}

// The fingerprint the editor reports for the project: what its first changing command expects.
Result<std::string, MaterialFailure> inspect_target_project(BridgeRunner& runner, const MaterialTargetProject& project,
                                                            const std::string& command_id, std::string_view missing,
                                                            std::vector<orchestrator::BridgeJobEvidenceV01>& jobs) {
  TELVO_TRY(UnityResult inspected, run_project_inspection(runner, project, command_id, jobs));
  auto reported = reported_project_fingerprint(inspected);
  if (!reported) return unexpected(material_failure(kMaterialBridgeFailed, missing));
  return std::move(*reported);
}

}  // namespace

void end_material_outcome(MaterialExecutionOutcome& out, MaterialFailure failure) {
  out.status = failure.outcome == MaterialFailureOutcome::cancelled ? MaterialTaskStatus::cancelled
                                                                    : MaterialTaskStatus::failed;
  out.reason = std::move(failure.reason);
}

bool plan_creates_missing_project(const MaterialIntakePlanV01& plan, const fs::path& project_root) {
  if (!plan_has_step(plan, K::provision_project) || !plan.project_fingerprint.empty()) return false;
  std::error_code ec;
  return fs::symlink_status(project_root, ec).type() == fs::file_type::not_found;
}

Result<void, MaterialFailure> create_target_project(const MaterialEnvironment& environment,
                                                    const MaterialTargetProject& project,
                                                    const MaterialCancelFlag& cancel) {
  const fs::path parent = project.project_root.parent_path();
  if (parent.empty()) return unexpected(material_failure(kMaterialProvisionFailed, "target has no parent directory"));
  if (auto made = core::ensure_directories(parent); !made) {
    return unexpected(material_failure(kMaterialProvisionFailed, made.error().message));
  }
  std::string name = path_text(project.project_root.filename());
  if (name.empty()) name = "TELVO-Project";
  auto created = environment.package_backend->create_project_from_template(parent, name, std::nullopt);
  if (!created) return unexpected(material_failure(kMaterialProvisionFailed, app_error_detail(created.error())));
  if (is_cancel_requested(cancel)) return unexpected(material_cancelled());
  auto resolved = environment.package_backend->resolve_declared_dependencies(project.project_root);
  if (!resolved) return unexpected(material_failure(kMaterialProvisionFailed, resolved.error().code));
  if (!resolved->unresolved.empty()) {
    const auto& first = resolved->unresolved.front();
    return unexpected(material_failure(kMaterialProvisionFailed, first.code + ": " + first.package_id));
  }
  return {};
}

MaterialExecutionOutcome execute_material_plan(const MaterialEnvironment& environment,
                                               const MaterialExecutionRequest& request,
                                               const fs::path& source_folder, const MaterialTargetProject& project,
                                               const fs::path& artifacts_folder, const MaterialCancelFlag& cancel,
                                               EditorPackageFileList base_files) {
  const auto& plan = request.plan;
  MaterialExecutionOutcome out;
  out.plan_id = plan.plan_id;
  out.correlation_id = request.correlation_id;

  // 1. The attempt: the first record id without a stored record; a matching success is a replay.
  // An attempt that a stop cut off before its record left its snapshot, which may hold the only
  // copy of the user's files: that id is passed over, so the snapshot stays for a restore.
  std::string record_id = "material-" + plan.plan_id;
  int attempt = 1;
  for (;;) {
    auto stored = orchestrator::read_build_record(environment.records_dir, record_id);
    if (!stored) {
      const fs::path left =
          project.project_root / ".telvo" / "snapshots" / core::path_from_utf8(record_id + "-recovery");
      if (!core::path_exists(left)) break;
    } else if (is_replay(*stored, request, project)) {
      out.replayed = true;
      out.record_id = record_id;
      return out;
    }
    ++attempt;
    record_id = "material-" + plan.plan_id + "-attempt" + std::to_string(attempt);
  }
  const std::string attempt_suffix = attempt >= 2 ? "-r" + std::to_string(attempt) : "";
  const std::string started_at = environment.clock->now_timestamp();

  auto fail_early = [&](MaterialFailure failure) {
    end_material_outcome(out, std::move(failure));
    return out;
  };
  if (is_cancel_requested(cancel)) return fail_early(material_cancelled());
  if (auto verified = verify_intake_source_unchanged(source_folder, plan.source, request.correlation_id); !verified) {
    return fail_early(material_failure(verified.error().code));
  }
  out.completed_steps.push_back(K::verify_source);
  if (auto unchanged = verify_project_unchanged(plan, project.project_root); !unchanged) {
    return fail_early(std::move(unchanged).error());
  }
  if (is_cancel_requested(cancel)) return fail_early(material_cancelled());

  const std::string snapshot_id = record_id + "-recovery";
  const project_manager::ProjectContext context{project.project_id, project.project_root};
  const std::vector<std::string> areas =
      intake_snapshot_areas(request.risk_choice == orchestrator::RiskDecisionChoice::snapshot_and_continue);
  auto snapshot = project_manager::create_project_snapshot(context, snapshot_id, areas);
  if (!snapshot) return fail_early(material_failure(kMaterialSnapshotFailed, snapshot.error().to_string()));
  out.completed_steps.push_back(K::create_snapshot);

  std::vector<orchestrator::BridgeJobEvidenceV01> jobs;
  ImportFingerprint fingerprint;
  std::optional<orchestrator::LocalVpmEvidenceV01> local_vpm;
  std::optional<orchestrator::BuildValidationEvidenceV01> validation;

  auto run_steps = [&]() -> Result<void, MaterialFailure> {
    // What the editor last reported for the target project; the plan's tree digest is the
    // back end's own and never what the editor compares.
    std::optional<std::string> reported;
    if (plan_has_step(plan, K::provision_project)) {
      std::error_code ec;
      if (!fs::is_regular_file(project.project_root / "ProjectSettings" / "ProjectVersion.txt", ec)) {
        TELVO_TRY_VOID(create_target_project(environment, project, cancel));
        TELVO_TRY(reported, inspect_target_project(*environment.bridge_runner, project,
                                                   plan.plan_id + "-provision-inspect",
                                                   "provisioned project reported no fingerprint", jobs));
      }
      out.completed_steps.push_back(K::provision_project);
    }
    std::vector<std::string> asset_paths;
    if (plan.mode == orchestrator::MaterialEntryMode::direct_unity_package) {
      if (!reported) {
        TELVO_TRY(reported, inspect_target_project(*environment.bridge_runner, project, plan.plan_id + "-inspect",
                                                   "target project reported no fingerprint", jobs));
      }
      fingerprint.current = *reported;
      TELVO_TRY(asset_paths, import_unity_packages_into_project(*environment.bridge_runner, plan, source_folder,
                                                                project, cancel, attempt_suffix, fingerprint, jobs));
      out.completed_steps.push_back(K::import_unity_packages);
    } else {
      TELVO_TRY(LocalVpmImportOutcome imported,
                import_as_local_vpm_package(environment, plan, request.correlation_id, source_folder, project,
                                            artifacts_folder, cancel, base_files, jobs));
      local_vpm = imported.evidence;
      asset_paths = std::move(imported.asset_paths);
      for (K k : {K::import_unity_packages, K::create_local_vpm_package, K::preview_vpm_install, K::apply_vpm_install}) {
        out.completed_steps.push_back(k);
      }
    }
    if (is_cancel_requested(cancel)) return unexpected(material_cancelled());
    TELVO_TRY(validation, run_structure_validation(*environment.bridge_runner, project, asset_paths,
                                                   plan.plan_id + "-validate", jobs));
    out.completed_steps.push_back(K::validate_minimum_structure);
    // The intake's changes are on the disk before its record says done: the areas it may have
    // changed (one flush of the file system each) and the names in the program's folder there
    // (its snapshot went to the disk when it was made).
    auto flushed = project_manager::flush_project_areas(project.project_root, areas);
    if (flushed) flushed = core::sync_directory(project.project_root / ".telvo");
    if (!flushed) {
      return unexpected(
          material_failure(kMaterialFailed, "flush of the project failed: " + flushed.error().to_string()));
    }
    return {};
  };

  std::optional<bool> restore_succeeded;
  if (auto ran = run_steps(); !ran) {
    out.status = ran.error().outcome == MaterialFailureOutcome::cancelled ? MaterialTaskStatus::cancelled
                                                                          : MaterialTaskStatus::failed;
    out.reason = ran.error().reason;
    auto restored = project_manager::restore_project_snapshot(context, snapshot_id, snapshot->directory);
    restore_succeeded = restored.has_value();
    if (!restored) {
      out.status = MaterialTaskStatus::failed;
      out.reason = std::string(kMaterialRollbackFailed) + ": restore failed: " + restored.error().to_string();
      out.rollback = MaterialRollback::failed;
    } else {
      out.rollback = MaterialRollback::restored;
    }
  }

  orchestrator::BuildRecordV01 record;
  record.record_id = record_id;
  record.task_id = request.correlation_id;
  record.correlation_id = request.correlation_id;
  record.plan_id = plan.plan_id;
  record.plan_hash = plan.plan_hash;
  record.mode = plan.mode;
  record.status = out.status == MaterialTaskStatus::succeeded   ? orchestrator::BuildRecordStatus::succeeded
                  : out.status == MaterialTaskStatus::cancelled ? orchestrator::BuildRecordStatus::cancelled
                                                                : orchestrator::BuildRecordStatus::failed;
  record.started_at = started_at;
  record.completed_at = environment.clock->now_timestamp();
  record.source = plan.source;
  record.risk_choice = request.risk_choice;
  record.project_id = project.project_id;
  if (auto identity = project_manager::project_path_digest(project.project_root)) record.project_identity = *identity;
  record.initial_project_fingerprint = plan.project_fingerprint;
  if (plan.mode == orchestrator::MaterialEntryMode::direct_unity_package)
    record.final_project_fingerprint = fingerprint.last_reported;
  record.unity_editor_version = environment.editor_version;
  record.snapshot = orchestrator::BuildSnapshotEvidenceV01{snapshot_id, true, restore_succeeded.has_value(), restore_succeeded};
  record.bridge_jobs = std::move(jobs);
  record.local_vpm = local_vpm;
  record.validation = validation;
  record.result_code = out.status == MaterialTaskStatus::succeeded   ? kMaterialSucceeded
                       : out.status == MaterialTaskStatus::cancelled ? kMaterialCancelled
                                                                     : kMaterialFailed;
  if (auto written = orchestrator::write_build_record(environment.records_dir, record); written) {
    out.completed_steps.push_back(K::write_build_record);
    out.record_id = record_id;
  } else {
    out.status = MaterialTaskStatus::failed;
    out.reason = std::string(kMaterialRecordFailed) + ": " + written.error().to_string();
  }
  return out;
}

}  // namespace telvo::unity_bridge
