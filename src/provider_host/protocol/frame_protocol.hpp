// The frame protocol between the desktop front end and this process: one compact JSON frame per
// line on standard input and output.
//
// Inbound lines decode into an InboundFrame (strict: unknown or repeated members, other JSON
// types, trailing bytes, invalid UTF-8 or nesting past 127 levels make the line invalid; the
// array form [version, id, kind, payload?] is accepted; frame_decoding.cpp). Outbound frames are
// {"frameVersion":"0.1","frameId":…,"kind":…,"payload":…} followed by a line feed.
// The payload builders (responses, error envelopes, operation results, fingerprints) are pure
// and may run on any thread; a FrameWriter belongs to the frame loop's thread alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/file.hpp"
#include "core/hot_path.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "provider_host/protocol/host_error.hpp"
#include "provider_host/protocol/resolved_request.hpp"

namespace telvo::provider_host {

class SpooledAnswer;
class InputHold;
class FrameCountHold;

inline constexpr std::string_view kFrameVersion = "0.1";
inline constexpr std::string_view kContractVersion = "0.1";

// Longest inbound line the loop accepts, line end included. Pages of the BOOTH routes reach
// 5,000,000 bytes of HTML, which JSON escaping can nearly double, so the limit is 16 MiB.
inline constexpr std::size_t kMaxFrameLineBytes = 16u * 1024u * 1024u;
// The reader hands the loop at most this many bytes as one line, so one byte over the limit is
// enough for the loop to see that a line is too long without holding all of it.
inline constexpr std::size_t kReaderLineCap = kMaxFrameLineBytes + 1;

// A request's payload as the decoder read it: the members the host reads itself (its envelope),
// read once from the line, its method's route, and the payload's text, from which the family's
// handler gets its tree (request_payload_tree). Made by the decoder only.
struct InboundRequest {
  // The payload's `requestId` and `correlationId` when they are texts; "invalid" otherwise.
  std::string request_id = "invalid";
  std::string correlation_id = "invalid";
  // The payload's `contractVersion` is "0.1".
  bool contract = false;
  // The payload's `kind` when it is a text; empty otherwise.
  std::string kind = {};
  // The payload's method as the decoder's resolver resolved it (the route table's); none when the
  // frame was decoded without one.
  std::optional<ResolvedRequest> route = std::nullopt;
  // The payload as its line has it; empty when no answer reads it (a request of another contract
  // version, or one whose method no family answers, ResolvedRequest::reads_params).
  std::string payload_text = {};
  // Where the payload's last `params` is in `payload_text` (empty: it has none), when the decoder
  // found it on the way; none when it did not look.
  struct ParamsPlace {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  std::optional<ParamsPlace> params_place = std::nullopt;
};

// One frame as decoded from its line.
struct InboundFrame {
  std::string frame_version;
  std::string frame_id;
  std::string kind;
  // The payload of a frame that is no request (null when absent); a request's is held by `request`.
  json::Value payload;
  // A request's envelope, route and payload (kind "request"); none for any other frame.
  std::optional<InboundRequest> request = std::nullopt;
  // What the frame takes, counted against the frame loop's input bound while any copy of it lives
  // (provider_host/host/input_budget.hpp); none for frames made otherwise.
  std::shared_ptr<InputHold> input_hold = {};
  // The frame's place in the input bound's count of frames waiting for their answers, until it is
  // taken by what answers the frame (provider_host/host/input_budget.hpp); none for frames made
  // otherwise.
  std::shared_ptr<FrameCountHold> frame_hold = {};
};

// Why a line did not decode; never shown to the front end, only to tests and diagnostics.
struct InvalidFrame {
  std::string reason;
  // Its place in the input bound's count, as InboundFrame::frame_hold.
  std::shared_ptr<FrameCountHold> frame_hold = {};
};

// How a line is decoded: a request's payload is checked and held as text, its envelope read from
// the line, and no tree is built for it; the payload of any other frame is built whole.
struct FrameDecoding {
  // Resolves a request's method (InboundRequest::route): the payload's last `method`, the empty
  // name when that is no text or there is none.
  const RequestResolver* resolver = nullptr;
  // The line's method already resolved by `resolver` (from a scan of the line), used instead of
  // resolving it again when the payload's method is that one.
  std::optional<ResolvedRequest> known = std::nullopt;
};

// The line without its line end.
Result<InboundFrame, InvalidFrame> decode_inbound_frame(std::string_view line, FrameDecoding how = {});

// A request's payload as a tree, built from its text (null when it holds none), as the tree parser
// reads the line. With `params_text`, params that are an array or an object are left as null in
// the tree and their text (a view of the request's) is given there instead.
json::Value request_payload_tree(const InboundRequest& request, std::string_view* params_text = nullptr);

// A member of a JSON object when it is a string; `fallback` otherwise (also when `object` is
// not an object).
std::string text_member_or(const json::Value& object, std::string_view key, std::string_view fallback);

// ---- Payload builders ---------------------------------------------------------------------

// One parameter of an error envelope, written in the order given.
struct EnvelopeParam {
  std::string name;
  core::ParamValue value;
  friend bool operator==(const EnvelopeParam&, const EnvelopeParam&) = default;
};

// {"contractVersion":"0.1","requestId":…,"ok":true,"value":…}
json::Value success_response(std::string_view request_id, json::Value value);
// The text of that response up to its value, for a route that then writes the value's compact
// text itself and closes the response with '}'.
void write_success_response_head(std::string_view request_id, std::string& sink);

// {"contractVersion":"0.1","requestId":…,"ok":false,"error":{ErrorEnvelope}}; the envelope has
// recoverable true, `retryable` (false unless the same request may succeed later as it is: a
// database another connection holds) and `params` only when `params` is not empty.
json::Value error_response(std::string_view request_id, std::string_view correlation_id,
                           std::string_view code, std::string_view message_key,
                           std::string_view category, std::vector<EnvelopeParam> params = {},
                           bool retryable = false);

// {"schemaVersion": schema_version, "operation": operation, "result": result}: the success value of
// the operations and queries that answer under their method's name.
json::Value operation_value(std::string_view schema_version, std::string_view operation, json::Value result);
// A success response whose value is the "0.6" operation value.
json::Value operation_response(std::string_view request_id, std::string_view operation, json::Value result);

// {"code": code}: the bare answers of the frame loop and the dispatcher.
json::Value code_payload(std::string_view code);

// The fingerprint of an idempotent command: "sha256:" + the hex SHA-256 of the value's compact JSON
// text (orchestrator's json_sha256_digest).
std::string fingerprint_json_value(const json::Value& value);

// ---- Writing frames -----------------------------------------------------------------------

// Where frame lines go. The frame loop owns the only one for standard output.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Writes one complete line (line feed included) and flushes it.
  virtual Result<void, HostError> write_line(std::string_view line) = 0;
  // Writes several complete lines; by default one write_line each.
  virtual Result<void, HostError> write_lines(std::string_view lines);
  // Writes one complete line given as three consecutive parts, so that a large middle part is
  // never moved to join them; by default joined in a copy and written with write_line.
  virtual Result<void, HostError> write_line_parts(std::string_view head, std::string_view body,
                                                   std::string_view tail);
  // Writes the next bytes of a line written in parts; the part that ends with the line feed ends
  // the line. By default the parts are gathered and the line written whole.
  virtual Result<void, HostError> write_part(std::string_view bytes);
  // The same with the next `length` bytes of `file` from `offset` on (a spooled answer's text,
  // which holds no line feed); by default read back a large piece at a time and written with
  // write_part. A file that gives fewer bytes is the HostError Io, the line unfinished.
  virtual Result<void, HostError> write_file_part(core::File& file, std::uint64_t offset,
                                                  std::uint64_t length);

 private:
  std::string gathered_;  // the default write_part's line so far
};

// Standard output (or any descriptor): one write per call, no buffering between calls.
class FdFrameSink final : public FrameSink {
 public:
  explicit FdFrameSink(int fd) : fd_(fd) {}
  Result<void, HostError> write_line(std::string_view line) override;
  TELVO_HOT Result<void, HostError> write_lines(std::string_view lines) override { return write_line(lines); }
  // One write per part, one after another.
  Result<void, HostError> write_line_parts(std::string_view head, std::string_view body,
                                           std::string_view tail) override;
  // Each part at once.
  Result<void, HostError> write_part(std::string_view bytes) override;
  // Moved from the file to the descriptor without passing through this process where the system
  // can (platform::move_file_bytes), else read back and written in large pieces.
  Result<void, HostError> write_file_part(core::File& file, std::uint64_t offset,
                                          std::uint64_t length) override;

 private:
  int fd_;
};

// Writes each frame at once, or (held) keeps the frames until flush() writes them together,
// so that the answers to one batch of input lines cost one write.
class FrameWriter {
 public:
  explicit FrameWriter(FrameSink& sink, bool held = false) : sink_(sink), held_(held) {}
  // kind: "response", "event" or "protocol_error".
  Result<void, HostError> write_frame(std::string_view frame_id, std::string_view kind,
                                      const json::Value& payload);
  // The same with the payload's compact JSON text. A large text is written at once, after the
  // frames held so far, between the frame's head and end, and is never copied whole.
  Result<void, HostError> write_frame_text(std::string_view frame_id, std::string_view kind,
                                           std::string payload_text);
  // The same with the payload's text from its temporary file (answer_stream.hpp): the frames held
  // so far, the frame's head, the file's text (FrameSink::write_file_part) and the text held in
  // memory after it, then the frame's end. A file that does not give its text back ends it with
  // HostError Io, the line unfinished, as an output failure does.
  Result<void, HostError> write_frame_spooled(std::string_view frame_id, std::string_view kind,
                                              SpooledAnswer& payload);
  // Writes the frames kept so far.
  Result<void, HostError> flush();

 private:
  void begin_frame(std::string_view frame_id, std::string_view kind);
  Result<void, HostError> end_frame();

  FrameSink& sink_;
  // Held frames go out once this much has gathered, whatever the batch.
  static constexpr std::size_t kHeldBytes = std::size_t{1} << 20;
  bool held_;
  std::string line_;  // reused between frames; the kept frames while held
};

}  // namespace telvo::provider_host
