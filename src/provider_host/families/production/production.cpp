// The "production." family over the production service (unity_bridge/production_service.hpp): each
// method's params read, one call, and its answer, {contractVersion, task} with what the command
// made, or the document or build record asked for; the service's refusals become this family's
// codes here. Without the material environment (an editor: the production rule,
// provider_host/routing/serving_rules.hpp) every "production." method is "unavailable".
//
// Inspection and planning run inside the request, on the production lane's worker thread (the
// frame loop hands them over: host/page_lane.hpp), one at a time; the decisions answer on the
// loop's thread once their run has started.
//
// Longer than a family file usually is: seven methods, and the table that turns each of the
// service's refusals into this family's code.
#include "provider_host/families/production/production.hpp"

#include "core/fatal.hpp"
#include "orchestrator/build_record.hpp"
#include "orchestrator/build_record_wire.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/task_snapshot.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "provider_host/routing/task_events.hpp"
#include "unity_bridge/production_service.hpp"

namespace telvo::provider_host {

namespace {

using unity_bridge::ProductionRefusal;

RouteError production_error(std::string_view code, std::string key, std::string category = "validation") {
  return RouteError{std::string(code), "errors." + std::move(key), std::move(category)};
}

RouteError refusal_error(ProductionRefusal refusal) {
  namespace production = codes::production;
  switch (refusal) {
    case ProductionRefusal::invalid_params:
      return production_error(production::kInvalidParams, "production.invalidParams");
    case ProductionRefusal::invalid_command:
      return production_error(production::kInvalidCommand, "production.invalidCommand");
    case ProductionRefusal::record_invalid:
      return production_error(production::kRecordInvalid, "production.recordInvalid");
    case ProductionRefusal::record_not_found:
      return production_error(production::kRecordNotFound, "production.recordNotFound");
    case ProductionRefusal::inspection_mismatch:
      return production_error(production::kInspectionMismatch, "production.inspectionMismatch");
    case ProductionRefusal::stage_failed:
      return production_error(production::kStageFailed, "production.stageFailed", "external_failure");
    case ProductionRefusal::decision_id_required:
      return production_error(production::kDecisionIdRequired, "production.decisionIdRequired");
    case ProductionRefusal::not_recoverable:
      return production_error(production::kNotRecoverable, "production.notRecoverable");
    case ProductionRefusal::plan_mismatch:
      return production_error(production::kPlanMismatch, "production.planMismatch");
    case ProductionRefusal::task_not_found: return production_error(codes::task::kNotFound, "task.notFound");
    case ProductionRefusal::identity_invalid:
      return production_error(codes::project::kIdentityInvalid, "project.identityInvalid");
    case ProductionRefusal::replayed_task_missing:
      return production_error(codes::task::kNotFound, "provider.persistence");
  }
  core::fatal("production refusal outside its values");
}

json::Value failure(const RouteCall& call, const unity_bridge::ProductionError& error) {
  if (const auto* store = std::get_if<orchestrator::TaskStoreError>(&error)) {
    return map_persistence_error(call.request.request_id, call.request.correlation_id, *store);
  }
  return call.fail(refusal_error(std::get<ProductionRefusal>(error)));
}

std::string text(const json::Value& params, std::string_view key) { return text_member_or(params, key, ""); }

// The payload's "commandId" when it is a text; the empty text otherwise.
std::string command_id_of(const RouteCall& call) { return text(call.request.payload, "commandId"); }

class ProductionFamily final : public RouteModule {
 public:
  explicit ProductionFamily(const RouteFacilities& f)
      : serving_(serves(f, Serving::production)), snapshots_(TaskSnapshotSources::of(f)) {
    context_.store = f.store;
    context_.clock = f.clock;
    context_.state = f.part<MaterialExecutionHost>();
    context_.instance_id = f.instance_id;
    if (f.runtime_events) {
      context_.announce = [events = f.runtime_events](orchestrator::TaskEvent event) {
        push_runtime_event(*events, std::move(event));
      };
    }
  }

  void bind(RouteBinder& bind) override {
    bind.route_prefix("production.");
    bind.gate(this, &ProductionFamily::available,
              RouteError{std::string(codes::production::kUnavailable), "errors.production.unavailable", "unavailable"});
    const MethodRules lenient{.params = ParamsForm::lenient};
    // Hashing source folders and fingerprinting projects may take minutes: the production lane.
    const MethodRules on_lane{.params = ParamsForm::lenient, .lane = Lane::production};
    bind.method("production.startInspection", this, &ProductionFamily::start_inspection, on_lane);
    bind.method("production.requestPlan", this, &ProductionFamily::request_plan, on_lane);
    bind.method("production.getInspection", this, &ProductionFamily::get_inspection, lenient);
    bind.method("production.getPlan", this, &ProductionFamily::get_plan, lenient);
    bind.method("production.getBuildRecord", this, &ProductionFamily::get_build_record, lenient);
    bind.method("production.confirmPlan", this, &ProductionFamily::confirm_plan, lenient);
    bind.method("production.recover", this, &ProductionFamily::recover, lenient);
  }

 private:
  bool available() const { return serving_; }

  // {"contractVersion": "0.1", "task": snapshot}, further members added by the caller.
  json::Value task_answer(const orchestrator::StoredTask& task) const {
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("task", build_task_snapshot_json(snapshots_, task));
    return json::Value(std::move(out));
  }

  json::Value start_inspection(const RouteCall& call, json::Value params) const {
    auto started = unity_bridge::start_production_inspection(
        context_, {command_id_of(call), call.request.correlation_id, text(params, "sourceFolder"),
                   text(params, "projectRoot"), text(params, "artifactOutputRoot"), text(params, "projectId")});
    if (!started.has_value()) return failure(call, started.error());
    json::Value answer = task_answer(started->task);
    if (started->inspection_id) answer.as_object().insert("inspectionId", json::Value(*started->inspection_id));
    return success_response(call.request.request_id, std::move(answer));
  }

  json::Value request_plan(const RouteCall& call, json::Value params) const {
    auto requested = unity_bridge::request_production_plan(
        context_,
        {command_id_of(call), call.request.correlation_id, text(params, "inspectionId"), text(params, "mode")});
    if (!requested.has_value()) return failure(call, requested.error());
    json::Value answer = task_answer(requested->task);
    if (requested->plan) {
      answer.as_object().insert("planId", json::Value(requested->plan->plan_id));
      answer.as_object().insert("revision", json::Value(requested->plan->revision));
    }
    return success_response(call.request.request_id, std::move(answer));
  }

  json::Value get_inspection(const RouteCall& call, json::Value params) const {
    return render_production_domain_document(call, params, "inspection", "inspectionId");
  }

  json::Value get_plan(const RouteCall& call, json::Value params) const {
    return render_production_domain_document(call, params, "plan", "planId");
  }

  // {"contractVersion": "0.1", "taskId", "state", kind: the document}.
  json::Value render_production_domain_document(const RouteCall& call, const json::Value& params, std::string_view kind,
                                                std::string_view param_name) const {
    auto read = unity_bridge::read_production_document(context_, kind, text(params, param_name));
    if (!read.has_value()) return failure(call, read.error());
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("taskId", json::Value(std::move(read->task_id)));
    out.insert("state", json::Value(std::move(read->state)));
    out.insert(std::string(kind), std::move(read->document));
    return success_response(call.request.request_id, json::Value(std::move(out)));
  }

  json::Value get_build_record(const RouteCall& call, json::Value params) const {
    const std::string id = text(params, "buildRecordId");
    if (id.empty()) return call.fail(refusal_error(ProductionRefusal::invalid_params));
    auto record = orchestrator::read_build_record(context_.state->records_dir, id);
    if (!record.has_value()) return call.fail(refusal_error(ProductionRefusal::record_not_found));
    auto wire = json::to_value(orchestrator::build_record_to_wire_v02(*record));
    if (!wire.has_value()) return call.fail(refusal_error(ProductionRefusal::record_invalid));
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("buildRecord", std::move(wire).value());
    return success_response(call.request.request_id, json::Value(std::move(out)));
  }

  json::Value confirm_plan(const RouteCall& call, json::Value params) const { return decide(call, params, false); }

  json::Value recover(const RouteCall& call, json::Value params) const { return decide(call, params, true); }

  json::Value decide(const RouteCall& call, const json::Value& params, bool recover) const {
    unity_bridge::ProductionDecision decision;
    decision.command_id = command_id_of(call);
    decision.correlation_id = call.request.correlation_id;
    decision.recover = recover;
    decision.decision = text(params, "decision");
    decision.decision_id = text(params, "decisionId");
    if (const json::Value* seen = params.get("observedRevision"); seen != nullptr && seen->is_unsigned()) {
      decision.observed_revision = seen->as_unsigned();
    }
    decision.task_id = text(params, "taskId");
    decision.plan_id = text(params, "planId");
    decision.risk_choice = text(params, "riskChoice");
    const json::Value* remember = params.get("rememberForSession");
    decision.remember_for_session = remember != nullptr && remember->is_bool() && remember->as_bool();
    auto task = unity_bridge::handle_production_decision(context_, decision);
    if (!task.has_value()) return failure(call, task.error());
    return success_response(call.request.request_id, task_answer(*task));
  }

  bool serving_;
  TaskSnapshotSources snapshots_;
  unity_bridge::ProductionContext context_;
};

}  // namespace

RouteModulePtr make_production_family(const RouteFacilities& facilities) {
  return std::make_unique<ProductionFamily>(facilities);
}

}  // namespace telvo::provider_host
