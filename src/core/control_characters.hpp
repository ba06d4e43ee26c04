// Control characters in UTF-8 text: the C0 set (U+0000 to U+001F), DEL (U+007F) and the C1 set
// (U+0080 to U+009F). Names and titles that reach files, logs or the front end must hold none.
// Pure function; any thread.
#pragma once

#include <string_view>

namespace telvo::core {

// Whether `text` holds a control character. For C1 only the two-byte UTF-8 form (C2 80 to C2 9F)
// counts; a lone byte 0x80 to 0x9F is no character at all and is not reported here.
bool contains_control_character(std::string_view text);

}  // namespace telvo::core
