// Parameters of the catalog enrichment methods: "catalog.enrichmentQueue",
// "catalog.beginEnrichment" and "catalog.observeProduct", read by the route binder before the
// handler runs. Their tables check types only (the handlers judge versions, limits, formats and
// bodies afterwards); unknown keys are refused.
//
// Plain values with their JSON tables; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/json_record.hpp"

namespace telvo::provider_host {

// Read under the name "Queue".
struct CatalogEnrichmentQueue {
  std::string schema_version;
  std::uint32_t limit = 0;
  friend bool operator==(const CatalogEnrichmentQueue&, const CatalogEnrichmentQueue&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogEnrichmentQueue);

// Read under the name "Begin".
struct CatalogEnrichmentBegin {
  std::string schema_version;
  std::string product_id;
  friend bool operator==(const CatalogEnrichmentBegin&, const CatalogEnrichmentBegin&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogEnrichmentBegin);

// Read under the name "Observe". `format` is any text; the route takes "html" and "json".
struct CatalogEnrichmentObserve {
  std::string schema_version;
  std::string product_id;
  std::string format;
  std::string source_url;
  std::string body;
  std::string fetched_at;
  friend bool operator==(const CatalogEnrichmentObserve&, const CatalogEnrichmentObserve&) = default;
};
TELVO_JSON_DECLARE_RECORD(CatalogEnrichmentObserve);

}  // namespace telvo::provider_host
