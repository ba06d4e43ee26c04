// What the frame loop needs of the host (provider_host/host/frame_loop.hpp, serve_frames): its
// events and intents, the demonstration tasks' steps, what a frame answers and where it runs, the
// read workers' handler, the resolver of the frames' methods and the order rule of long lines.
//
// Called on the frame loop's thread, except dispatch, which the lanes' workers also call, the
// resolver, which the threads that decode lines hold, and the event waker, which any thread that
// queues a task event calls; that thread calls take_queued_events too while the loop waits for a
// line (one call at a time, never beside the loop's own).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/result.hpp"
#include "provider_host/host/read_query_pool.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"
#include "provider_host/protocol/event_frames.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"
#include "provider_host/protocol/resolved_request.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

class FrameLoopHost {
 public:
  virtual ~FrameLoopHost() = default;
  // Task events waiting for the front end: the completed-events queue first, then the runtime
  // events, each emptied.
  virtual std::vector<EventFrame> take_queued_events() = 0;
  // Called once, before the loop's first turn: the host calls `wake` (on the queuing thread)
  // whenever a task event is queued, so that the event is written as soon as it is, not when the
  // wait ends: at once by that thread while the loop waits for a line (it takes the queued events
  // then), else by the loop in its turn. The loop takes the queued events in its turns only after
  // such a call (and once at the end of input): an event queued without it waits till then.
  virtual void set_event_waker(std::function<void()> /*wake*/) {}
  // Pending download intents, emptied.
  virtual std::vector<EventFrame> take_pending_intents() = 0;
  // Moves each demonstration task one step; the events of the steps, in order (a step that could
  // not be journalled is told by a "task.persistenceFailed" event, not by an error).
  virtual Result<std::vector<EventFrame>, HostError> advance_demo_tasks() = 0;
  // What the frame answers; the loop hands the frame over (a request's payload still as its text:
  // InboundRequest::payload_text).
  virtual Result<DispatchOutcome, HostError> dispatch(InboundFrame&& frame) = 0;
  // Checkpoint of the task database at a completed shutdown; the final answer is written after it
  // whether it failed or not, and a failure then ends the loop.
  virtual Result<void, HostError> checkpoint() = 0;
  // What answers the requests admitted to the read workers; none when no method runs there (then
  // no pool is started and every such frame goes to dispatch).
  virtual std::shared_ptr<ReadQueryHandler> read_query_handler() = 0;
  // Where the frame runs (host/dispatch.hpp, frame_admission).
  virtual Admission admission(const InboundFrame& frame) = 0;
  // What resolves the methods of the frames as they are decoded (the route table; called on the
  // loop's thread, a reader thread's and the threads that decode long lines, which hold it, and may do
  // so after serve_frames has returned); none: frames are not resolved.
  virtual std::shared_ptr<const RequestResolver> resolver() const { return nullptr; }
  // The loop ends at the end of input: every request read before has been answered (the host may
  // tell what the end cuts off).
  virtual void input_ended() {}
  // Whether the request `later` may be answered before `earlier`, sent before it: neither's
  // family writes what the other's reads (provider_host/routing/family_stores.hpp); by default
  // never. Each was resolved by resolver(); asked only with one.
  virtual bool may_answer_before(const ResolvedRequest& /*earlier*/, const ResolvedRequest& /*later*/) {
    return false;
  }
};

}  // namespace telvo::provider_host
