#include "core/hot_path.hpp"
#include "provider_host/host/frame_answers.hpp"

#include <utility>

#include "provider_host/protocol/error_codes.hpp"

namespace telvo::provider_host {

TELVO_HOT Result<void, HostError> FrameAnswers::write_events(const std::vector<EventFrame>& frames) {
  for (const EventFrame& frame : frames) {
    TELVO_TRY_VOID(writer_.write_frame(frame.frame_id, "event", frame.payload));
  }
  return {};
}

TELVO_HOT Result<void, HostError> FrameAnswers::write_waiting_events(FrameLoopHost& host, bool events_queued) {
  if (events_queued) TELVO_TRY_VOID(write_events(host.take_queued_events()));
  return write_events(host.take_pending_intents());
}

Result<void, HostError> FrameAnswers::write_invalid_frame() {
  return writer_.write_frame("invalid", "protocol_error", code_payload(codes::provider::kInvalidFrame));
}

Result<void, HostError> FrameAnswers::write_unsupported_version(const std::string& frame_id) {
  return writer_.write_frame(frame_id, "protocol_error", code_payload(codes::provider::kUnsupportedFrameVersion));
}

TELVO_HOT Result<void, HostError> FrameAnswers::write_response(const std::string& frame_id, const json::Value& payload,
                                                               std::string payload_text) {
  if (!payload_text.empty()) return writer_.write_frame_text(frame_id, "response", std::move(payload_text));
  return writer_.write_frame(frame_id, "response", payload);
}

TELVO_HOT Result<bool, HostError> FrameAnswers::write_outcome(const std::string& frame_id, DispatchOutcome& outcome) {
  switch (outcome.kind) {
    case DispatchOutcome::Kind::Response:
      TELVO_TRY_VOID(write_response(frame_id, outcome.payload, std::move(outcome.payload_text)));
      return false;
    case DispatchOutcome::Kind::ProtocolError:
      TELVO_TRY_VOID(writer_.write_frame(frame_id, "protocol_error", outcome.payload));
      return false;
    case DispatchOutcome::Kind::ResponseAndEvent:
      TELVO_TRY_VOID(writer_.write_frame(frame_id, "response", outcome.payload));
      TELVO_TRY_VOID(writer_.write_frame(outcome.event_frame_id, "event", outcome.event_payload));
      return false;
    case DispatchOutcome::Kind::ShutdownCompletion:
      return true;
  }
  return false;
}

Result<void, HostError> FrameAnswers::write_handed_over(const std::string& frame_id, DispatchOutcome& outcome,
                                                        std::shared_ptr<FrameCountHold> frame_hold) {
  TELVO_TRY(bool shutdown, write_outcome(frame_id, outcome));
  // A lane's frame never completes a shutdown (the loop answers those itself); should one, its
  // answer goes out as it is.
  if (shutdown) TELVO_TRY_VOID(writer_.write_frame(frame_id, "response", outcome.payload));
  frame_hold.reset();  // written: the frame's count goes
  return {};
}

Result<void, HostError> FrameAnswers::write_read_answer(ReadAnswer& answer) {
  if (answer.spooled) {
    TELVO_TRY_VOID(writer_.write_frame_spooled(answer.frame_id, "response", *answer.spooled));
    answer.spooled.reset();  // its temporary file goes now
  } else {
    TELVO_TRY_VOID(write_response(answer.frame_id, answer.payload, std::move(answer.payload_text)));
  }
  answer.frame_hold.reset();  // written: the frame's count goes
  return {};
}

Result<void, HostError> FrameAnswers::write_shutdown_answer(const std::string& frame_id,
                                                           const json::Value& final_response) {
  return writer_.write_frame(frame_id, "response", final_response);
}

}  // namespace telvo::provider_host
