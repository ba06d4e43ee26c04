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
struct ResolvedRequest;

// Each of these uses the request a frame carries when `routes` resolved it (InboundFrame::request,
// provider_host/protocol/resolved_request.hpp), and resolves its method otherwise.

// Where the frame loop runs the frame: a request by the rules of its method (RouteTable::
// admission); the read workers only for a request of contract "0.1" (the loop answers any other at
// once); every other frame on the loop.
Admission frame_admission(const RouteTable& routes, const InboundFrame& frame);

// Whether answering the frame may read the payload's `params`: every frame but a request whose
// contract is not "0.1" or whose method no available family answers (RouteTable::may_read_params).
bool frame_reads_params(const RouteTable& routes, const InboundFrame& frame);

// The family of the request's method (RouteTable::family_of), for the ordering rule of
// provider_host/routing/family_stores.hpp.
std::optional<std::string_view> frame_family(const RouteTable& routes, const ResolvedRequest& request);

Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, const InboundFrame& frame);
// The same for a frame handed over: methods that take their params over move them out of it.
Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, InboundFrame&& frame);
// The same with the params the frame loop held as text (decode_inbound_frame): a method that
// reads its params from text gets them so; for any other they are put back in the payload first,
// unless the frame is answered without them (frame_reads_params).
Result<DispatchOutcome, HostError> dispatch_frame(ProviderHost& host, InboundFrame&& frame,
                                                  std::string_view params_text);

// The answer of a request of contract "0.1" whose method no family takes, as its text (the same
// bytes as dispatch_frame's tree), for the frame loop, which writes it as it stands; none for any
// other frame.
std::optional<DispatchOutcome> unrouted_answer(const RouteTable& routes, const InboundFrame& frame);

// timeoutMs of a shutdown payload: a positive unsigned integer, else 1.
std::uint64_t shutdown_timeout_ms(const json::Value& payload);

// A text with at least one character that is not Unicode white space.
bool has_non_whitespace(std::string_view text);

}  // namespace telvo::provider_host
