// The "catalog." family: the read routes (list, detail, status, product downloadables), the page
// ingest routes (search results, orders page, library and product pages, with the legacy catalog
// sync run that library pages advance), the library sync routes in front of the sync service, and
// catalog enrichment. Each sync method is bound to its own handler, which hands the sync service
// the method's value. Every method answers at once; no worker thread runs here.
//
// Runs on the frame loop's thread; each store call takes its store's lock for its own transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "acquisition/booth_pages/booth_extraction.hpp"
#include "acquisition/booth_pages/booth_settings.hpp"
#include "acquisition/booth_pages/catalog_sync.hpp"
#include "bdl_store/product_observations.hpp"
#include "core/json_value.hpp"
#include "provider_host/routing/method_names.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

// "catalog.ingestLibraryPage" is the sync's page only for a page of the sync schema.
inline constexpr NamedMethod<acquisition::LibrarySyncMethod> kLibrarySyncMethods[] = {
    {"catalog.ingestLibraryPage", acquisition::LibrarySyncMethod::ingest_page},
    {"catalog.beginLibrarySync", acquisition::LibrarySyncMethod::begin},
    {"catalog.librarySyncStatus", acquisition::LibrarySyncMethod::status},
    {"catalog.finishLibrarySync", acquisition::LibrarySyncMethod::finish},
};

// "https://{main host}/{language}/items/{native id}".
std::string marketplace_item_url(const acquisition::BoothSettings& settings, std::string_view language,
                                 std::string_view native_id);

// The observation of a single product page: the English item address, the content hash of
// `html`, observed at `now`, processor "catalog-sync/0.2-product", no run id.
bdl_store::ProductObservation build_product_observation_from_item_page(
    const acquisition::BoothProductFacts& facts, std::string_view html,
    const std::optional<std::string>& library_type, std::string_view now,
    const acquisition::BoothSettings& settings);

// {page, pageParsedCount, pageUpsertedCount, pageRejectedCount, nextPageUrl}.
json::Value library_page_progress_payload(std::uint64_t page, std::uint64_t parsed, std::uint64_t upserted,
                                          std::uint64_t rejected, const std::optional<std::string>& next_page_url);

RouteModulePtr make_catalog_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
