// The library database's names for the Unicode text rules of core/unicode_text.hpp.
#pragma once

#include "core/unicode_text.hpp"

namespace telvo::bdl_store {

using core::is_blank_text;
using core::is_unicode_white_space;
using core::normalize_search_text;
using core::to_full_lower_case;
using core::trim_unicode_white_space;

}  // namespace telvo::bdl_store
