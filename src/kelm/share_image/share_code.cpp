#include "kelm/share_image/share_code.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"
#include "core/json_text_reader.hpp"
#include "orchestrator/kelm_production/kelm_error_codes.hpp"

namespace telvo::kelm {

std::string_view share_failure_code(ShareFailure failure) {
  switch (failure) {
    case ShareFailure::invalid: return orchestrator::kelm_codes::share_image_invalid.word;
    case ShareFailure::too_large: return orchestrator::kelm_codes::share_image_too_large.word;
    case ShareFailure::dimensions: return orchestrator::kelm_codes::share_image_dimensions.word;
    case ShareFailure::code_invalid: return orchestrator::kelm_codes::share_code_invalid.word;
    case ShareFailure::encode: return orchestrator::kelm_codes::share_image_encode.word;
    case ShareFailure::no_code: return orchestrator::kelm_codes::share_image_no_code.word;
  }
  return orchestrator::kelm_codes::share_image_invalid.word;
}

std::optional<std::string> normalize_share_code(std::string_view text) {
  if (text.size() != 12) return std::nullopt;
  std::string code;
  code.reserve(12);
  for (char c : text) {
    c = core::ascii_upper(c);
    if (kShareCodeAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    code.push_back(c);
  }
  return code;
}

std::optional<std::string> is_normal_share_code(std::string_view text) {
  std::optional<std::string> code = normalize_share_code(text);
  if (!code || *code != text) return std::nullopt;
  return code;
}

Result<ShareCodeSymbol, ShareFailure> encode_share_code_symbol(std::string_view code) {
  const std::optional<std::string> normal = normalize_share_code(code);
  if (!normal) return unexpected(ShareFailure::code_invalid);
  auto symbol = formats::encode_data_matrix(std::string(kSharePayloadPrefix) + *normal, kShareSymbolRows,
                                            kShareSymbolColumns);
  if (!symbol) return unexpected(ShareFailure::code_invalid);
  return std::move(*symbol);
}

std::optional<std::string> share_code_of_payload(std::string_view payload) {
  if (payload.size() < kSharePayloadPrefix.size() || !payload.starts_with(kSharePayloadPrefix)) return std::nullopt;
  if (!core::is_valid_utf8(payload)) return std::nullopt;
  return normalize_share_code(payload.substr(kSharePayloadPrefix.size()));
}

}  // namespace telvo::kelm
