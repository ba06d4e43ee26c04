// Answers one request through a single route family built from the given facilities, as the
// program does: the request is written as a frame line, decoded with the table as the resolver
// and answered by RouteTable::answer, so the tests of one family reach its methods, gate and
// fallback on the program's own path without starting a host; and reads an answer back as the
// value or the error it carries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/app_error.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/protocol/answer_stream.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/request_frames.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host::test {

using FamilyFactory = std::function<RouteModulePtr(const RouteFacilities&)>;

// The frame line the program would read for `request`: its payload (an empty object when it is
// none) with the request's `method`, `requestId` and `correlationId`, and `contractVersion` "0.1"
// when it states none (the frame loop answers a request of another contract itself).
inline std::string frame_line_of(const RouteRequest& request) {
  json::Value payload = request.payload.is_object() ? request.payload : json::Value(json::Object());
  if (!payload.as_object().contains("contractVersion")) {
    payload.as_object().set("contractVersion", json::Value(kContractVersion));
  }
  payload.as_object().set("method", json::Value(request.method));
  payload.as_object().set("requestId", json::Value(request.request_id));
  payload.as_object().set("correlationId", json::Value(request.correlation_id));
  return request_line(payload, "f1");
}

// The text of a spooled answer: its file's bytes, then what it held in memory.
inline std::string spooled_text(SpooledAnswer& spooled) {
  std::string text(static_cast<std::size_t>(spooled.file_bytes()), '\0');
  std::uint64_t done = 0;
  while (done < text.size()) {
    auto read = spooled.file().read_at(std::span<char>(text.data() + done, text.size() - done), done);
    if (!read.has_value() || *read == 0) {
      ADD_FAILURE() << "the spooled answer's file ended early at byte " << done;
      break;
    }
    done += *read;
  }
  return text + std::string(spooled.held());
}

// The response payload of an answer, whatever form it took: a tree, a text or a spooled text.
inline json::Value payload_of(DispatchOutcome& outcome) {
  if (outcome.spooled) return json::parse_json_value_text(spooled_text(*outcome.spooled)).value();
  return outcome_payload(outcome);
}

// The table's answer to `request` as the program gives it: decoded from its frame line with the
// table as the resolver, then answered by RouteTable::answer.
inline DispatchOutcome answer_as_decoded(const RouteTable& table, const RouteRequest& request) {
  const std::string line = frame_line_of(request);
  auto frame = decode_inbound_frame(line, {.resolver = &table});
  if (!frame.has_value() || !frame->request) {
    ADD_FAILURE() << "the request's line does not decode as a request: "
                  << (frame.has_value() ? "no request" : frame.error().reason) << "\n"
                  << line;
    return DispatchOutcome::response(json::Value());
  }
  return table.answer(std::move(*frame->request), request.answer_spool);
}

// The response payload of the family's answer.
inline json::Value answer_by_family(const FamilyFactory& make, const RouteFacilities& facilities,
                                    const RouteRequest& request) {
  auto table = RouteTable::build({RouteFamily{"under test", make}}, facilities);
  if (!table.has_value()) {
    ADD_FAILURE() << table.error();
    return json::Value();
  }
  DispatchOutcome outcome = answer_as_decoded(*table, request);
  return payload_of(outcome);
}

// The family's answer as the value or the error it carries (code, category, message key and
// parameters).
inline Result<json::Value, core::AppErrorV1> result_of_answer(const json::Value& answer) {
  const json::Value* ok = answer.get("ok");
  if (ok != nullptr && ok->is_bool() && ok->as_bool()) return *answer.get("value");
  const json::Value& error = *answer.get("error");
  core::AppErrorV1 out = core::new_app_error(
      error.get("code")->as_string(), json::from_value<core::ErrorCategory>(*error.get("category")).value(),
      error.get("messageKey")->as_string(), error.get("correlationId")->as_string());
  if (const json::Value* params = error.get("params")) {
    for (const json::Member& member : params->as_object()) {
      out = core::app_error_with_param(std::move(out), member.key, json::from_value<core::ParamValue>(member.value).value());
    }
  }
  return unexpected(std::move(out));
}

}  // namespace telvo::provider_host::test
