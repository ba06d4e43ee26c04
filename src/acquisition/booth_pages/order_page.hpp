// Orders pages of the BOOTH account: when each bought product was ordered. The parser reads one
// page's order links (dates shown at UTC+9) and their item images; the request handler behind
// `catalog.ingestOrdersPage` checks the request, parses the page and keeps the order time of
// every listed product that is in the user's library. The patterns are compiled once and shared
// read-only; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/booth_pages/booth_settings.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

struct OrderedItem {
  std::string product_key;  // "booth:" and the digits as written
  std::string ordered_at;   // Timestamp, UTC
  friend bool operator==(const OrderedItem&, const OrderedItem&) = default;
};

struct OrdersPage {
  std::vector<OrderedItem> ordered_items;
  std::optional<std::string> next_page_link;  // as written
  friend bool operator==(const OrdersPage&, const OrdersPage&) = default;
};

// Absent: not an orders page (no order link and no ".l-orders-index").
std::optional<OrdersPage> parse_orders_page(std::string_view html,
                                            const BoothSettings& settings = default_booth_settings());

// The result object {schemaVersion, sourceUrl, parsedCount, recordedCount, nextPageUrl}, or the
// error word "invalid_params", "not_an_orders_page", "store_failed" or "store_busy" (the library
// database was held by another connection).
Result<json::Value, std::string_view> handle_orders_page_request(
    bdl_store::BdlStore& store, const json::Value& params,
    const BoothSettings& settings = default_booth_settings());

}  // namespace telvo::acquisition
