// Method dispatch: what every decoded inbound frame does, and where the frame loop runs it (its
// admission), except for the queries that the frame loop hands to the read pool.
//
// The dispatcher answers the handshake and the two shutdown frames itself, answers a request of
// another contract version (as the decoder read it) and hands every other request to the host's
// route table (provider_host/routing/route_module.hpp, RouteTable::answer): the first family whose
// routes take the method answers it, and a method no family takes is
// "telvo.provider.unknown_method".
//
// Runs on the frame loop's thread, one frame at a time, and on a lane's worker for the frames
// that the loop hands to a lane (page_lane.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/result.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"

namespace telvo::provider_host {

class ProviderHost;
class RouteTable;
struct Admission;

// Each of these reads a request as it was decoded (InboundFrame::request: its envelope, and its
// route as `routes` resolved it; provider_host/protocol/resolved_request.hpp) and never reads its
// method again: a request without a route is answered as one no family takes.

// Where the frame loop runs the frame: a request by the rules of its method (RouteTable::
// admission); the read workers only for a request of contract "0.1" (the loop answers any other at
// once); every other frame on the loop.
Admission frame_admission(const RouteTable& routes, const InboundFrame& frame);

// What the frame answers, the frame handed over: a request of contract "0.1" as the route table
// answers it (RouteTable::answer), any other request "telvo.provider.unsupported_contract".
Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, InboundFrame&& frame);

// timeoutMs of a shutdown payload: a positive unsigned integer, else 1.
std::uint64_t shutdown_timeout_ms(const json::Value& payload);

// A text with at least one character that is not Unicode white space.
bool has_non_whitespace(std::string_view text);

}  // namespace telvo::provider_host
