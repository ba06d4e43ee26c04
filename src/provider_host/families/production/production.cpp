// The "production." family: a source folder inspected and kept as an inspection record, a material
// intake plan made from it for one project and kept as two plan records (the id answered and the
// plan's own id), both read back as wire documents, the build record of an execution, and the two
// decisions (provider_host/families/production/production_decisions.hpp). Without the material
// environment (an editor: the production rule, provider_host/routing/serving_rules.hpp) every
// "production." method is "unavailable".
//
// Inspection and planning run inside the request, on the production lane's worker thread (the
// frame loop hands them over: host/page_lane.hpp), one at a time; the task counts in the shutdown
// census while they run.
#include "core/app_error.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "orchestrator/build_record.hpp"
#include "orchestrator/build_record_wire.hpp"
#include "provider_host/families/production/production.hpp"
#include "provider_host/families/production/production_decisions.hpp"
#include "provider_host/families/shared/material_part.hpp"
#include "provider_host/families/shared/production_commands.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "unity_bridge/intake_plan.hpp"
#include "unity_bridge/source_inspection.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::StoreResult;
using orchestrator::TaskState;
using orchestrator::TaskStoreError;

std::string command_id_of(const RouteCall& call) {
  const json::Value* id = call.request.payload.get("commandId");
  return id != nullptr && id->is_string() ? id->as_string() : std::string();
}

json::Value persistence(const RouteCall& call, const TaskStoreError& error) {
  return map_persistence_error(call.request.request_id, call.request.correlation_id, error);
}

json::Value corrupt(const RouteCall& call, std::string subject, std::string detail) {
  return persistence(call, TaskStoreError::CorruptValue{std::move(subject), std::move(detail)});
}

// The stage's own error stays with the task; a failure to record it changes nothing here.
void fail_stage(const ProductionContext& context, const std::string& task_id, core::AppErrorV1 error) {
  (void)update_production_task(context, task_id,
                               orchestrator::TaskUpdate::Completed{std::move(error), std::nullopt, TaskState::failed});
}

StoreResult<orchestrator::StoredTask> reload(const ProductionContext& context, const std::string& task_id) {
  TELVO_TRY(auto task, context.store->load_task(task_id));
  TELVO_CHECK(task.has_value(), "task exists");
  return std::move(*task);
}

// The first registration must insert: an id that names an earlier record would answer another
// task's document.
StoreResult<void> insert_new_record(const ProductionContext& context, const std::string& id, std::string_view kind,
                                    const std::string& task_id, const json::Value& document,
                                    const json::Value& binding) {
  TELVO_TRY(bool inserted, context.store->insert_production_domain_record(
                               id, kind, task_id, json::to_compact_string(document),
                               json::to_compact_string(binding), context.clock->now_timestamp()));
  if (!inserted) return unexpected(TaskStoreError::CorruptValue{std::string(kind), "domain id " + id + " taken"});
  return {};
}

class ProductionFamily final : public RouteModule {
 public:
  explicit ProductionFamily(const RouteFacilities& f) : serving_(serves(f, Serving::production)) {
    context_.store = f.store;
    context_.clock = f.clock;
    context_.snapshots = TaskSnapshotSources::of(f);
    context_.material = f.part<MaterialExecutionHost>();
    context_.instance_id = f.instance_id;
    context_.runtime_events = f.runtime_events;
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

  json::Value start_inspection(const RouteCall& call, json::Value params) const {
    const std::string source = text_or_empty(params, "sourceFolder");
    const std::string project_root = text_or_empty(params, "projectRoot");
    const std::string artifacts = text_or_empty(params, "artifactOutputRoot");
    const std::string project_id = text_or_empty(params, "projectId");
    if (source.empty() || project_root.empty() || artifacts.empty() || project_id.empty()) {
      return call.fail(production_errors::invalid_params());
    }
    const std::string command_id = command_id_of(call);
    json::Object command;
    command.insert("kind", json::Value("production.startInspection"));
    command.insert("commandId", json::Value(command_id));
    command.insert("sourceFolder", json::Value(source));
    command.insert("projectRoot", json::Value(project_root));
    command.insert("artifactOutputRoot", json::Value(artifacts));
    command.insert("projectId", json::Value(project_id));
    ProductionCommandOutcome outcome = accept_production_command(context_, call.request, "production.startInspection",
                                                                 command_id, json::Value(std::move(command)));
    if (!outcome.accepted_task_id) return std::move(outcome.answer);
    const std::string& task_id = *outcome.accepted_task_id;
    const RunningCommandEntry in_flight(context_, task_id);

    auto inspection = unity_bridge::inspect_material_source(core::path_from_utf8(source), call.request.correlation_id);
    if (!inspection.has_value()) {
      fail_stage(context_, task_id, std::move(inspection).error());
      return call.fail(production_errors::stage_failed());
    }
    auto document = json::to_value(*inspection);
    if (!document.has_value()) return corrupt(call, "inspection", "json");
    auto inspection_id = make_production_domain_id("insp");
    if (!inspection_id.has_value()) return persistence(call, inspection_id.error());
    json::Object binding;
    binding.insert("sourceFolder", json::Value(source));
    binding.insert("projectRoot", json::Value(project_root));
    binding.insert("artifactOutputRoot", json::Value(artifacts));
    binding.insert("projectId", json::Value(project_id));
    binding.insert("createdAt", json::Value(context_.clock->now_timestamp()));
    if (auto stored = insert_new_record(context_, *inspection_id, "inspection", task_id, *document,
                                        json::Value(std::move(binding)));
        !stored) {
      return persistence(call, stored.error());
    }
    json::Object result;
    result.insert("inspectionId", json::Value(*inspection_id));
    if (auto done = update_production_task(
            context_, task_id, orchestrator::TaskUpdate::Completed{std::nullopt, json::Value(std::move(result))});
        !done) {
      return persistence(call, done.error());
    }
    auto task = reload(context_, task_id);
    if (!task.has_value()) return persistence(call, task.error());
    json::Value answer = production_task_answer(context_, *task);
    answer.as_object().insert("inspectionId", json::Value(*inspection_id));
    return success_response(call.request.request_id, std::move(answer));
  }

  json::Value request_plan(const RouteCall& call, json::Value params) const {
    const std::string inspection_id = text_or_empty(params, "inspectionId");
    const std::string mode_text = text_or_empty(params, "mode");
    orchestrator::MaterialEntryMode mode{};
    if (inspection_id.empty() || mode_text.empty() || !json::enum_from_name(mode_text, mode)) {
      return call.fail(production_errors::invalid_params());
    }
    auto record = load_production_domain_document(context_, call.request, inspection_id, "inspection");
    if (!record.has_value()) return std::move(record).error();
    const std::string source = text_or_empty(record->binding, "sourceFolder");
    const std::string project_root = text_or_empty(record->binding, "projectRoot");
    const std::string project_id = text_or_empty(record->binding, "projectId");
    if (source.empty() || project_root.empty() || project_id.empty()) {
      return call.fail(production_errors::record_invalid());
    }
    auto fingerprint = unity_bridge::intake_project_fingerprint(core::path_from_utf8(project_root));
    if (!fingerprint.has_value()) return corrupt(call, "project fingerprint", fingerprint.error().to_string());
    auto inspection = json::from_value<orchestrator::SourceFolderInspectionV01>(record->document);
    if (!inspection.has_value()) return call.fail(production_errors::inspection_mismatch());

    const std::string command_id = command_id_of(call);
    json::Object command;
    command.insert("commandId", json::Value(command_id));
    command.insert("inspectionId", json::Value(inspection_id));
    command.insert("mode", json::Value(mode_text));
    ProductionCommandOutcome outcome = accept_production_command(context_, call.request, "production.requestPlan",
                                                                 command_id, json::Value(std::move(command)));
    if (!outcome.accepted_task_id) return std::move(outcome.answer);
    const std::string& task_id = *outcome.accepted_task_id;
    const RunningCommandEntry in_flight(context_, task_id);

    auto plan = unity_bridge::build_material_intake_plan(mode, project_id, std::move(fingerprint).value(),
                                                         std::move(inspection).value(), core::path_from_utf8(project_root),
                                                         call.request.correlation_id);
    if (!plan.has_value()) {
      fail_stage(context_, task_id, std::move(plan).error());
      return call.fail(production_errors::stage_failed());
    }
    auto plan_value = json::to_value(*plan);
    if (!plan_value.has_value()) return corrupt(call, "plan", "json");
    if (auto done = update_production_task(context_, task_id,
                                           orchestrator::TaskUpdate::Completed{std::nullopt, *plan_value});
        !done) {
      return persistence(call, done.error());
    }
    auto plan_id = make_production_domain_id("plan");
    if (!plan_id.has_value()) return persistence(call, plan_id.error());
    auto task = reload(context_, task_id);
    if (!task.has_value()) return persistence(call, task.error());
    const std::uint64_t revision = task->revision;
    json::Object binding;
    binding.insert("inspectionId", json::Value(inspection_id));
    binding.insert("revision", json::Value(revision));
    if (auto stored = insert_new_record(context_, *plan_id, "plan", task_id, *plan_value, json::Value(binding));
        !stored) {
      return persistence(call, stored.error());
    }
    // The plan's own id follows its content: the same plan made earlier keeps its first row.
    binding.insert("domainPlanId", json::Value(*plan_id));
    if (auto stored = context_.store->insert_production_domain_record(
            plan->plan_id, "plan", task_id, json::to_compact_string(*plan_value),
            json::to_compact_string(json::Value(std::move(binding))), context_.clock->now_timestamp());
        !stored) {
      return persistence(call, stored.error());
    }
    auto final_task = reload(context_, task_id);
    if (!final_task.has_value()) return persistence(call, final_task.error());
    json::Value answer = production_task_answer(context_, *final_task);
    answer.as_object().insert("planId", json::Value(*plan_id));
    answer.as_object().insert("revision", json::Value(revision));
    return success_response(call.request.request_id, std::move(answer));
  }

  json::Value get_inspection(const RouteCall& call, json::Value params) const {
    return render_production_domain_document(context_, call.request, params, "inspection", "inspectionId");
  }

  json::Value get_plan(const RouteCall& call, json::Value params) const {
    return render_production_domain_document(context_, call.request, params, "plan", "planId");
  }

  json::Value get_build_record(const RouteCall& call, json::Value params) const {
    const std::string id = text_or_empty(params, "buildRecordId");
    if (id.empty()) return call.fail(production_errors::invalid_params());
    auto record = orchestrator::read_build_record(context_.material->records_dir, id);
    if (!record.has_value()) return call.fail(production_errors::record_not_found());
    auto wire = json::to_value(orchestrator::build_record_to_wire_v02(*record));
    if (!wire.has_value()) return call.fail(production_errors::record_invalid());
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("buildRecord", std::move(wire).value());
    return success_response(call.request.request_id, json::Value(std::move(out)));
  }

  json::Value confirm_plan(const RouteCall& call, json::Value params) const {
    return handle_production_decision(context_, call.request, params, command_id_of(call), false);
  }

  json::Value recover(const RouteCall& call, json::Value params) const {
    return handle_production_decision(context_, call.request, params, command_id_of(call), true);
  }

  bool serving_;
  ProductionContext context_;
};

}  // namespace

RouteModulePtr make_production_family(const RouteFacilities& facilities) {
  return std::make_unique<ProductionFamily>(facilities);
}

}  // namespace telvo::provider_host
