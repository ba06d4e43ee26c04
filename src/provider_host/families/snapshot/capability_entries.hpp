// Entries of the environment routes' capability table: one method name with whether the host
// holds the service that answers it. The four terms methods are listed together.
//
// Pure functions; any thread.
#pragma once

#include <string_view>

#include "core/json_value.hpp"

namespace telvo::provider_host {

// {"operationId": method, "availability": "available" | "unavailable"}.
json::Value build_capability_entry(std::string_view method, bool available);

// "terms.getProduct", "terms.checkUse", "terms.refreshProduct", "terms.refreshLibrary", in this
// order, all with the same availability.
json::Array build_terms_capability_entries(bool terms_available);

}  // namespace telvo::provider_host
