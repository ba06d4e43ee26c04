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
#include "core/json_codec.hpp"
#include "orchestrator/build_record.hpp"
#include "orchestrator/build_record_wire.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/task_snapshot.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "provider_host/routing/route_params.hpp"
#include "provider_host/routing/task_events.hpp"
#include "unity_bridge/production_service.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::StoreResult;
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

// The answer of a service's result: its value; a refusal as this family's code; a task store
// failure left to the persistence mapping of the binder.
StoreResult<DispatchOutcome> answered(const RouteCall& call, unity_bridge::ProductionResult<json::Value> result) {
  if (result.has_value()) return answer_of(call, RouteAnswer(std::move(result).value()));
  if (const auto* store = std::get_if<orchestrator::TaskStoreError>(&result.error())) return unexpected(*store);
  return answer_of(call, RouteAnswer(call.refuse(refusal_error(std::get<ProductionRefusal>(result.error())))));
}

// The payload's "commandId" when it is a text; the empty text otherwise.
std::string command_id_of(const RouteCall& call) { return text_member_or(call.request.payload, "commandId", ""); }

// A boolean member read leniently: any other value is false.
struct LenientFlag {
  static json::WriteResult write(const bool& v) { return json::WriteResult(v); }
  static Result<void, json::ReadError> read(json::Value& v, bool& out) {
    out = v.is_bool() && v.as_bool();
    return {};
  }
  static Result<void, json::ReadError> read_text(json::TextIn& in, bool& out) {
    json::Value v;
    TELVO_TRY_VOID(in.read_value(v));
    return read(v, out);
  }
};

// Every method's params are read leniently: a member that is not a text reads as the empty text,
// and the service refuses what it cannot take.
struct StartInspectionParams {
  std::string source_folder;
  std::string project_root;
  std::string artifact_output_root;
  std::string project_id;
};

struct RequestPlanParams {
  std::string inspection_id;
  std::string mode;
};

struct InspectionIdParams {
  std::string inspection_id;
};

struct PlanIdParams {
  std::string plan_id;
};

struct BuildRecordIdParams {
  std::string build_record_id;
};

// "production.confirmPlan": the plan, the user's choice and the revision the caller saw when it
// is an unsigned integer.
struct ConfirmPlanParams {
  std::string plan_id;
  std::string risk_choice;
  std::string decision_id;
  LenientUnsigned observed_revision;
  bool remember_for_session = false;
};

// "production.recover": the failed task, the decision and, for a task without a build record,
// the plan.
struct RecoverParams {
  std::string task_id;
  std::string decision;
  std::string decision_id;
  std::string plan_id;
  LenientUnsigned observed_revision;
};

TELVO_JSON_RECORD(StartInspectionParams, "StartInspectionParams", skip_unknown,
                  field<&R::source_folder>("sourceFolder").defaulted().with<LenientText>(),
                  field<&R::project_root>("projectRoot").defaulted().with<LenientText>(),
                  field<&R::artifact_output_root>("artifactOutputRoot").defaulted().with<LenientText>(),
                  field<&R::project_id>("projectId").defaulted().with<LenientText>())

TELVO_JSON_RECORD(RequestPlanParams, "RequestPlanParams", skip_unknown,
                  field<&R::inspection_id>("inspectionId").defaulted().with<LenientText>(),
                  field<&R::mode>("mode").defaulted().with<LenientText>())

TELVO_JSON_RECORD(InspectionIdParams, "InspectionIdParams", skip_unknown,
                  field<&R::inspection_id>("inspectionId").defaulted().with<LenientText>())

TELVO_JSON_RECORD(PlanIdParams, "PlanIdParams", skip_unknown,
                  field<&R::plan_id>("planId").defaulted().with<LenientText>())

TELVO_JSON_RECORD(BuildRecordIdParams, "BuildRecordIdParams", skip_unknown,
                  field<&R::build_record_id>("buildRecordId").defaulted().with<LenientText>())

TELVO_JSON_RECORD(ConfirmPlanParams, "ConfirmPlanParams", skip_unknown,
                  field<&R::plan_id>("planId").defaulted().with<LenientText>(),
                  field<&R::risk_choice>("riskChoice").defaulted().with<LenientText>(),
                  field<&R::decision_id>("decisionId").defaulted().with<LenientText>(),
                  field<&R::observed_revision>("observedRevision").defaulted(),
                  field<&R::remember_for_session>("rememberForSession").defaulted().with<LenientFlag>())

TELVO_JSON_RECORD(RecoverParams, "RecoverParams", skip_unknown,
                  field<&R::task_id>("taskId").defaulted().with<LenientText>(),
                  field<&R::decision>("decision").defaulted().with<LenientText>(),
                  field<&R::decision_id>("decisionId").defaulted().with<LenientText>(),
                  field<&R::plan_id>("planId").defaulted().with<LenientText>(),
                  field<&R::observed_revision>("observedRevision").defaulted())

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
    // Both need a `commandId`, refused (invalid_command) once the params have read.
    const MethodRules on_lane{
        .params = ParamsForm::lenient, .command_id_checked_by_handler = true, .lane = Lane::production};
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

  StoreResult<DispatchOutcome> start_inspection(const RouteCall& call, StartInspectionParams p) const {
    auto started = unity_bridge::start_production_inspection(
        context_, {command_id_of(call), call.request.correlation_id, std::move(p.source_folder),
                   std::move(p.project_root), std::move(p.artifact_output_root), std::move(p.project_id)});
    if (!started.has_value()) return answered(call, unexpected(std::move(started).error()));
    json::Value answer = task_answer(started->task);
    if (started->inspection_id) answer.as_object().insert("inspectionId", json::Value(*started->inspection_id));
    return answered(call, std::move(answer));
  }

  StoreResult<DispatchOutcome> request_plan(const RouteCall& call, RequestPlanParams p) const {
    auto requested = unity_bridge::request_production_plan(
        context_, {command_id_of(call), call.request.correlation_id, std::move(p.inspection_id), std::move(p.mode)});
    if (!requested.has_value()) return answered(call, unexpected(std::move(requested).error()));
    json::Value answer = task_answer(requested->task);
    if (requested->plan) {
      answer.as_object().insert("planId", json::Value(requested->plan->plan_id));
      answer.as_object().insert("revision", json::Value(requested->plan->revision));
    }
    return answered(call, std::move(answer));
  }

  StoreResult<DispatchOutcome> get_inspection(const RouteCall& call, InspectionIdParams p) const {
    return answered(call, render_production_domain_document("inspection", p.inspection_id));
  }

  StoreResult<DispatchOutcome> get_plan(const RouteCall& call, PlanIdParams p) const {
    return answered(call, render_production_domain_document("plan", p.plan_id));
  }

  // {"contractVersion": "0.1", "taskId", "state", kind: the document}.
  unity_bridge::ProductionResult<json::Value> render_production_domain_document(std::string_view kind,
                                                                                const std::string& id) const {
    TELVO_TRY(auto read, unity_bridge::read_production_document(context_, kind, id));
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("taskId", json::Value(std::move(read.task_id)));
    out.insert("state", json::Value(std::move(read.state)));
    out.insert(std::string(kind), std::move(read.document));
    return json::Value(std::move(out));
  }

  RouteAnswer get_build_record(const RouteCall& call, BuildRecordIdParams p) const {
    if (p.build_record_id.empty()) return call.refuse(refusal_error(ProductionRefusal::invalid_params));
    auto record = orchestrator::read_build_record(context_.state->records_dir, p.build_record_id);
    if (!record.has_value()) return call.refuse(refusal_error(ProductionRefusal::record_not_found));
    auto wire = json::to_value(orchestrator::build_record_to_wire_v02(*record));
    if (!wire.has_value()) return call.refuse(refusal_error(ProductionRefusal::record_invalid));
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("buildRecord", std::move(wire).value());
    return json::Value(std::move(out));
  }

  StoreResult<DispatchOutcome> confirm_plan(const RouteCall& call, ConfirmPlanParams p) const {
    unity_bridge::ProductionDecision decision = decision_of(call, false);
    decision.plan_id = std::move(p.plan_id);
    decision.risk_choice = std::move(p.risk_choice);
    decision.decision_id = std::move(p.decision_id);
    decision.observed_revision = p.observed_revision.value;
    decision.remember_for_session = p.remember_for_session;
    return decide(call, decision);
  }

  StoreResult<DispatchOutcome> recover(const RouteCall& call, RecoverParams p) const {
    unity_bridge::ProductionDecision decision = decision_of(call, true);
    decision.task_id = std::move(p.task_id);
    decision.decision = std::move(p.decision);
    decision.decision_id = std::move(p.decision_id);
    decision.plan_id = std::move(p.plan_id);
    decision.observed_revision = p.observed_revision.value;
    return decide(call, decision);
  }

  static unity_bridge::ProductionDecision decision_of(const RouteCall& call, bool recover) {
    unity_bridge::ProductionDecision decision;
    decision.command_id = command_id_of(call);
    decision.correlation_id = call.request.correlation_id;
    decision.recover = recover;
    return decision;
  }

  StoreResult<DispatchOutcome> decide(const RouteCall& call, const unity_bridge::ProductionDecision& decision) const {
    auto task = unity_bridge::handle_production_decision(context_, decision);
    if (!task.has_value()) return answered(call, unexpected(std::move(task).error()));
    return answered(call, task_answer(*task));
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
