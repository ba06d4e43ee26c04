#include "provider_host/families/catalog/catalog_enrichment_params.hpp"

#include "core/json_codec.hpp"

namespace telvo::provider_host {

TELVO_JSON_RECORD(CatalogEnrichmentQueue, "Queue", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::limit>("limit"))

TELVO_JSON_RECORD(CatalogEnrichmentBegin, "Begin", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::product_id>("productId"))

TELVO_JSON_RECORD(CatalogEnrichmentObserve, "Observe", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::product_id>("productId"),
                  field<&R::format>("format"),
                  field<&R::source_url>("sourceUrl"),
                  field<&R::body>("body"),
                  field<&R::fetched_at>("fetchedAt"))

}  // namespace telvo::provider_host
