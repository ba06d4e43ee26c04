// BOOTH search pages: the one search address that belongs to a query, and the handler behind
// `catalog.searchProducts`, which checks a `Search` request and reads at most 24 product cards
// from its page. Nothing is stored. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "acquisition/booth_pages/booth_settings.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {

inline constexpr std::size_t kMaxSearchHtmlBytes = 5'000'000;
inline constexpr std::size_t kMaxSearchItems = 24;

// "https://" + main host + "/ja/search/" + the query's UTF-8 bytes percent-encoded (RFC 2396
// unreserved characters kept, upper-case hex digits).
std::string booth_search_url(std::string_view query,
                             const BoothSettings& settings = default_booth_settings());

// The result object {schemaVersion, query, items, truncated}, or the error word
// "invalid_params" or "search_unavailable".
Result<json::Value, std::string_view> handle_booth_search(
    const json::Value& params, const BoothSettings& settings = default_booth_settings());

}  // namespace telvo::acquisition
