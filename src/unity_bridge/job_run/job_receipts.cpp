#include "unity_bridge/job_run/job_receipts.hpp"

#include <optional>

#include "core/json_record.hpp"
#include "core/time.hpp"
#include "orchestrator/diagnostic.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"

namespace telvo::unity_bridge {

namespace {

json::Value copy_or_null(const json::Value& object, std::string_view key) {
  const json::Value* value = object.is_object() ? object.get(key) : nullptr;
  return value != nullptr ? *value : json::Value();
}

const std::string* text_at(const json::Value* object, std::string_view key) {
  const json::Value* value = object != nullptr && object->is_object() ? object->get(key) : nullptr;
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// The planned job's inputs.resolvedSource, when both exist.
const json::Value* declared_source(const json::Value& job) {
  const json::Value* inputs = job.is_object() ? job.get("inputs") : nullptr;
  return inputs != nullptr && inputs->is_object() ? inputs->get("resolvedSource") : nullptr;
}

// The declared source without "fallbackUsed" (the last member takes its place), or the original
// source when none is declared.
json::Value effective_source(const json::Value* declared) {
  if (declared == nullptr) {
    json::Object original;
    original.insert("sourceKind", json::Value("original"));
    original.insert("artifactSha256", json::Value());
    return json::Value(std::move(original));
  }
  json::Value source = *declared;
  if (source.is_object()) (void)source.as_object().remove("fallbackUsed");
  return source;
}

// Both lack the member, or both have it with equal values; for sourceKind, then artifactSha256.
bool source_matches(const json::Value& used, const json::Value* declared) {
  if (declared == nullptr) return false;
  for (std::string_view key : {"sourceKind", "artifactSha256"}) {
    const json::Value* a = used.is_object() ? used.get(key) : nullptr;
    const json::Value* b = declared->is_object() ? declared->get(key) : nullptr;
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a != nullptr && !(*a == *b)) return false;
  }
  return true;
}

json::Value deviation(json::Value job_id, std::string_view kind, std::string detail) {
  json::Object out;
  out.insert("jobId", std::move(job_id));
  out.insert("deviationKind", json::Value(kind));
  out.insert("detail", json::Value(std::move(detail)));
  return json::Value(std::move(out));
}

}  // namespace

JobReceiptLists reconcile_job_receipt(const UnityResult& result, const json::Value& plan, std::string_view command_id,
                                      std::string_view plan_hash, std::string_view run_status,
                                      const core::Clock& clock) {
  json::Array diagnostics;
  std::optional<std::string> first_error;
  for (const orchestrator::Diagnostic& d : result.diagnostics) {
    diagnostics.push_back(json::to_value(d).value_or(json::Value()));
    if (!first_error && d.severity == orchestrator::DiagnosticSeverity::error) first_error = d.code;
  }
  json::Array steps;
  if (const json::Value* data_steps = result.data.is_object() ? result.data.get("steps") : nullptr;
      data_steps != nullptr && data_steps->is_array()) {
    steps = data_steps->as_array();
  }
  json::Array planned;
  if (const json::Value* jobs = plan.is_object() ? plan.get("jobs") : nullptr; jobs != nullptr && jobs->is_array()) {
    planned = jobs->as_array();
  }
  json::Array changed_paths;
  for (const std::string& path : result.changed_paths) changed_paths.push_back(json::Value(path));

  JobReceiptLists lists;
  bool failed = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i >= planned.size()) {
      json::Value job_id = planned.empty() ? json::Value() : copy_or_null(planned.back(), "jobId");
      if (job_id.is_null()) job_id = json::Value(orchestrator::new_uuid_v7_text());
      lists.plan_deviations.push_back(deviation(std::move(job_id), "partial_completion",
                                                "bridge returned " + std::to_string(steps.size()) +
                                                    " steps but the plan declares " + std::to_string(planned.size()) +
                                                    " jobs; surplus steps have no planned identity"));
      break;
    }
    const json::Value& step = steps[i];
    const std::string* status = text_at(&step, "status");
    if (status == nullptr) continue;
    if (*status == "skipped" || *status == "pending") {
      if (!failed) {
        const std::string* warning = text_at(&step, "warning");
        lists.plan_deviations.push_back(
            deviation(copy_or_null(planned[i], "jobId"), "guard_skip",
                      warning != nullptr && !warning->empty() ? *warning : "bridge skipped this job before execution"));
      }
      continue;
    }
    std::string entry_status;
    if (*status == "failed") {
      failed = true;
      entry_status = "failed";
    } else if (*status == "executed") {
      entry_status = "succeeded";
    } else {
      continue;
    }
    const json::Value* declared = declared_source(planned[i]);
    json::Value used;
    const json::Value* receipt_source = step.is_object() ? step.get("resolvedSource") : nullptr;
    if (receipt_source != nullptr && !receipt_source->is_null()) {
      json::Object source;
      for (std::string_view key : {"sourceKind", "artifactSha256", "warehouseItemId"}) {
        source.insert(std::string(key), copy_or_null(*receipt_source, key));
      }
      if (!source_matches(*receipt_source, declared)) {
        const std::string* kind = text_at(receipt_source, "sourceKind");
        const std::string* sha = text_at(receipt_source, "artifactSha256");
        const std::string* declared_kind = text_at(declared, "sourceKind");
        lists.plan_deviations.push_back(
            deviation(copy_or_null(planned[i], "jobId"), "source_fallback",
                      "receipt consumed sourceKind=" + (kind ? *kind : std::string("unknown")) +
                          " artifactSha256=" + (sha ? *sha : std::string("null")) + " but the plan declares " +
                          (declared_kind ? *declared_kind : std::string("no declared source"))));
      }
      used = json::Value(std::move(source));
    } else {
      used = effective_source(declared);
    }
    json::Object entry;
    entry.insert("jobId", copy_or_null(planned[i], "jobId"));
    entry.insert("kind", copy_or_null(planned[i], "kind"));
    entry.insert("commandId", json::Value(command_id));
    entry.insert("planHash", json::Value(plan_hash));
    entry.insert("dryRun", json::Value(false));
    entry.insert("replayed", json::Value(result.replayed.value_or(false)));
    entry.insert("status", json::Value(entry_status));
    entry.insert("resolvedSourceUsed", std::move(used));
    entry.insert("changedPaths", json::Value(changed_paths));
    entry.insert("diagnostics", entry_status == "failed" ? json::Value(diagnostics) : json::Value(json::Array()));
    if (entry_status == "failed") entry.insert("rejectReason", json::Value(first_error.value_or("unknown")));
    lists.jobs.push_back(json::Value(std::move(entry)));
  }
  if (lists.jobs.size() < planned.size()) {
    const std::size_t covered = lists.jobs.size();
    lists.plan_deviations.push_back(deviation(copy_or_null(planned[covered], "jobId"), "partial_completion",
                                              "receipt prefix covers " + std::to_string(covered) + " of " +
                                                  std::to_string(planned.size()) +
                                                  " planned jobs (top-level status: " + std::string(run_status) + ")"));
  }
  if (result.snapshot_id) {
    json::Object point;
    point.insert("snapshotId", json::Value(*result.snapshot_id));
    point.insert("phase", json::Value("pre_job"));
    point.insert("createdAt", json::Value(clock.now_timestamp()));
    lists.recovery_points.push_back(json::Value(std::move(point)));
  }
  return lists;
}

}  // namespace telvo::unity_bridge
