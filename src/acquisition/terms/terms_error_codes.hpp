// The "telvo.terms." error family: one constant per code that the terms evaluation and refresh
// report, so that each code text is written once.
//
// Constants only; any thread.
#pragma once

#include <string_view>

namespace telvo::acquisition {

inline constexpr std::string_view kTermsInvalidParams = "telvo.terms.invalid_params";
inline constexpr std::string_view kTermsProductNotFound = "telvo.terms.product_not_found";
inline constexpr std::string_view kTermsStoreFailed = "telvo.terms.store_failed";
inline constexpr std::string_view kTermsUnavailable = "telvo.terms.unavailable";

}  // namespace telvo::acquisition
