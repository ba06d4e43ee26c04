// Method dispatch: what every decoded inbound frame does, and where the frame loop runs it (its
// admission), except for the queries that the frame loop hands to the read pool.
//
// The dispatcher answers the handshake and the two shutdown frames itself, checks the contract
// version of requests and hands each request to the host's route table (provider_host/
// routing/route_module.hpp): the first family whose routes take the method answers it, and a method
// no family takes is "telvo.provider.unknown_method".
//
// Runs on the frame loop's thread, one frame at a time, and on a lane's worker for the frames
// that the loop hands to a lane (page_lane.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"
#include "provider_host/protocol/route_request.hpp"

namespace telvo::provider_host {

class ProviderHost;
class RouteTable;
struct Admission;

// Each of these takes a request's route from the frame (InboundFrame::request, resolved by
// `routes` when the frame was decoded; provider_host/protocol/resolved_request.hpp) and never
// resolves its method: a request without one is answered as one no family takes.

// Where the frame loop runs the frame: a request by the rules of its method (RouteTable::
// admission); the read workers only for a request of contract "0.1" (the loop answers any other at
// once); every other frame on the loop. `reads_params`: whether answering it may read the payload's
// `params` (every frame but a request whose contract is not "0.1" or whose method no available
// family answers, RouteTable::may_read_params).
Admission frame_admission(const RouteTable& routes, const InboundFrame& frame);

// What the frame answers, the frame handed over (a test may look at what is left in it). A method
// that takes its params over moves them out of the frame; one that reads its params from text gets
// them so when the frame holds them as text; for any other they are put back in the payload first,
// unless the request is answered without them.
Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, InboundFrame&& frame);

// The answer of a request of contract "0.1" whose method no family takes, as its text (the same
// bytes as dispatch_frame's tree), for the frame loop, which writes it as it stands; none for any
// other frame.
std::optional<DispatchOutcome> unrouted_answer(const InboundFrame& frame);

// timeoutMs of a shutdown payload: a positive unsigned integer, else 1.
std::uint64_t shutdown_timeout_ms(const json::Value& payload);

// A text with at least one character that is not Unicode white space.
bool has_non_whitespace(std::string_view text);

}  // namespace telvo::provider_host
