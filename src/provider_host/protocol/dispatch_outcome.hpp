// What answering one inbound frame hands back to the frame loop.
//
// Plain data; built on whichever thread answered, written by the frame loop.
#pragma once

#include <memory>
#include <string>

#include "core/json_value.hpp"

namespace telvo::provider_host {

class SpooledAnswer;

struct DispatchOutcome {
  enum class Kind {
    Response,            // a "response" frame with the inbound frame's id
    ProtocolError,       // a "protocol_error" frame with the inbound frame's id
    ResponseAndEvent,    // a response, then an "event" frame with event_frame_id
    ShutdownCompletion,  // the final response; the process then stops
  };
  Kind kind = Kind::Response;
  json::Value payload;
  std::string event_frame_id;
  json::Value event_payload;
  // A response's payload as compact JSON text, written out as it stands (`payload` is then
  // null): a large answer goes out without first being built as a tree.
  std::string payload_text;
  // The payload's compact JSON text in a temporary file instead (answer_stream.hpp), when a
  // route on a read worker wrote a large answer so (`payload` is then null).
  std::shared_ptr<SpooledAnswer> spooled;

  static DispatchOutcome response(json::Value payload) { return {Kind::Response, std::move(payload), {}, {}, {}, {}}; }
  static DispatchOutcome response_text(std::string payload_text) {
    return {Kind::Response, {}, {}, {}, std::move(payload_text), {}};
  }
  static DispatchOutcome spooled_response(std::shared_ptr<SpooledAnswer> spooled) {
    return {Kind::Response, {}, {}, {}, {}, std::move(spooled)};
  }
  static DispatchOutcome protocol_error(json::Value payload) {
    return {Kind::ProtocolError, std::move(payload), {}, {}, {}, {}};
  }
  static DispatchOutcome response_and_event(json::Value payload, std::string event_frame_id,
                                            json::Value event_payload) {
    return {Kind::ResponseAndEvent, std::move(payload), std::move(event_frame_id), std::move(event_payload), {}, {}};
  }
  static DispatchOutcome shutdown_completion(json::Value payload) {
    return {Kind::ShutdownCompletion, std::move(payload), {}, {}, {}, {}};
  }
};

}  // namespace telvo::provider_host
