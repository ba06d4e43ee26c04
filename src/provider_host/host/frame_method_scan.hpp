// A request's method read from the start of its line, without decoding the line: the frame loop
// uses it to tell which requests may be answered before a long line that is still being decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvo::provider_host {

// The method of the frame whose line begins with `prefix`: the text of the `method` member of
// the object that is the frame's `payload`, when the frame is an object whose `kind` is
// "request". Members deeper down (inside `params`, say) and text inside strings do not count.
// None whenever the prefix does not show this for sure: a member not within it, a member name or
// one of these values written with escapes, the array form of a frame, text that does not read
// as JSON there.
std::optional<std::string> request_method_in_prefix(std::string_view prefix);

}  // namespace telvo::provider_host
