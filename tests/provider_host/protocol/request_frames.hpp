// A request frame as the frame loop receives it: its line decoded with the route table as the
// resolver, as the reader thread decodes it; a resolver of names alone; and the payload of what a
// dispatch answered.
#pragma once

#include <string>
#include <string_view>

#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "core/json_write.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host::test {

inline std::string request_line(const json::Value& payload, std::string_view frame_id = "f") {
  std::string line = R"({"frameVersion":"0.1","frameId":)";
  json::write_json_string(frame_id, line);
  line += R"(,"kind":"request","payload":)" + json::to_compact_string(payload) + "}";
  return line;
}

inline InboundFrame request_frame(const json::Value& payload, const RequestResolver& routes,
                                  std::string_view frame_id = "f") {
  return decode_inbound_frame(request_line(payload, frame_id), {.resolver = &routes}).value();
}

// Resolves every method to no family's, its name kept: for the hosts of tests that answer by the
// method's name alone.
class MethodNames final : public RequestResolver {
 public:
  ResolvedRequest resolve(std::string_view method) const override { return routed(method); }
};

// The payload an answer gives: its tree, or the text it was written as, read back.
inline json::Value outcome_payload(const DispatchOutcome& outcome) {
  if (outcome.payload_text.empty()) return outcome.payload;
  return json::parse_json_value_text(outcome.payload_text).value();
}

}  // namespace telvo::provider_host::test
