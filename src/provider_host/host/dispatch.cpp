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
#include "provider_host/routing/family_stores.hpp"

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

// The route the frame carries: no family's when it was decoded without the host's resolver.
bool is_routed(const InboundFrame& frame) { return frame.request && frame.request->family_name.has_value(); }

bool reads_params(const RouteTable& routes, const InboundFrame& frame) {
  return has_contract(frame.payload) && frame.request && routes.may_read_params(*frame.request);
}

Result<DispatchOutcome, HostError> dispatch_request(ProviderHost& host, InboundFrame& frame) {
  json::Value& payload = frame.payload;
  RouteRequest request{std::string(), payload, text_member_or(payload, "requestId", "invalid"),
                       text_member_or(payload, "correlationId", "invalid")};
  if (!has_contract(payload)) {
    return DispatchOutcome::response(error_response(request.request_id, request.correlation_id,
                                                    codes::provider::kUnsupportedContract,
                                                    "errors.provider.unsupportedContract", "validation"));
  }
  if (!is_routed(frame)) {
    return DispatchOutcome::response(unknown_method_response(request.request_id, request.correlation_id));
  }
  const ResolvedRequest& route = *frame.request;
  // A request answered without its params (an unavailable family, say) leaves them as text.
  if (!frame.params_text.empty() && !route.reads_params_text && host.routes->may_read_params(route)) {
    restore_params(frame);
  }
  request.method = route.method;
  request.owned_params = payload.is_object() ? payload.as_object().find("params") : nullptr;
  if (route.reads_params_text) request.params_text = frame.params_text;
  return host.routes->dispatch(request, route);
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

Admission frame_admission(const RouteTable& routes, const InboundFrame& frame) {
  if (frame.kind != "request") return {};
  if (!frame.request) return Admission{.reads_params = false};
  const bool contract = has_contract(frame.payload);
  // A method that is no text resolves as the empty name.
  Admission admitted = routes.admission(*frame.request, frame.payload);
  if (admitted.lane == Lane::read_workers && !contract) admitted.lane = Lane::loop;
  admitted.reads_params = reads_params(routes, frame);
  return admitted;
}

std::optional<DispatchOutcome> unrouted_answer(const InboundFrame& frame) {
  if (frame.kind != "request" || !has_contract(frame.payload) || is_routed(frame)) return std::nullopt;
  return DispatchOutcome::response_text(
      unknown_method_response_text(text_member_or(frame.payload, "requestId", "invalid"),
                                   text_member_or(frame.payload, "correlationId", "invalid")));
}

Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, InboundFrame&& frame) {
  if (frame.kind == "request") return dispatch_request(host, frame);
  // Any other frame reads its payload whole.
  restore_params(frame);
  if (frame.kind == "handshake") {
    if (!frame.payload.is_null()) {
      return DispatchOutcome::protocol_error(code_payload(codes::provider::kInvalidHandshake));
    }
    return DispatchOutcome::response(handshake_answer(host));
  }
  if (frame.kind == "prepare_shutdown") return wait_for_blocking_tasks(host.shutdown, shutdown_timeout_ms(frame.payload));
  if (frame.kind == "continue_shutdown") return continue_shutdown(host, frame.payload);
  return DispatchOutcome::response(code_payload(codes::provider::kUnknownFrameKind));
}

// The host's side of the frame loop: where a frame runs, the order of long lines, what a frame
// answers, and what the read workers answer.

DispatchOutcome RouteReads::handle_read_query(const InboundFrame& frame, const std::string& request_id,
                                              const std::string& correlation_id) {
  // The loop sends here only requests its resolver (this table) routed to the read workers.
  if (!frame.request) return DispatchOutcome::response(unknown_method_response(request_id, correlation_id));
  RouteRequest route_request{frame.request->method, frame.payload, request_id, correlation_id};
  route_request.answer_spool = spool_.get();
  return written_out(routes_->dispatch(route_request, *frame.request), spool_.get());
}

ReadRefusals RouteReads::read_refusals(const InboundFrame& frame, std::string_view request_id,
                                       std::string_view correlation_id) const {
  RouteTable::ReadRefusalErrors errors = routes_->read_refusals(frame.request);
  ReadRefusals out{read_refusal_response(errors.unavailable, request_id, correlation_id), std::nullopt};
  if (errors.busy) out.busy = read_refusal_response(*errors.busy, request_id, correlation_id);
  return out;
}

Admission ProviderHost::admission(const InboundFrame& frame) { return frame_admission(*routes, frame); }

bool ProviderHost::may_answer_before(const ResolvedRequest& earlier, const ResolvedRequest& later) {
  return provider_host::may_answer_before(earlier.family_name, later.family_name);
}

// The loop's frames: a request no family takes is answered as text, without a tree.
Result<DispatchOutcome, HostError> ProviderHost::dispatch(InboundFrame frame) {
  if (auto answer = unrouted_answer(frame)) return std::move(*answer);
  return dispatch_frame(*this, std::move(frame));
}

}  // namespace telvo::provider_host
