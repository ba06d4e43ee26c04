#include "provider_host/dispatch.hpp"

#include <array>
#include <functional>

#include "provider_host/build_identity.hpp"
#include "provider_host/catalog_routes.hpp"
#include "provider_host/census.hpp"
#include "provider_host/dependency_routes.hpp"
#include "provider_host/download_routes.hpp"
#include "provider_host/downloads_routes.hpp"
#include "provider_host/host.hpp"
#include "provider_host/library_routes.hpp"
#include "provider_host/package_routes.hpp"
#include "provider_host/project_routes.hpp"
#include "provider_host/task_routes.hpp"
#include "provider_host/warehouse_routes.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::TaskStoreError;

json::Value unavailable(const RouteRequest& request, std::string_view family) {
  return error_response(request.request_id, request.correlation_id, "telvo." + std::string(family) + ".unavailable",
                        "errors." + std::string(family) + ".unavailable", "unavailable");
}

using RouteFn = DispatchOutcome (*)(ProviderHost&, const RouteRequest&);

DispatchOutcome unknown_method(const RouteRequest& request) {
  return DispatchOutcome::response(unknown_method_response(request.request_id, request.correlation_id));
}

// A family that does not exist yet answers as the fallback does for an unknown method.
DispatchOutcome unbuilt_family(ProviderHost&, const RouteRequest& request) { return unknown_method(request); }

DispatchOutcome plan_routes(const ProductionRouteServices& services, const RouteRequest& request) {
  if (!services.configured) return DispatchOutcome::response(unavailable(request, "plan"));
  return unknown_method(request);
}

DispatchOutcome job_routes(const ProductionRouteServices& services, const RouteRequest& request) {
  if (request.method != "job.execute" || !services.configured) {
    return DispatchOutcome::response(unavailable(request, "job"));
  }
  return unknown_method(request);
}

DispatchOutcome record_routes(const ProductionRouteServices& services, const RouteRequest& request) {
  if (!services.configured) return DispatchOutcome::response(unavailable(request, "record"));
  return unknown_method(request);
}

DispatchOutcome inspection_routes(const ProductionRouteServices& services, const RouteRequest& request) {
  if (!services.configured) return DispatchOutcome::response(unavailable(request, "inspection"));
  return unknown_method(request);
}

// Each family is handed its own services.
DispatchOutcome plan_family(ProviderHost& host, const RouteRequest& request) { return plan_routes(host.production, request); }
DispatchOutcome job_family(ProviderHost& host, const RouteRequest& request) { return job_routes(host.production, request); }
DispatchOutcome record_family(ProviderHost& host, const RouteRequest& request) {
  return record_routes(host.production, request);
}
DispatchOutcome inspection_family(ProviderHost& host, const RouteRequest& request) {
  return inspection_routes(host.production, request);
}

DispatchOutcome packages_family(ProviderHost& host, const RouteRequest& request) {
  return DispatchOutcome::response(route_packages_method(host.packages, request));
}
DispatchOutcome project_family(ProviderHost& host, const RouteRequest& request) {
  return DispatchOutcome::response(route_project_method(host.projects, request));
}

DispatchOutcome library_family(ProviderHost& host, const RouteRequest& request) {
  return DispatchOutcome::response(handle_library_request(host.acquisition, request));
}
DispatchOutcome warehouse_family(ProviderHost& host, const RouteRequest& request) {
  return DispatchOutcome::response(handle_warehouse_request(host.acquisition, request));
}
DispatchOutcome catalog_family(ProviderHost& host, const RouteRequest& request) {
  return DispatchOutcome::response(handle_catalog_request(host.acquisition, request));
}
DispatchOutcome download_family(ProviderHost& host, const RouteRequest& request) {
  return DispatchOutcome::response(handle_download_request(host.acquisition, request));
}
DispatchOutcome dependencies_family(ProviderHost& host, const RouteRequest& request) {
  return DispatchOutcome::response(handle_dependencies_request(host.acquisition, request));
}
DispatchOutcome downloads_family(ProviderHost& host, const RouteRequest& request) {
  return DispatchOutcome::response(handle_downloads_request(host.acquisition, request));
}

struct RouteRow {
  enum class Match { Prefix, Exact } match;
  std::array<std::string_view, 3> names;  // unused slots are empty
  std::string_view family;
  RouteFn route;

  bool matches(std::string_view method) const {
    for (std::string_view name : names) {
      if (name.empty()) continue;
      if (match == Match::Prefix ? method.starts_with(name) : method == name) return true;
    }
    return false;
  }
};

using M = RouteRow::Match;

// Tested in order; the first match wins. Unmatched methods go to the snapshot and task routes.
constexpr std::array<RouteRow, 26> kRoutingTable = {{
    {M::Prefix, {"terms."}, "terms", unbuilt_family},
    {M::Prefix, {"kelm.production."}, "kelm.production", unbuilt_family},
    {M::Prefix, {"production."}, "production", unbuilt_family},
    {M::Prefix, {"download."}, "download", download_family},
    {M::Prefix, {"catalog."}, "catalog", catalog_family},
    {M::Prefix, {"library."}, "library", library_family},
    {M::Prefix, {"dependencies."}, "dependencies", dependencies_family},
    {M::Prefix, {"downloads."}, "downloads", downloads_family},
    {M::Prefix, {"recipeDraft."}, "recipeDraft", unbuilt_family},
    {M::Exact, {"recipe.exportProjectDraft"}, "recipe.exportProjectDraft", unbuilt_family},
    {M::Prefix, {"recipe."}, "recipe", unbuilt_family},
    {M::Prefix, {"plan."}, "plan", plan_family},
    {M::Prefix, {"job."}, "job", job_family},
    {M::Prefix, {"record."}, "record", record_family},
    {M::Prefix, {"inspection."}, "inspection", inspection_family},
    {M::Prefix, {"warehouse."}, "warehouse", warehouse_family},
    {M::Prefix, {"project."}, "project", project_family},
    {M::Prefix, {"packages."}, "packages", packages_family},
    {M::Exact, {"tools.actInstaller", "tools.observeInstaller"}, "tools.installer", unbuilt_family},
    {M::Exact, {"tools.actConnection", "tools.observeConnection"}, "tools.connection", unbuilt_family},
    {M::Exact, {"environment.startPlay", "environment.stopPlay", "environment.observePlay"}, "play", unbuilt_family},
    {M::Exact, {"environment.checkNetwork", "environment.testWebsites"}, "network", unbuilt_family},
    {M::Exact, {"environment.listPlaySetups", "environment.getScenarioSop", "environment.checkScenarioEnvironment"},
     "scenario", unbuilt_family},
    {M::Exact, {"environment.planDeployment", "environment.executeDeployment"}, "deployment", unbuilt_family},
    {M::Exact, {"environment.observeGameWindow"}, "game window", unbuilt_family},
    {M::Exact, {"environment.inspectManagerApps"}, "manager apps", unbuilt_family},
}};

const RouteRow* find_route(std::string_view method) {
  for (const RouteRow& row : kRoutingTable) {
    if (row.matches(method)) return &row;
  }
  return nullptr;
}

json::Value handshake_answer(const ProviderHost& host) {
  json::Object out;
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("supportedContractVersions", json::Value(json::Array{json::Value("0.1")}));
  std::string build_id = current_build_identity();
  out.insert("providerBuildId", json::Value(build_id.empty() ? std::string("0.1.0") : build_id));
  out.insert("providerInstanceId", json::Value(host.instance_id));
  out.insert("downloadIngest", json::Value(true));
  return json::Value(std::move(out));
}

Result<DispatchOutcome, HostError> dispatch_request(ProviderHost& host, const json::Value& payload) {
  RouteRequest request{std::string(), payload, text_member_or(payload, "requestId", "invalid"),
                       text_member_or(payload, "correlationId", "invalid")};
  const json::Value* contract = payload.get("contractVersion");
  if (contract == nullptr || !contract->is_string() || contract->as_string() != "0.1") {
    return DispatchOutcome::response(error_response(request.request_id, request.correlation_id,
                                                    "telvo.provider.unsupported_contract",
                                                    "errors.provider.unsupportedContract", "validation"));
  }
  request.method = text_member_or(payload, "method", "");
  if (const RouteRow* row = find_route(request.method)) return row->route(host, request);
  auto outcome = route_snapshot_method(host.tasks, request);
  if (!outcome.has_value()) {
    return DispatchOutcome::response(map_persistence_error(request.request_id, request.correlation_id, outcome.error()));
  }
  return std::move(outcome).value();
}

Result<DispatchOutcome, HostError> continue_shutdown(ProviderHost& host, const json::Value& payload) {
  const std::string decision = text_member_or(payload, "decision", "");
  if (decision == "wait") return wait_for_blocking_tasks(host.shutdown, shutdown_timeout_ms(payload));
  if (decision != "force") {
    return DispatchOutcome::response(code_payload("telvo.provider.invalid_shutdown_decision"));
  }
  const json::Value* decision_id = payload.get("userDecisionId");
  if (decision_id == nullptr || !decision_id->is_string() || !has_non_whitespace(decision_id->as_string())) {
    return DispatchOutcome::response(code_payload("telvo.provider.force_requires_user_decision"));
  }
  auto running = collect_running_tasks(host.shutdown);
  if (!running.has_value()) return unexpected(HostError::store(running.error().to_string()));
  auto marked = host.store->mark_own_leases_for_recovery(host.instance_id, host.clock->now_timestamp());
  if (!marked.has_value()) return unexpected(HostError::store(marked.error().to_string()));
  json::Object out;
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("outcome", json::Value("forced"));
  out.insert("userDecisionId", *decision_id);
  out.insert("interruptedTasks", json::Value(std::move(running).value()));
  return DispatchOutcome::shutdown_completion(json::Value(std::move(out)));
}

// Decodes one UTF-8 code point at `i`; invalid bytes count as one non-space character.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return cp;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

json::Value unknown_method_response(std::string_view request_id, std::string_view correlation_id) {
  return error_response(request_id, correlation_id, "telvo.provider.unknown_method",
                        "errors.provider.unknownMethod", "validation");
}

json::Value map_persistence_error(std::string_view request_id, std::string_view correlation_id,
                                  const TaskStoreError& error) {
  std::string_view code = "telvo.provider.persistence_failed";
  std::string_view category = "internal";
  if (error.is<TaskStoreError::RevisionConflict>()) {
    code = "telvo.task.revision_conflict";
    category = "conflict";
  } else if (error.is<TaskStoreError::UnknownTask>()) {
    code = "telvo.task.not_found";
    category = "validation";
  } else if (error.is<TaskStoreError::IdempotencyConflict>()) {
    code = "telvo.command.id_conflict";
    category = "conflict";
  } else if (error.is<TaskStoreError::LeaseFenceMismatch>()) {
    code = "telvo.project.lease_conflict";
  } else if (error.is<TaskStoreError::LeaseInspectionRequired>()) {
    code = "telvo.project.inspect_required";
  }
  return error_response(request_id, correlation_id, code, "errors.provider.persistence", category);
}

std::uint64_t shutdown_timeout_ms(const json::Value& payload) {
  const json::Value* timeout = payload.get("timeoutMs");
  if (timeout != nullptr && timeout->is_unsigned() && timeout->as_unsigned() > 0) return timeout->as_unsigned();
  return 1;
}

bool has_non_whitespace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_unicode_whitespace(next_code_point(text, i))) return true;
  }
  return false;
}

Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, const InboundFrame& frame) {
  if (frame.kind == "handshake") {
    if (!frame.payload.is_null()) return DispatchOutcome::protocol_error(code_payload("telvo.provider.invalid_handshake"));
    return DispatchOutcome::response(handshake_answer(host));
  }
  if (frame.kind == "prepare_shutdown") return wait_for_blocking_tasks(host.shutdown, shutdown_timeout_ms(frame.payload));
  if (frame.kind == "continue_shutdown") return continue_shutdown(host, frame.payload);
  if (frame.kind == "request") return dispatch_request(host, frame.payload);
  return DispatchOutcome::response(code_payload("telvo.provider.unknown_frame_kind"));
}

}  // namespace telvo::provider_host
