#include "provider_host/project_routes.hpp"

#include <array>
#include <functional>

#include "core/json_codec.hpp"
#include "project_manager/environment_managers.hpp"
#include "project_manager/import_copy.hpp"
#include "project_manager/project_identity.hpp"
#include "project_manager/registered_projects.hpp"
#include "provider_host/frame_protocol.hpp"
#include "provider_host/package_params.hpp"
#include "provider_host/package_routes.hpp"

namespace telvo::provider_host {

namespace {

namespace pm = project_manager;

constexpr std::size_t kNoteMaxCodePoints = 2000;

struct Call {
  const std::shared_ptr<ProjectService>& service;
  const RouteRequest& request;

  json::Value error(std::string_view code, std::string_view key, std::string_view category) const {
    return error_response(request.request_id, request.correlation_id, code, key, category);
  }
  json::Value invalid_params() const {
    return error("telvo.project.invalid_params", "errors.project.invalidParams", "validation");
  }
  json::Value result(json::Value value) const {
    json::Object out;
    out.insert("schemaVersion", json::Value("0.1"));
    out.insert("operation", json::Value(request.method));
    out.insert("result", std::move(value));
    return success_response(request.request_id, json::Value(std::move(out)));
  }
  json::Value submit(std::function<json::Value()> body) const {
    orchestrator::TaskSpec spec;
    spec.correlation_id = request.correlation_id;
    spec.body = [body = std::move(body)](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
      return std::optional<json::Value>(body());
    };
    auto submitted = service->runtime->submit_task_plain(std::move(spec));
    if (!submitted) return error("telvo.project.store_failed", "errors.project.storeFailed", "internal");
    return success_response(request.request_id,
                            task_receipt("0.2", request.method, submitted->task_id, request.correlation_id));
  }
};

// No parameters: no `params` member, or an empty object.
bool no_params(const json::Value& payload) {
  const json::Value* params = payload.get("params");
  return params == nullptr || (params->is_object() && params->as_object().empty());
}

json::Value list_projects(const Call& c) {
  if (!no_params(c.request.payload)) return c.invalid_params();
  const ProjectService& s = *c.service;
  return c.result(json::to_value_infallible(
      pm::inspect_registered_projects(s.vcc_settings_candidates, s.alcom_settings_candidates, *s.clock)));
}

json::Value environment_managers(const Call& c) {
  if (!no_params(c.request.payload)) return c.invalid_params();
  const ProjectService& s = *c.service;
  return c.result(json::to_value_infallible(pm::inspect_environment_managers(
      s.vcc_settings_candidates, s.alcom_settings_candidates, s.editor_roots, *s.clock)));
}

json::Value inspect_project(const Call& c) {
  auto path = read_project_path_param(c.request.payload);
  if (!path) return c.invalid_params();
  const ProjectService& s = *c.service;
  std::vector<pm::ManagerDiagnostic> ignored;
  for (auto& [registered, associations] :
       pm::collect_registered_paths(s.vcc_settings_candidates, s.alcom_settings_candidates, ignored)) {
    if (registered != *path) continue;
    json::Value out = json::to_value_infallible(pm::inspect_project(registered, std::move(associations)));
    out.as_object().insert("schemaVersion", json::Value(pm::kProjectInspectionSchema));
    return c.result(std::move(out));
  }
  return c.error("telvo.project.project_not_found", "errors.project.projectNotFound", "validation");
}

json::Value lock_status(const Call& c) {
  auto path = read_project_path_param(c.request.payload);
  if (!path) return c.invalid_params();
  json::Object out;
  out.insert("schemaVersion", json::Value(pm::kProjectInspectionSchema));
  out.insert("projectPath", json::Value(*path));
  out.insert("mutationStatus", json::to_value_infallible(pm::read_mutation_status(std::filesystem::path(*path))));
  return c.result(json::Value(std::move(out)));
}

// 1 to 2,000 code points (a byte outside UTF-8 counts as one), no line feed or carriage return.
bool acceptable_note(std::string_view note) {
  if (note.empty() || note.find_first_of("\r\n") != std::string_view::npos) return false;
  std::size_t code_points = 0;
  for (const char ch : note) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++code_points;
  }
  return code_points <= kNoteMaxCodePoints;
}

json::Value set_note(const Call& c) {
  const json::Object* params = params_with_members_among(c.request.payload, {"note", "projectPath"});
  if (params == nullptr) return c.invalid_params();
  auto path = non_empty_text(*params, "projectPath");
  const json::Value* note = params->find("note");
  if (!path || note == nullptr) return c.invalid_params();
  SetNoteParams captured{std::move(*path), std::nullopt};
  if (note->is_string() && acceptable_note(note->as_string())) {
    captured.note = note->as_string();
  } else if (!note->is_null()) {
    return c.invalid_params();
  }
  return c.submit([service = c.service, captured = std::move(captured)] { return run_set_note_task(*service, captured); });
}

json::Value import_copy(const Call& c) {
  const json::Object* params = params_with_members_among(
      c.request.payload, {"phase", "sourcePath", "targetParentDirectory", "targetProjectName", "confirmedPlanDigest"});
  if (params == nullptr) return c.invalid_params();
  auto source = non_empty_text(*params, "sourcePath");
  auto parent = non_empty_text(*params, "targetParentDirectory");
  auto name = non_empty_text(*params, "targetProjectName");
  const json::Value* phase = params->find("phase");
  if (!source || !parent || !name || phase == nullptr || !phase->is_string()) return c.invalid_params();
  const bool apply = phase->as_string() == "apply";
  if (!apply && phase->as_string() != "plan") return c.invalid_params();
  std::optional<std::string> digest = non_empty_text(*params, "confirmedPlanDigest");
  if (digest.has_value() != apply) return c.invalid_params();
  ImportCopyParams captured{std::move(*source), std::move(*parent), std::move(*name), std::move(digest),
                            c.request.correlation_id};
  return c.submit(
      [service = c.service, captured = std::move(captured)] { return run_import_copy_task(*service, captured); });
}

struct MethodRow {
  std::string_view name;
  json::Value (*run)(const Call&);
};

constexpr std::array<MethodRow, 6> kMethods = {{
    {"project.listProjects", list_projects},
    {"project.inspectProject", inspect_project},
    {"project.lockStatus", lock_status},
    {"project.environmentManagers", environment_managers},
    {"project.setNote", set_note},
    {"project.import-copy", import_copy},
}};

json::Value project_task_result(std::string_view operation, json::Value record) {
  json::Object out;
  out.insert("schemaVersion", json::Value("0.2"));
  out.insert("operation", json::Value(operation));
  out.insert("result", std::move(record));
  return json::Value(std::move(out));
}

json::Value project_rejection(std::string_view guard, std::string detail) {
  json::Object out;
  out.insert("kind", json::Value("rejected"));
  out.insert("guard", json::Value(guard));
  out.insert("code", json::Value("telvo.project." + std::string(guard)));
  out.insert("detail", json::Value(std::move(detail)));
  return json::Value(std::move(out));
}

json::Value note_record(const SetNoteParams& params, ProjectService& service) {
  if (!is_registered_project(service, params.project_path)) {
    return project_rejection("project_not_found",
                             "no registered manager lists this path; the detection registry is the writable world");
  }
  auto hold = service.note_locks.acquire(params.project_path);
  auto stored = pm::set_project_note(std::filesystem::path(params.project_path), params.note);
  if (!stored) {
    switch (stored.error().kind) {
      case pm::ProjectNoteError::Kind::NoIdentity:
        return project_rejection("not_telvo_native",
                                 "project has no TELVO identity file; notes attach to TELVO-native projects only");
      case pm::ProjectNoteError::Kind::IdentityUnreadable:
        return project_rejection("identity_unreadable",
                                 "TELVO identity file is unreadable; resolve it before editing the note");
      case pm::ProjectNoteError::Kind::Write:
        break;
    }
    return project_rejection("execution_failed", "identity write failed: " + stored.error().io.to_string());
  }
  json::Object out;
  out.insert("kind", json::Value("note"));
  out.insert("projectPath", json::Value(params.project_path));
  out.insert("markedAt", json::Value(stored->marked_at));
  out.insert("note", stored->note ? json::Value(*stored->note) : json::Value(nullptr));
  return json::Value(std::move(out));
}

}  // namespace

json::Value run_set_note_task(ProjectService& service, const SetNoteParams& params) {
  return project_task_result("project.setNote", note_record(params, service));
}

json::Value run_import_copy_task(const ProjectService& service, const ImportCopyParams& params) {
  const pm::ImportCopyRequest request{std::filesystem::path(params.source_path),
                                      std::filesystem::path(params.target_parent_directory),
                                      params.target_project_name,
                                      pm::chosen_settings_file(service.vcc_settings_candidates),
                                      pm::chosen_settings_file(service.alcom_settings_candidates)};
  json::Value record;
  if (!params.confirmed_plan_digest) {
    auto plan = pm::plan_import_copy(request, *service.free_space);
    record = plan ? json::to_value_infallible(*plan) : json::to_value_infallible(plan.error());
  } else {
    auto receipt = pm::execute_import_copy(request, *params.confirmed_plan_digest, params.correlation_id,
                                           *service.clock, *service.free_space);
    record = receipt ? json::to_value_infallible(*receipt) : json::to_value_infallible(receipt.error());
  }
  return project_task_result("project.import-copy", std::move(record));
}

json::Value route_project_method(const ProjectRouteServices& services, const RouteRequest& request) {
  if (!services.project) {
    return error_response(request.request_id, request.correlation_id, "telvo.project.unavailable",
                          "errors.project.unavailable", "unavailable");
  }
  for (const MethodRow& row : kMethods) {
    if (row.name == request.method) return row.run(Call{services.project, request});
  }
  return unknown_method_response(request.request_id, request.correlation_id);
}

}  // namespace telvo::provider_host
