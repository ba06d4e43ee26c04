// Long because the family has six methods and holds the bodies of its two tasks.
#include "provider_host/families/project.hpp"

#include <array>
#include <functional>

#include "core/json_codec.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "project_manager/environment_managers.hpp"
#include "project_manager/import_copy.hpp"
#include "project_manager/project_identity.hpp"
#include "project_manager/registered_projects.hpp"
#include "project_manager/vpm/unity_project.hpp"
#include "provider_host/families/shared/package_params.hpp"
#include "provider_host/families/shared/task_receipt.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/families/shared/registered_project.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

namespace pm = project_manager;

constexpr std::size_t kNoteMaxCodePoints = 2000;
// The project records hold no path and no epoch time, the only members that can fail to write.
constexpr std::string_view kRecordsWrite = "project records always write";

// What one request sees: the present project service and the request.
struct ProjectCall {
  const std::shared_ptr<ProjectService>& service;
  const RouteRequest& request;

  // {schemaVersion "0.1", operation: the method, result}.
  json::Value result(json::Value value) const {
    json::Object out;
    out.insert("schemaVersion", json::Value("0.1"));
    out.insert("operation", json::Value(request.method));
    out.insert("result", std::move(value));
    return json::Value(std::move(out));
  }
  RouteAnswer submit(std::function<json::Value()> body) const {
    orchestrator::TaskSpec spec;
    spec.correlation_id = request.correlation_id;
    spec.body = [body = std::move(body)](const orchestrator::TaskHandle&) -> orchestrator::TaskBodyOutcome {
      return std::optional<json::Value>(body());
    };
    auto submitted = service->runtime->submit_task_plain(std::move(spec));
    if (!submitted) {
      return RouteCall::refuse(submission_refusal(
          submitted.error(),
          RouteError{std::string(codes::project::kStoreFailed), "errors.project.storeFailed", "internal"}));
    }
    return task_receipt("0.2", request.method, submitted->task_id, request.correlation_id);
  }
};

// 1 to 2,000 code points (a byte outside UTF-8 counts as one), no line feed or carriage return.
bool acceptable_note(std::string_view note) {
  if (note.empty() || note.find_first_of("\r\n") != std::string_view::npos) return false;
  return core::count_code_points(note) <= kNoteMaxCodePoints;
}

// "project.setNote": the project path and the note, null clearing it; nothing else.
struct SetNoteRequest {
  std::string project_path;
  std::optional<std::string> note;
};

Result<void, std::string> check_set_note(const SetNoteRequest& p) {
  TELVO_TRY_VOID(non_empty(p.project_path, "projectPath"));
  if (p.note && !acceptable_note(*p.note)) return unexpected(std::string("note"));
  return {};
}

// "project.import-copy": the phase ("plan" or "apply"), the source and target, and in the apply
// phase the confirmed plan's digest (a non-empty text there; in the plan phase any value that is
// not a non-empty text counts as none).
struct ImportCopyRequest {
  std::string phase;
  std::string source_path;
  std::string target_parent_directory;
  std::string target_project_name;
  std::string confirmed_plan_digest;
};

Result<void, std::string> check_import_copy(const ImportCopyRequest& p) {
  TELVO_TRY_VOID(non_empty(p.source_path, "sourcePath"));
  TELVO_TRY_VOID(non_empty(p.target_parent_directory, "targetParentDirectory"));
  TELVO_TRY_VOID(non_empty(p.target_project_name, "targetProjectName"));
  const bool apply = p.phase == "apply";
  if (!apply && p.phase != "plan") return unexpected("phase " + p.phase);
  if (p.confirmed_plan_digest.empty() == apply) return unexpected(std::string("confirmedPlanDigest"));
  return {};
}

TELVO_JSON_RECORD(SetNoteRequest, "SetNoteRequest", refuse_unknown,
                  field<&R::project_path>("projectPath"),
                  field<&R::note>("note").required(),
                  check<&check_set_note>())

TELVO_JSON_RECORD(ImportCopyRequest, "ImportCopyRequest", refuse_unknown,
                  field<&R::phase>("phase"),
                  field<&R::source_path>("sourcePath"),
                  field<&R::target_parent_directory>("targetParentDirectory"),
                  field<&R::target_project_name>("targetProjectName"),
                  field<&R::confirmed_plan_digest>("confirmedPlanDigest").defaulted().with<LenientText>(),
                  check<&check_import_copy>())

RouteAnswer list_projects(const ProjectCall& c) {
  const ProjectService& s = *c.service;
  return c.result(core::cant_fail(json::to_value(pm::inspect_registered_projects(
                                      s.vcc_settings_candidates, s.alcom_settings_candidates, *s.clock)),
                                  kRecordsWrite));
}

RouteAnswer environment_managers(const ProjectCall& c) {
  const ProjectService& s = *c.service;
  return c.result(
      core::cant_fail(json::to_value(pm::inspect_environment_managers(
                          s.vcc_settings_candidates, s.alcom_settings_candidates, s.editor_roots, *s.clock)),
                      kRecordsWrite));
}

RouteAnswer inspect_project(const ProjectCall& c, const std::string& path) {
  const ProjectService& s = *c.service;
  std::vector<pm::ManagerDiagnostic> ignored;
  for (auto& [registered, associations] :
       pm::collect_registered_paths(s.vcc_settings_candidates, s.alcom_settings_candidates, ignored)) {
    if (registered != path) continue;
    pm::ProjectInspectionV01 inspection = pm::inspect_project(registered, std::move(associations));
    // Where the lock and the package folders disagree, read as they are (an inspection repairs
    // nothing).
    if (inspection.manifest_present && inspection.manifest_schema_ok) {
      if (auto packages = pm::vpm::read_project_as_is(core::path_from_utf8(registered))) {
        for (pm::ManagerDiagnostic& d : pm::vpm::lock_diagnostics(*packages))
          inspection.diagnostics.push_back(std::move(d));
      }
    }
    json::Value out = core::cant_fail(json::to_value(inspection), kRecordsWrite);
    out.as_object().insert("schemaVersion", json::Value(pm::kProjectInspectionSchema));
    return c.result(std::move(out));
  }
  return RouteCall::refuse(
      RouteError{std::string(codes::project::kProjectNotFound), "errors.project.projectNotFound", "validation"});
}

RouteAnswer lock_status(const ProjectCall& c, const std::string& path) {
  json::Object out;
  out.insert("schemaVersion", json::Value(pm::kProjectInspectionSchema));
  out.insert("projectPath", json::Value(path));
  out.insert("mutationStatus",
             core::cant_fail(json::to_value(pm::read_mutation_status(core::path_from_utf8(path))), kRecordsWrite));
  return c.result(json::Value(std::move(out)));
}

RouteAnswer set_note(const ProjectCall& c, SetNoteRequest params) {
  SetNoteParams captured{std::move(params.project_path), std::move(params.note)};
  return c.submit([service = c.service, captured = std::move(captured)] { return run_set_note_task(*service, captured); });
}

RouteAnswer import_copy(const ProjectCall& c, ImportCopyRequest params) {
  std::optional<std::string> digest;
  if (params.phase == "apply") digest = std::move(params.confirmed_plan_digest);
  ImportCopyParams captured{std::move(params.source_path), std::move(params.target_parent_directory),
                            std::move(params.target_project_name), std::move(digest), c.request.correlation_id};
  return c.submit(
      [service = c.service, captured = std::move(captured)] { return run_import_copy_task(*service, captured); });
}

class ProjectFamily final : public RouteModule {
 public:
  explicit ProjectFamily(const RouteFacilities& facilities)
      : service_(facilities.part<ProjectService>()), serving_(serves(facilities, Serving::project)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("project.");
    bind.gate(this, &ProjectFamily::available,
              RouteError{std::string(codes::project::kUnavailable), "errors.project.unavailable", "unavailable"});
    bind.invalid_params(RouteError{std::string(codes::project::kInvalidParams), "errors.project.invalidParams",
                                   "validation"});
    const MethodRules no_params{.params = ParamsForm::object_or_absent};
    bind.method("project.listProjects", this, &ProjectFamily::list_projects, no_params);
    // The path is read by the reader the packages route shares, refused with this family's answer.
    const ParamsReader<std::string> project_path{
        [](json::Value params) { return read_project_path_param(std::move(params)); }};
    bind.method_read_by<ProjectPathParams>("project.inspectProject", this, &ProjectFamily::inspect_project, project_path);
    bind.method_read_by<ProjectPathParams>("project.lockStatus", this, &ProjectFamily::lock_status, project_path);
    bind.method("project.environmentManagers", this, &ProjectFamily::environment_managers, no_params);
    bind.method("project.setNote", this, &ProjectFamily::set_note);
    bind.method("project.import-copy", this, &ProjectFamily::import_copy);
  }

 private:
  bool available() const { return serving_; }
  ProjectCall on(const RouteCall& route) const { return ProjectCall{service_, route.request}; }

  RouteAnswer list_projects(const RouteCall& route, NoParams) { return provider_host::list_projects(on(route)); }
  RouteAnswer environment_managers(const RouteCall& route, NoParams) {
    return provider_host::environment_managers(on(route));
  }
  RouteAnswer inspect_project(const RouteCall& route, std::string project_path) {
    return provider_host::inspect_project(on(route), project_path);
  }
  RouteAnswer lock_status(const RouteCall& route, std::string project_path) {
    return provider_host::lock_status(on(route), project_path);
  }
  RouteAnswer set_note(const RouteCall& route, SetNoteRequest params) {
    return provider_host::set_note(on(route), std::move(params));
  }
  RouteAnswer import_copy(const RouteCall& route, ImportCopyRequest params) {
    return provider_host::import_copy(on(route), std::move(params));
  }

  std::shared_ptr<ProjectService> service_;
  bool serving_;
};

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
  out.insert("code", json::Value(std::string(codes::project::kPrefix) + std::string(guard)));
  out.insert("detail", json::Value(std::move(detail)));
  return json::Value(std::move(out));
}

json::Value note_record(const SetNoteParams& params, ProjectService& service) {
  if (!is_registered_project(service, params.project_path)) {
    return project_rejection("project_not_found",
                             "no registered manager lists this path; the detection registry is the writable world");
  }
  auto hold = service.note_locks.acquire(params.project_path);
  auto stored = pm::set_project_note(core::path_from_utf8(params.project_path), params.note);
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
  const pm::ImportCopyRequest request{core::path_from_utf8(params.source_path),
                                      core::path_from_utf8(params.target_parent_directory),
                                      params.target_project_name,
                                      pm::chosen_settings_file(service.vcc_settings_candidates),
                                      pm::chosen_settings_file(service.alcom_settings_candidates)};
  json::Value record;
  if (!params.confirmed_plan_digest) {
    auto plan = pm::plan_import_copy(request, *service.free_space);
    record = plan ? core::cant_fail(json::to_value(*plan), kRecordsWrite)
                  : core::cant_fail(json::to_value(plan.error()), kRecordsWrite);
  } else {
    auto receipt = pm::execute_import_copy(request, *params.confirmed_plan_digest, params.correlation_id,
                                           *service.clock, *service.free_space);
    record = receipt ? core::cant_fail(json::to_value(*receipt), kRecordsWrite)
                     : core::cant_fail(json::to_value(receipt.error()), kRecordsWrite);
  }
  return project_task_result("project.import-copy", std::move(record));
}

RouteModulePtr make_project_family(const RouteFacilities& facilities) {
  return std::make_unique<ProjectFamily>(facilities);
}

}  // namespace telvo::provider_host
