#include "core/hot_path.hpp"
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

// A request of a contract this provider does not speak.
TELVO_COLD DispatchOutcome refuse_contract(const InboundRequest& request) {
  return DispatchOutcome::response(error_response(request.request_id, request.correlation_id,
                                                  codes::provider::kUnsupportedContract,
                                                  "errors.provider.unsupportedContract", "validation"));
}

Result<DispatchOutcome, HostError> dispatch_request(ProviderHost& host, InboundRequest&& request) {
  if (!request.contract) [[unlikely]]
    return refuse_contract(request);
  return host.routes->answer(std::move(request));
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
  auto running = collect_interrupted_tasks(host.shutdown);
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
  if (frame.kind != "request" || !frame.request || !frame.request->route) return {};
  const InboundRequest& request = *frame.request;
  Admission admitted = routes.admission(*request.route, request.kind);
  if (admitted.lane == Lane::read_workers && !request.contract) admitted.lane = Lane::loop;
  return admitted;
}

namespace {

// A frame of any kind but a request.
TELVO_COLD Result<DispatchOutcome, HostError> dispatch_other_frame(ProviderHost& host, InboundFrame& frame) {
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

}  // namespace

TELVO_HOT Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, InboundFrame&& frame) {
  if (frame.kind != "request") [[unlikely]]
    return dispatch_other_frame(host, frame);
  // The decoder gives every request its envelope; one made otherwise reads as an empty payload.
  if (!frame.request) [[unlikely]]
    frame.request.emplace();
  return dispatch_request(host, std::move(*frame.request));
}

// The host's side of the frame loop: where a frame runs, the order of long lines, what a frame
// answers, and what the read workers answer.

DispatchOutcome RouteReads::handle_read_query(InboundRequest request) {
  return written_out(routes_->answer(std::move(request), spool_.get()), spool_.get());
}

ReadRefusals RouteReads::read_refusals(const InboundRequest& request) const {
  RouteTable::ReadRefusalErrors errors = routes_->read_refusals(request.route);
  ReadRefusals out{errors.unavailable_response
                       ? errors.unavailable_response(request.request_id, request.correlation_id)
                       : route_error_response(request.request_id, request.correlation_id, errors.unavailable),
                   std::nullopt};
  if (errors.busy) out.busy = route_error_response(request.request_id, request.correlation_id, *errors.busy);
  return out;
}

TELVO_HOT Admission ProviderHost::admission(const InboundFrame& frame) { return frame_admission(*routes, frame); }

bool ProviderHost::may_answer_before(const ResolvedRequest& earlier, const ResolvedRequest& later) {
  return provider_host::may_answer_before(earlier.family_name, later.family_name);
}

TELVO_HOT Result<DispatchOutcome, HostError> ProviderHost::dispatch(InboundFrame&& frame) {
  return dispatch_frame(*this, std::move(frame));
}

}  // namespace telvo::provider_host
