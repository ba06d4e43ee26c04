// A frame line's envelope read without decoding the line: the members of the frame object and the
// envelope members of its payload object, each with its last value, everything else only skipped.
// The decoder's quick pass reads a short line with it, once the exact reader has checked the line;
// what reads the input reads with it the method of a long line it has yet to decode, so that both
// read a line the same way. Safe on any text: what it cannot read for sure it does not give.
//
// Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::provider_host {

// The payload members read as a request's envelope.
enum class EnvelopeMember : std::uint8_t { contract, request_id, correlation_id, kind, method, none };
inline constexpr std::size_t kEnvelopeMembers = 5;

// The envelope member named `key` (`contractVersion`, `requestId`, `correlationId`, `kind`,
// `method`); none for any other name.
EnvelopeMember envelope_member(std::string_view key);

// One member as the scan met it: how often, and its last value's text when that is a string.
struct ScannedMember {
  std::size_t count = 0;
  bool last_is_text = false;
  // Some value of it was a string written with an escape.
  bool escaped = false;
  // The last string value's text as the line has it (escapes not decoded).
  std::string_view text;
};

struct FrameEnvelope {
  ScannedMember frame_version;
  ScannedMember frame_id;
  ScannedMember kind;
  std::size_t other_members = 0;  // frame members of any other name
  bool has_payload = false;
  bool payload_is_object = false;
  std::string_view payload;  // the payload's text, when it has one
  // The envelope members of a payload that is an object, by EnvelopeMember.
  std::array<ScannedMember, kEnvelopeMembers> request;
  // The text of such a payload's last `params`, of any value; none when it has none.
  std::optional<std::string_view> params;

  const ScannedMember& of(EnvelopeMember member) const { return request[static_cast<std::size_t>(member)]; }
};

// The envelope of the frame on `line`, read to the end of the frame's object (text after it is
// not looked at). None when the line does not read as a JSON object that far (it is cut short, a
// bracket or a separator is out of place), when a member name at the frame's or the payload's
// level is written with an escape (it may spell a member looked for), or when the frame has a
// second `payload`.
std::optional<FrameEnvelope> scan_frame_envelope(std::string_view line);

// The method of the frame on `line`: the text of the payload's last `method`, when the frame is an
// object whose one `kind` is "request" and whose payload is an object. None whenever the line does
// not show this for sure: scan_frame_envelope gives none; `kind` is repeated, or it or `method`
// is no string or is written with an escape; the array form of a frame.
std::optional<std::string> request_method_of_line(std::string_view line);

}  // namespace telvo::provider_host
