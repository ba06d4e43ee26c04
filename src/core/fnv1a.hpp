// FNV-1a, 64-bit form: the digest of the confirmation texts that previews and plans answer and
// the front end sends back (package previews, import plans), and of cache document names.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telvo::core {

// Standard offset basis 0xcbf29ce484222325 and prime 0x100000001b3.
std::uint64_t fnv1a64(std::string_view bytes);
// fnv1a64 as exactly 16 lower-case hexadecimal digits, zero-padded.
std::string format_fnv1a64_hex(std::string_view bytes);

}  // namespace telvo::core
