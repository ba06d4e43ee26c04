#include "provider_host/host/dispatch.hpp"

#include <array>
#include <functional>
#include <utility>

#include "core/unicode_text.hpp"
#include "provider_host/host/build_identity.hpp"
#include "provider_host/host/census.hpp"
#include "provider_host/host/host.hpp"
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

// `owned`: the payload's `params` member when the frame was handed over.
Result<DispatchOutcome, HostError> dispatch_request(ProviderHost& host, const json::Value& payload,
                                                    json::Value* owned, std::string_view params_text = {}) {
  RouteRequest request{std::string(), payload, text_member_or(payload, "requestId", "invalid"),
                       text_member_or(payload, "correlationId", "invalid"), owned, params_text};
  if (!has_contract(payload)) {
    return DispatchOutcome::response(error_response(request.request_id, request.correlation_id,
                                                    codes::provider::kUnsupportedContract,
                                                    "errors.provider.unsupportedContract", "validation"));
  }
  request.method = text_member_or(payload, "method", "");
  return host.routes->dispatch(request);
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

}  // namespace

std::uint64_t shutdown_timeout_ms(const json::Value& payload) {
  const json::Value* timeout = payload.get("timeoutMs");
  if (timeout != nullptr && timeout->is_unsigned() && timeout->as_unsigned() > 0) return timeout->as_unsigned();
  return 1;
}

bool has_non_whitespace(std::string_view text) { return !core::is_blank_text(text); }

bool frame_reads_params(const RouteTable& routes, const InboundFrame& frame) {
  if (frame.kind != "request") return true;
  return has_contract(frame.payload) && routes.may_read_params(text_member_or(frame.payload, "method", ""));
}

Admission frame_admission(const RouteTable& routes, const InboundFrame& frame) {
  if (frame.kind != "request") return {};
  const bool reads_params = frame_reads_params(routes, frame);
  const json::Value* method = frame.payload.get("method");
  if (method == nullptr || !method->is_string()) return {.reads_params = reads_params};
  Admission admitted = routes.admission(method->as_string(), frame.payload);
  if (admitted.lane == Lane::read_workers && !has_contract(frame.payload)) admitted.lane = Lane::loop;
  admitted.reads_params = reads_params;
  return admitted;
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
  if (frame.kind == "request") return dispatch_request(host, frame.payload, nullptr);
  return DispatchOutcome::response(code_payload(codes::provider::kUnknownFrameKind));
}

Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, InboundFrame&& frame) {
  if (frame.kind != "request") return dispatch_frame(host, std::as_const(frame));
  json::Value* params = frame.payload.is_object() ? frame.payload.as_object().find("params") : nullptr;
  return dispatch_request(host, frame.payload, params);
}

Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, InboundFrame&& frame,
                                                  std::string_view params_text) {
  if (params_text.empty()) return dispatch_frame(host, std::move(frame));
  if (frame.kind != "request" || !host.routes->reads_params_text(text_member_or(frame.payload, "method", ""))) {
    // A request answered without its params (an unknown method, say) leaves them as text.
    if (frame_reads_params(*host.routes, frame)) restore_params(frame, params_text);
    return dispatch_frame(host, std::move(frame));
  }
  json::Value* params = frame.payload.as_object().find("params");
  return dispatch_request(host, frame.payload, params, params_text);
}

}  // namespace telvo::provider_host
