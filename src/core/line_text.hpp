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

// `bytes` (a setting's value, a path) as every line shows them: UTF-8 text as it is, each byte
// that is no part of valid UTF-8 as \xHH (upper-case hex), a line break, carriage return or tab as
// \n, \r, \t and any other control character (C0, DEL) as \u{h} (lower-case hex), so that a
// mistyped value reads the same in every line and never breaks one.
std::string shown_text(std::string_view bytes);
// The same in double quotes, with quotes and backslashes escaped by a backslash: the debug form.
std::string debug_text(std::string_view bytes);

}  // namespace telvo::core
