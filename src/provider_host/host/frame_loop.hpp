// The frame loop: the main thread's last job. It alone writes standard output.
//
// Each turn: write the queued task events and pending download intents, write the read answers
// already finished, handle the held frames whose turn has come, wait up to 100 ms for a line; for a
// line: refuse it when longer than 16 MiB (the process ends, once the frames before it are
// handled), strip its line end, advance the demonstration tasks, write events and intents again,
// decode the frame with its method resolved once by the host's resolver (the route table; the
// frame carries what it found, and `params` that its method reads from text, or never reads, stay
// text, frame_protocol.hpp; without a resolver a long line keeps a large `params` as text until
// its method reads them), check its version and id, and hand it where the host's admission of the
// frame says (the rules of its method, provider_host/routing/route_module.hpp): the page lane, the
// production lane or the document lane (page_lane.hpp), the read pool, or the dispatcher on this
// thread; then write what comes back. Each lane's answers are written as they finish, in the order
// its requests came; a request that must not overtake the document lane's pending requests waits
// behind them in that lane's queue (page_lane.hpp), and the loop goes on with the others. A reader thread reads standard input and passes lines over a channel (input_reader.hpp);
// it stops reading while the input bound is reached (InputBound, input_budget.hpp), so that a writer that does not
// wait for its answers holds the process's buffered input within that bound.
// A batch of short lines only (under 1 KiB each, the usual requests) comes decoded by the reader,
// which decodes the next batch while the loop answers these: each is handled as above from its
// decoded frame (the demonstration tasks advanced and events written first).
// A line of a megabyte or more is decoded on a thread of its own, which the reader starts (line_decoding.hpp), so that
// the loop never reads through it: its frame waits in its place, and the frames after it wait
// behind it (held) until it is handled, or, when a lane runs it, until the lane has answered it.
// Only queries that cannot read its work are answered meanwhile: those whose family shares no
// store with the family of its method (read from the line as the decoder reads it;
// may_answer_before). A read for the workers that has no busy answer waits until the pool has
// room (read_query_pool.hpp). The loop ends at the end of input or at a completed shutdown, in
// both cases after every request read before has been answered as it would be without the end
// (the outstanding reads and lane requests), or at the first HostError.
//
// serve_frames runs on one thread; the FrameLoopHost's operations are called on that thread,
// except dispatch, which the lanes' workers also call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "provider_host/host/input_budget.hpp"
#include "provider_host/host/read_query_pool.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"
#include "provider_host/protocol/event_frames.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

// What the loop needs of the host.
class FrameLoopHost {
 public:
  virtual ~FrameLoopHost() = default;
  // Task events waiting for the front end: the completed-events queue first, then the runtime
  // events, each emptied.
  virtual std::vector<EventFrame> take_queued_events() = 0;
  // Pending download intents, emptied.
  virtual std::vector<EventFrame> take_pending_intents() = 0;
  // Moves each demonstration task one step; the events of the steps, in order (a step that could
  // not be journalled is told by a "task.persistenceFailed" event, not by an error).
  virtual Result<std::vector<EventFrame>, HostError> advance_demo_tasks() = 0;
  // What the frame answers; the loop hands the frame over (its params may be moved out, not
  // copied, and may still be held as text: InboundFrame::params_text).
  virtual Result<DispatchOutcome, HostError> dispatch(InboundFrame frame) = 0;
  // Checkpoint of the task database at a completed shutdown; the final answer is written after it
  // whether it failed or not, and a failure then ends the loop.
  virtual Result<void, HostError> checkpoint() = 0;
  // What answers the requests admitted to the read workers; none when no method runs there (then
  // no pool is started and every such frame goes to dispatch).
  virtual std::shared_ptr<ReadQueryHandler> read_query_handler() = 0;
  // Where the frame runs (provider_host/dispatch.hpp, frame_admission).
  virtual Admission admission(const InboundFrame& frame) = 0;
  // What resolves the methods of the frames as they are decoded (the route table; called on the
  // loop's thread, the reader's and the threads that decode long lines, which hold it, and may do
  // so after serve_frames has returned); none: frames are not resolved.
  virtual std::shared_ptr<const RequestResolver> resolver() const { return nullptr; }
  // Whether the request `later` may be answered before `earlier`, sent before it: neither's
  // family writes what the other's reads (provider_host/routing/family_stores.hpp); by default
  // never. Each was resolved by resolver(); asked only with one.
  virtual bool may_answer_before(const ResolvedRequest& /*earlier*/, const ResolvedRequest& /*later*/) {
    return false;
  }
};

// Reads lines from `input_fd` on a reader thread (which closes the descriptor when it stops)
// and writes frames to `output`.
Result<void, HostError> serve_frames(FrameLoopHost& host, int input_fd, FrameSink& output, InputBound bound = {});

}  // namespace telvo::provider_host
