// The failures of the share image operations: each is one of the Kelm production code words
// (kelm_error_codes.hpp) that the share image routes turn into a Kelm route error.
//
// Plain values; any thread.
#pragma once

#include <string_view>

namespace telvo::kelm {

enum class ShareFailure {
  invalid,      // "share_image_invalid": unsupported or broken picture, unreadable frame
  too_large,    // "share_image_too_large"
  dimensions,   // "share_image_dimensions": picture or panel measures out of range
  code_invalid, // "share_code_invalid"
  encode,       // "share_image_encode": logo, PNG or GIF encoding failed
  no_code,      // "share_image_no_code": nothing found by the reader
};

std::string_view share_failure_code(ShareFailure failure);

}  // namespace telvo::kelm
