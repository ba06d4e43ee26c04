// The share code: 12 characters of "0123456789ABCDEFGHJKMNPQRSTVWXYZ", its normalized (upper
// case) form, the payload "TE1:" + code that a picture carries, and the 12 × 26 Data Matrix
// symbol of that payload. The system checks, embeds and reads codes; it never makes them.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "formats/barcodes/data_matrix.hpp"
#include "kelm/share_image/share_failure.hpp"

namespace telvo::kelm {

inline constexpr std::string_view kShareCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::string_view kSharePayloadPrefix = "TE1:";
inline constexpr std::uint32_t kShareSymbolRows = 12;
inline constexpr std::uint32_t kShareSymbolColumns = 26;

// The module matrix of the payload's symbol, row-major from the top-left.
using ShareCodeSymbol = formats::ModuleMatrix;

// Exactly 12 ASCII bytes, a to z folded to upper case, all then in the alphabet.
std::optional<std::string> normalize_share_code(std::string_view text);
// The text itself when it already is a normalized code (lower case is refused).
std::optional<std::string> is_normal_share_code(std::string_view text);

// The symbol of "TE1:" + the normalized code at exactly 12 × 26; ShareFailure::code_invalid
// when the code does not normalize or the encoder refuses the payload.
Result<ShareCodeSymbol, ShareFailure> encode_share_code_symbol(std::string_view code);

// The normalized code of decoded symbol data: valid UTF-8, at least 4 bytes, beginning "TE1:",
// the rest a code that normalizes.
std::optional<std::string> share_code_of_payload(std::string_view payload);

}  // namespace telvo::kelm
