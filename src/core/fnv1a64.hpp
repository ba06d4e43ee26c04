// The 64-bit FNV-1a hash, written as exactly 16 lower-case hexadecimal digits: the confirmation
// digest of change previews and import plans (a drift check, not a cryptographic digest).
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telvo::core {

std::uint64_t fnv1a64(std::string_view bytes);
std::string format_fnv1a64_hex(std::string_view bytes);

}  // namespace telvo::core
