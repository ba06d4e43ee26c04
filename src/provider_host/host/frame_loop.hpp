// The frame loop: the main thread's last job, in three rooms of one topic each. A request's way,
// file by file in the order its line passes them:
//
//   reading and decoding (on Linux this thread, as it waits; on Windows a reader thread)
//     frame_input.hpp       the loop's one wait, on the input and its wake-up together (Linux), or
//                           on the line channel fed by a reader thread (Windows)
//     frame_reading.cpp     reads standard input into lines within the input bound
//                           (input_budget.cpp) and decodes each line in one place, decode_line:
//                           here, or a line of a megabyte or more on a thread of its own, whose
//                           place goes ahead of its decoding
//     ../protocol/frame_decoding.cpp  the line as an InboundFrame: a request's envelope (its ids,
//                           its contract checked) read once, its method resolved once by the route
//                           table (../routing/route_module.cpp, RouteTable::resolve), its payload
//                           held as text
//   admission and order (this thread)
//     frame_loop.cpp        each turn: events, finished answers, held frames, then the next line
//                           of the batch; checks the frame's version and id, asks the host where it
//                           runs (frame_loop_host.hpp; dispatch.cpp, frame_admission: the loop, a
//                           lane or the read pool, read_query_pool.cpp) and lets go of its count
//                           against the input bound once it is answered
//     held_lines.cpp        the frames held behind a long line still being decoded or run by its
//                           lane, except queries whose family shares no store with it
//                           (../routing/family_stores.hpp)
//     frame_lanes.cpp       the lanes (page_lane.cpp), started by their first requests, and the
//                           requests that wait behind the document lane's
//     dispatch.cpp          the host's answer (ProviderHost::dispatch): handshake, shutdown,
//                           contract, then RouteTable::answer, which makes what the family's
//                           handler sees of the request (on the lanes and the read workers too)
//   answering (this thread)
//     frame_answers.cpp     writes the answers, events, intents and the shutdown's final answer
//                           through the one FrameWriter (../protocol/frame_protocol.cpp)
//     idle_events.cpp       while the loop waits for a line, a task event is written by the thread
//                           that queues it, taking turns with the loop at the output
//
// Each lane's answers are written as they finish, in the order its requests came; a request that
// must not overtake the document lane's pending requests waits behind them in that lane's queue. A
// read for the workers that has no busy answer waits until the pool has room. The loop ends at the
// end of input or at a completed shutdown, in both cases after every request read before has been
// answered as it would be without the end, or at the first HostError; a line longer than 16 MiB
// ends it once the frames before it are handled.
//
// serve_frames runs on one thread; the FrameLoopHost's operations are called on that thread,
// except dispatch, which the lanes' workers also call, and take_queued_events, which a thread that
// queues an event calls while the loop waits for a line (never while the loop runs a turn).
#pragma once

#include "core/result.hpp"
#include "provider_host/host/frame_loop_host.hpp"
#include "provider_host/host/input_budget.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"

namespace telvo::provider_host {

// Reads lines from `input_fd` (frame_input.hpp: on this thread on Linux, on a reader thread on
// Windows; the descriptor is closed once the input ends) and writes frames to `output`.
Result<void, HostError> serve_frames(FrameLoopHost& host, int input_fd, FrameSink& output, InputBound bound = {});

}  // namespace telvo::provider_host
