#include "provider_host/host/dispatch.hpp"

#include <array>
#include <functional>
#include <utility>

#include "core/unicode_text.hpp"
#include "provider_host/host/build_identity.hpp"
#include "provider_host/host/census.hpp"
#include "provider_host/host/host.hpp"
#include "provider_host/host/startup_refusals.hpp"
#include "provider_host/protocol/error_codes.hpp"

namespace telvo::provider_host {

namespace {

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

bool has_contract(const json::Value& payload) {
  const json::Value* contract = payload.get("contractVersion");
  return contract != nullptr && contract->is_string() && contract->as_string() == "0.1";
}

// The payload's `method` when it is a text; empty otherwise.
std::string_view method_of(const json::Value& payload) {
  const json::Value* method = payload.get("method");
  return method != nullptr && method->is_string() ? std::string_view(method->as_string()) : std::string_view();
}

// The frame's request as `routes` resolved it: the one the frame carries, else resolved here into
// `scratch`.
const ResolvedRequest& resolved_request(const RouteTable& routes, const InboundFrame& frame, ResolvedRequest& scratch) {
  if (frame.request.resolved_by(routes)) return frame.request;
  scratch = routes.resolve(method_of(frame.payload));
  return scratch;
}

// `owned`: the payload's `params` member when the frame was handed over.
Result<DispatchOutcome, HostError> dispatch_request(ProviderHost& host, const InboundFrame& frame,
                                                    json::Value* owned, std::string_view params_text = {}) {
  const json::Value& payload = frame.payload;
  RouteRequest request{std::string(), payload, text_member_or(payload, "requestId", "invalid"),
                       text_member_or(payload, "correlationId", "invalid"), owned, params_text};
  if (!has_contract(payload)) {
    return DispatchOutcome::response(error_response(request.request_id, request.correlation_id,
                                                    codes::provider::kUnsupportedContract,
                                                    "errors.provider.unsupportedContract", "validation"));
  }
  ResolvedRequest scratch;
  const ResolvedRequest& resolved = resolved_request(*host.routes, frame, scratch);
  request.method = resolved.method;
  return host.routes->dispatch(request, resolved);
}

Result<DispatchOutcome, HostError> continue_shutdown(ProviderHost& host, const json::Value& payload) {
  const std::string decision = text_member_or(payload, "decision", "");
  if (decision == "wait") return wait_for_blocking_tasks(host.shutdown, shutdown_timeout_ms(payload));
  if (decision != "force") {
    return DispatchOutcome::response(code_payload(codes::provider::kInvalidShutdownDecision));
  }
  const json::Value* decision_id = payload.get("userDecisionId");
  if (decision_id == nullptr || !decision_id->is_string() || !has_non_whitespace(decision_id->as_string())) {
    return DispatchOutcome::response(code_payload(codes::provider::kForceRequiresUserDecision));
  }
  auto running = collect_running_tasks(host.shutdown);
  if (!running.has_value()) {
    return unexpected(task_database_serving_failure(running.error(), host.store->path(), ServingStep::Stop));
  }
  auto marked = host.store->mark_own_leases_for_recovery(host.instance_id, host.clock->now_timestamp());
  if (!marked.has_value()) {
    return unexpected(task_database_serving_failure(marked.error(), host.store->path(), ServingStep::Stop));
  }
  json::Object out;
  out.insert("contractVersion", json::Value("0.1"));
  out.insert("outcome", json::Value("forced"));
  out.insert("userDecisionId", *decision_id);
  out.insert("interruptedTasks", json::Value(std::move(running).value()));
  return DispatchOutcome::shutdown_completion(json::Value(std::move(out)));
}

}  // namespace

std::uint64_t shutdown_timeout_ms(const json::Value& payload) {
  const json::Value* timeout = payload.get("timeoutMs");
  if (timeout != nullptr && timeout->is_unsigned() && timeout->as_unsigned() > 0) return timeout->as_unsigned();
  return 1;
}

bool has_non_whitespace(std::string_view text) { return !core::is_blank_text(text); }

bool frame_reads_params(const RouteTable& routes, const InboundFrame& frame) {
  if (frame.kind != "request") return true;
  ResolvedRequest scratch;
  return has_contract(frame.payload) && routes.may_read_params(resolved_request(routes, frame, scratch));
}

Admission frame_admission(const RouteTable& routes, const InboundFrame& frame) {
  if (frame.kind != "request") return {};
  ResolvedRequest scratch;
  const ResolvedRequest& resolved = resolved_request(routes, frame, scratch);
  const bool contract = has_contract(frame.payload);
  const bool reads_params = contract && routes.may_read_params(resolved);
  // A method that is no text resolves as the empty name.
  Admission admitted = routes.admission(resolved, frame.payload);
  if (admitted.lane == Lane::read_workers && !contract) admitted.lane = Lane::loop;
  admitted.reads_params = reads_params;
  return admitted;
}

std::optional<std::string_view> frame_family(const RouteTable& routes, const ResolvedRequest& request) {
  return request.resolved_by(routes) ? request.family_name : routes.family_of(request.method);
}

std::optional<DispatchOutcome> unrouted_answer(const RouteTable& routes, const InboundFrame& frame) {
  if (frame.kind != "request" || !has_contract(frame.payload)) return std::nullopt;
  ResolvedRequest scratch;
  if (resolved_request(routes, frame, scratch).family_name) return std::nullopt;
  return DispatchOutcome::response_text(
      unknown_method_response_text(text_member_or(frame.payload, "requestId", "invalid"),
                                   text_member_or(frame.payload, "correlationId", "invalid")));
}

Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, const InboundFrame& frame) {
  if (frame.kind == "handshake") {
    if (!frame.payload.is_null()) {
      return DispatchOutcome::protocol_error(code_payload(codes::provider::kInvalidHandshake));
    }
    return DispatchOutcome::response(handshake_answer(host));
  }
  if (frame.kind == "prepare_shutdown") return wait_for_blocking_tasks(host.shutdown, shutdown_timeout_ms(frame.payload));
  if (frame.kind == "continue_shutdown") return continue_shutdown(host, frame.payload);
  if (frame.kind == "request") return dispatch_request(host, frame, nullptr);
  return DispatchOutcome::response(code_payload(codes::provider::kUnknownFrameKind));
}

Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, InboundFrame&& frame) {
  if (frame.kind != "request") return dispatch_frame(host, std::as_const(frame));
  json::Value* params = frame.payload.is_object() ? frame.payload.as_object().find("params") : nullptr;
  return dispatch_request(host, frame, params);
}

Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, InboundFrame&& frame,
                                                  std::string_view params_text) {
  if (params_text.empty()) return dispatch_frame(host, std::move(frame));
  ResolvedRequest scratch;
  if (frame.kind != "request" || !resolved_request(*host.routes, frame, scratch).reads_params_text) {
    // A request answered without its params (an unknown method, say) leaves them as text.
    if (frame_reads_params(*host.routes, frame)) restore_params(frame, params_text);
    return dispatch_frame(host, std::move(frame));
  }
  json::Value* params = frame.payload.as_object().find("params");
  return dispatch_request(host, frame, params, params_text);
}

}  // namespace telvo::provider_host
