// The frame loop's answering room: everything the loop writes to standard output, through its one
// FrameWriter, held while the lines of one input batch are answered so that they cost one write:
// the answers (a response as a tree, as the text its route wrote, or from its spooled file; a
// protocol error; a response and its event), the task events and download intents waiting at the
// host, and the final answer of a completed shutdown. An answer of a frame handed to a lane or the
// read workers lets go of the frame's count against the input bound (its FrameCountHold) once it
// is written.
//
// The frame loop's thread alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "provider_host/host/frame_loop_host.hpp"
#include "provider_host/host/read_query_pool.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"
#include "provider_host/protocol/event_frames.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"

namespace telvo::provider_host {

class FrameAnswers {
 public:
  explicit FrameAnswers(FrameSink& output) : writer_(output, true) {}

  Result<void, HostError> write_events(const std::vector<EventFrame>& frames);
  // The host's queued task events (unless `events_queued` tells that none was queued since the
  // last look), then its pending download intents.
  Result<void, HostError> write_waiting_events(FrameLoopHost& host, bool events_queued = true);
  // A line that is no frame, or a frame of another version or without an id.
  Result<void, HostError> write_invalid_frame();
  Result<void, HostError> write_unsupported_version(const std::string& frame_id);
  // A response given as a tree or, when the route wrote it itself, as text.
  Result<void, HostError> write_response(const std::string& frame_id, const json::Value& payload,
                                         std::string payload_text = {});
  // What a dispatch answered; a completed shutdown is not written but told (true), for the loop to
  // finish what came before it first (write_shutdown_answer).
  Result<bool, HostError> write_outcome(const std::string& frame_id, DispatchOutcome& outcome);
  // A lane's answer to a frame handed to it, with the frame's count.
  Result<void, HostError> write_handed_over(const std::string& frame_id, DispatchOutcome& outcome,
                                            std::shared_ptr<FrameCountHold> frame_hold);
  // A read worker's answer to a frame handed to the read pool; its spooled file goes once written.
  Result<void, HostError> write_read_answer(ReadAnswer& answer);
  Result<void, HostError> write_shutdown_answer(const std::string& frame_id, const json::Value& final_response);
  // Writes the frames held so far.
  Result<void, HostError> flush() { return writer_.flush(); }

 private:
  FrameWriter writer_;
};

}  // namespace telvo::provider_host
