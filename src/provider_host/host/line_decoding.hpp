// Lines of input into frames, for the frame loop and its reader. decode_line decodes a line where
// it is; send_lines passes the reader's lines to the loop and starts a thread of its own for each
// line of a megabyte or more, which decodes that line aside, so that the loop never reads through
// it: the line's place (AsideLine) goes over the line channel among the other lines, and its
// decoding (DecodedLine) follows when done.
//
// decode_line and strip_line_end: any thread. send_lines: the reader thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/os_error.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

class InputBudget;
class SpareBuffers;

// Lines shorter than this are decoded on the reader's thread when their whole batch is of them:
// the usual requests, whose trees stay small while they wait for the loop (at most the input
// bound's frames of them).
inline constexpr std::size_t kDecodeOnReaderLineBytes = 1024;

// A long line being decoded aside: its place among the lines, told by the reader before the
// decoding can end.
struct AsideLine {
  std::uint64_t ticket = 0;
  std::size_t bytes = 0;  // line end included
  // Its request's method, when the line shows it for sure (request_method_of_line), as the
  // resolver resolved it; none without a resolver. The line's decoding takes it over.
  std::optional<ResolvedRequest> request;
};

// What decoding a line aside gave (decode_line).
struct DecodedLine {
  std::uint64_t ticket = 0;
  std::size_t bytes = 0;
  Result<InboundFrame, InvalidFrame> frame;
};

// A batch of short lines decoded by the reader, in their order (the tickets are 0), so that the
// loop's thread only answers them while the reader decodes the next batch.
struct DecodedLines {
  std::vector<DecodedLine> lines;
};

// One item of the line channel: one or more whole lines (each with its line feed; the last
// line before the end of input may lack it), a single piece of a line longer than the reader's
// cap, the input error that stopped the reader, a long line's place and then its decoding, or a
// batch of short lines decoded. Lines travel in batches of what one read brought, so a busy input
// costs one hand-over per read instead of one per line.
using LineItem = std::variant<std::string, platform::OsError, AsideLine, DecodedLine, DecodedLines>;

void strip_line_end(std::string_view& line);

// Decodes a line, its method resolved when there is a resolver (decode_inbound_frame; `known`: the
// line's method already resolved by it). Without one, a long line keeps a large `params` as text.
Result<InboundFrame, InvalidFrame> decode_line(std::string_view line, const RequestResolver* resolver,
                                               std::optional<ResolvedRequest> known = std::nullopt);

// Sends whole lines over; each long line within the limit goes to a decoding thread, and only its
// place is sent among the others, so that the loop never reads through it. The long lines are
// decoded where they are, in the batch shared with their threads; only the others are copied. A
// batch of short lines only (each under kDecodeOnReaderLineBytes) is decoded here and sent as
// DecodedLines, its text handed to `spares`. Each line decoded here or aside is counted in
// `budget` for what its frame takes (count_decoded). `tickets` counts the lines sent aside; false
// when the loop has gone.
bool send_lines(std::string batch, core::Sender<LineItem>& lines, std::uint64_t& tickets,
                const std::shared_ptr<const RequestResolver>& resolver, SpareBuffers& spares,
                const std::shared_ptr<InputBudget>& budget);

}  // namespace telvo::provider_host
