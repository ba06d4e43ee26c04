// Lines written for the person running the process (standard error) from fixed texts. A text is
// a constant in which "{name}" marks what is filled in; the code fills it with fill_line, so the
// line a reader finds in the reference (docs/startup-lines.md) is the constant the code writes.
//
// Pure functions; any thread.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace telvo::core {

// `text` with its placeholders ("{" up to the next "}") replaced by `values` in order; the values
// are not read for placeholders. A placeholder without a value stays as it is.
std::string fill_line(std::string_view text, std::initializer_list<std::string_view> values);

}  // namespace telvo::core
