#include "unity_bridge/job_run/approved_plan_job_run.hpp"

#include <cstdint>
#include <optional>

#include "core/json_write.hpp"
#include "core/time.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/documents/production_evidence.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "unity_bridge/bridge_runner.hpp"
#include "unity_bridge/job_run/job_receipts.hpp"
#include "unity_bridge/plan_jobs.hpp"

namespace telvo::unity_bridge {

namespace {

using core::AppErrorV1;
using core::ErrorCategory;

struct JobErrorKind {
  std::string_view code;
  ErrorCategory category;
  std::string_view message_key;
};

namespace job_errors {
constexpr JobErrorKind plan_store{"telvo.plan.store_failed", ErrorCategory::internal, "errors.plan.storeFailed"};
constexpr JobErrorKind plan_not_found{"telvo.plan.not_found", ErrorCategory::validation, "errors.plan.notFound"};
constexpr JobErrorKind not_approved{"telvo.plan.not_approved", ErrorCategory::conflict, "errors.plan.notApproved"};
constexpr JobErrorKind hash_mismatch{"telvo.plan.hash_mismatch", ErrorCategory::conflict, "errors.plan.hashMismatch"};
constexpr JobErrorKind recipe_store{"telvo.recipe.store_failed", ErrorCategory::internal, "errors.recipe.storeFailed"};
constexpr JobErrorKind recipe_not_found{"telvo.recipe.not_found", ErrorCategory::validation, "errors.recipe.notFound"};
constexpr JobErrorKind revision_conflict{"telvo.recipe.revision_conflict", ErrorCategory::conflict,
                                         "errors.recipe.revisionConflict"};
constexpr JobErrorKind plan_file{"telvo.job.plan_file_failed", ErrorCategory::internal, "errors.job.planFileFailed"};
constexpr JobErrorKind command{"telvo.job.command_failed", ErrorCategory::internal, "errors.job.commandFailed"};
constexpr JobErrorKind bridge{"telvo.job.bridge_failed", ErrorCategory::external_failure, "errors.job.bridgeFailed"};
constexpr JobErrorKind record_store{"telvo.record.store_failed", ErrorCategory::internal, "errors.record.storeFailed"};
}  // namespace job_errors

AppErrorV1 job_error(const JobErrorKind& kind, const std::string& correlation_id) {
  return core::new_app_error(std::string(kind.code), kind.category, std::string(kind.message_key), correlation_id);
}

AppErrorV1 job_error(const JobErrorKind& kind, const std::string& correlation_id, std::string detail) {
  return core::app_error_with_param(job_error(kind, correlation_id), "detail", core::ParamValue(std::move(detail)));
}

const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.get(key) : nullptr;
}

std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// A copy of the member as found, or `absent` when there is none.
json::Value as_found(const json::Value& plan, std::string_view key, json::Value absent) {
  const json::Value* value = member(plan, key);
  return value != nullptr ? *value : std::move(absent);
}

// "failed" unless the editor succeeded; then "succeeded_with_warnings" when it warned.
std::string run_status(const UnityResult& result) {
  if (result.status != UnityResultStatus::succeeded) return "failed";
  for (const orchestrator::Diagnostic& diagnostic : result.diagnostics) {
    if (diagnostic.severity == orchestrator::DiagnosticSeverity::warning) return "succeeded_with_warnings";
  }
  return "succeeded";
}

std::size_t array_size(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  return value != nullptr && value->is_array() ? value->as_array().size() : 0;
}

}  // namespace

std::vector<json::Value> collect_job_inputs(const json::Array& jobs) {
  std::vector<json::Value> out;
  out.reserve(jobs.size());
  for (const json::Value& job : jobs) {
    const json::Value* inputs = job.is_object() ? job.get("inputs") : nullptr;
    out.push_back(inputs != nullptr ? *inputs : json::Value());
  }
  return out;
}

std::string compute_local_resolution_digest(const json::Value& plan) {
  json::Array jobs;
  if (const json::Value* planned = member(plan, "jobs"); planned != nullptr && planned->is_array()) {
    for (json::Value& inputs : collect_job_inputs(planned->as_array())) jobs.push_back(std::move(inputs));
  }
  const json::Value* target = member(plan, "target");
  const json::Value* resolved = target != nullptr ? member(*target, "resolvedSource") : nullptr;
  json::Object digest_input;
  digest_input.insert("jobs", json::Value(std::move(jobs)));
  digest_input.insert("target", resolved != nullptr ? *resolved : json::Value());
  return orchestrator::json_sha256_digest(json::Value(std::move(digest_input)));
}

Result<json::Value, AppErrorV1> execute_approved_plan_job(const JobRunInputs& inputs) {
  static const core::SystemClock system_clock;
  const core::Clock& clock = inputs.clock ? *inputs.clock : system_clock;
  const std::string& correlation = inputs.correlation_id;

  auto read = orchestrator::read_approved_plan_document(inputs.plans, inputs.plan_id);
  if (!read.has_value()) return unexpected(job_error(job_errors::plan_store, correlation, read.error().message));
  if (!*read) return unexpected(job_error(job_errors::plan_not_found, correlation));
  const json::Value plan = std::move(**read);

  const std::optional<std::string> status = text_of(member(plan, "status"));
  if (status != "approved") {
    return unexpected(core::app_error_with_param(job_error(job_errors::not_approved, correlation), "status",
                                                 core::ParamValue(status.value_or("unknown"))));
  }
  const std::string plan_hash = orchestrator::compute_plan_hash(plan);
  if (text_of(member(plan, "planHash")) != plan_hash) {
    return unexpected(job_error(job_errors::hash_mismatch, correlation));
  }

  const std::string recipe_id = text_of(member(plan, "recipeId")).value_or(std::string());
  const json::Value* revision_value = member(plan, "recipeRevision");
  const std::uint64_t expected_revision =
      revision_value != nullptr && revision_value->is_unsigned() ? revision_value->as_unsigned() : 1;
  const orchestrator::RecipeDocumentStore recipes{inputs.recipes.directory, [&clock] { return clock.now_timestamp(); }};
  auto recipe = orchestrator::read_stored_recipe_document(recipes, recipe_id);
  if (!recipe.has_value()) {
    return unexpected(
        job_error(job_errors::recipe_store, correlation, orchestrator::display_recipe_store_error(recipe.error())));
  }
  if (!*recipe) return unexpected(job_error(job_errors::recipe_not_found, correlation));
  if ((*recipe)->revision != expected_revision) {
    AppErrorV1 error = job_error(job_errors::revision_conflict, correlation);
    error = core::app_error_with_param(std::move(error), "currentRevision", core::ParamValue((*recipe)->revision));
    return unexpected(
        core::app_error_with_param(std::move(error), "expectedRevision", core::ParamValue(expected_revision)));
  }

  if (auto unmet = check_job_environment((*recipe)->recipe, inputs.editor_selection, correlation)) {
    return unexpected(std::move(*unmet));
  }

  const std::string recipe_digest = orchestrator::json_sha256_digest((*recipe)->recipe);
  const std::string resolution_digest = compute_local_resolution_digest(plan);
  const std::string schema_version = text_of(member(plan, "schemaVersion")).value_or("0.3");
  const std::string command_id = "job-" + orchestrator::new_uuid_v7_text();
  const std::string started_at = clock.now_timestamp();

  const std::string plan_text = json::to_pretty_string(plan);
  auto plan_file = store_plan_document(inputs.project_root, command_id, plan_text);
  if (!plan_file.has_value()) return unexpected(job_error(job_errors::plan_file, correlation, plan_file.error()));

  std::optional<std::string> expected_fingerprint;
  if (const json::Value* fingerprint = member(plan, "fingerprint")) {
    expected_fingerprint = text_of(member(*fingerprint, "expectedProjectFingerprint"));
  }
  auto command = build_plan_job_command(command_id, recipe_id, false, expected_fingerprint, *plan_file, schema_version);
  if (!command.has_value()) return unexpected(job_error(job_errors::command, correlation, command.error()));

  auto result =
      inputs.bridge_runner->run_bridge_command(MaterialTargetProject{recipe_id, inputs.project_root}, *command);
  if (!result.has_value()) return unexpected(job_error(job_errors::bridge, correlation, result.error().to_string()));

  const std::string status_text = run_status(*result);
  JobReceiptLists receipt = reconcile_job_receipt(*result, plan, command_id, plan_hash, status_text, clock);

  const std::string resolution_id = text_of(member(plan, "localResolutionId")).value_or(std::string());
  auto evidence = orchestrator::find_evidence_ids_for_local_resolution(inputs.evidence, resolution_id);
  if (!evidence.has_value()) {
    return unexpected(
        job_error(job_errors::record_store, correlation, "evidence listing failed: " + evidence.error().message));
  }
  const std::string finished_at = clock.now_timestamp();
  const std::string build_id = orchestrator::new_uuid_v7_text();

  json::Object inputs_digests;
  inputs_digests.insert("recipeDigest", json::Value(recipe_digest));
  inputs_digests.insert("localResolutionDigest", json::Value(resolution_digest));
  inputs_digests.insert("planHash", json::Value(plan_hash));
  json::Array evidence_ids;
  for (std::string& id : *evidence) evidence_ids.push_back(json::Value(std::move(id)));
  json::Object evidence_summary;
  evidence_summary.insert("evidenceIds", json::Value(std::move(evidence_ids)));

  json::Object record;
  record.insert("schemaVersion", json::Value("0.3"));
  record.insert("buildId", json::Value(build_id));
  record.insert("recipeId", as_found(plan, "recipeId", json::Value()));
  record.insert("recipeRevision", as_found(plan, "recipeRevision", json::Value(std::uint64_t{1})));
  record.insert("planId", json::Value(inputs.plan_id));
  record.insert("planHash", json::Value(plan_hash));
  record.insert("planSchemaVersion", json::Value(schema_version));
  record.insert("environmentId", as_found(plan, "environmentId", json::Value()));
  record.insert("startedAt", json::Value(started_at));
  record.insert("finishedAt", json::Value(finished_at));
  record.insert("status", json::Value(status_text));
  record.insert("inputs", json::Value(std::move(inputs_digests)));
  record.insert("jobs", json::Value(std::move(receipt.jobs)));
  record.insert("planDeviations", json::Value(std::move(receipt.plan_deviations)));
  record.insert("recoveryPoints", json::Value(std::move(receipt.recovery_points)));
  record.insert("evidenceSummary", json::Value(std::move(evidence_summary)));
  const json::Value document(std::move(record));
  if (auto stored = orchestrator::store_build_record_document(inputs.records, build_id, document); !stored) {
    return unexpected(job_error(job_errors::record_store, correlation, stored.error().message));
  }

  json::Object out;
  out.insert("buildId", json::Value(build_id));
  out.insert("status", json::Value(status_text));
  out.insert("jobsRecorded", json::Value(static_cast<std::uint64_t>(array_size(document, "jobs"))));
  out.insert("deviationsRecorded", json::Value(static_cast<std::uint64_t>(array_size(document, "planDeviations"))));
  return json::Value(std::move(out));
}

Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> submit_approved_plan_job_run(
    orchestrator::TaskRuntime& runtime, JobRunInputs inputs) {
  orchestrator::TaskSpec spec;
  spec.correlation_id = inputs.correlation_id;
  spec.command_record = orchestrator::CommandRecord{std::string(kApprovedPlanJobCommandKind), inputs.plan_id};
  spec.body = [inputs = std::move(inputs)](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
    auto result = execute_approved_plan_job(inputs);
    if (!result.has_value()) return unexpected(std::move(result).error());
    return std::optional<json::Value>(std::move(result).value());
  };
  return runtime.submit_task_plain(std::move(spec));
}

}  // namespace telvo::unity_bridge
