// Unicode white space (the White_Space property) for the name rules of Kelm production: fit
// names and avatar names may not be blank, and avatar names may not start or end with it.
//
// Pure; any thread.
#pragma once

namespace telvo::orchestrator {

constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace telvo::orchestrator
