// The "catalog." family: the read routes (list, detail, status, product downloadables), the page
// ingest routes (search results, orders page, library and product pages, in front of the BOOTH
// page services of acquisition/booth_pages), the library sync routes in front of the sync service,
// and catalog enrichment. Each sync method is bound to its own handler, which hands the sync
// service the method's value. Every method answers at once; no worker thread runs here.
//
// Runs on the page lane's thread; each store call takes its store's lock for its own transaction.
#pragma once

#include "acquisition/booth_pages/catalog_sync.hpp"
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

RouteModulePtr make_catalog_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
