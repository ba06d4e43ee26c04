// A request's method read from its line without decoding the line: the frame loop uses it to tell
// which requests may be answered before a long line that is still being decoded. It reads the
// envelope as the decoder does, so that both name the same method.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvo::provider_host {

// The method of the frame on `line`: the text of the `method` member of the object that is the
// frame's `payload`, when the frame is an object whose `kind` is "request". A member the payload
// repeats counts with its last value, as the decoder reads it (a repeated key keeps its first
// place and takes the last value), so the frame is read to its end. Members deeper down (inside
// `params`, say) and text inside strings do not count. None whenever the line does not show this
// for sure: a member name at the frame's or the payload's level, or the value of `kind` or
// `method`, written with escapes; a `method` or `kind` that is no string; a repeated `kind` or
// `payload` (which the decoder refuses); the array form of a frame; text that does not read as
// JSON as far as it is read.
std::optional<std::string> request_method_of_line(std::string_view line);

}  // namespace telvo::provider_host
