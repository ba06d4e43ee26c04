// Whether a stored removal plan concerns a download about to start: the library download
// handler refuses a download that an unfinished removal concerns ("file_busy").
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

// True when a planned file carries `product_id`, is (or shares its file with) one of
// `copy_ids`, or has the same path key as the stored file of one of `copy_ids`. A plan that does
// not decode, or an unreadable library: "store_failed".
Result<bool, std::string> check_download_removal_overlap(std::string_view plan_text,
                                                         std::span<const std::string> copy_ids,
                                                         std::string_view product_id,
                                                         bdl_store::BdlStore& library);

}  // namespace telvo::acquisition
