// An observation of a link in a product's description, as the catalog's description-link reading
// records one: what the reverse lookup (apply_description_links_to_products) reads.
#pragma once

#include <string>

#include "acquisition/booth_pages/description_dependencies.hpp"
#include "bdl_store/dependency_observations.hpp"

namespace telvo::acquisition::test {

inline bdl_store::NewDependencyObservation description_link_observation(const std::string& product,
                                                                        const std::string& href,
                                                                        const std::string& content_hash,
                                                                        const std::string& observed_at) {
  bdl_store::NewDependencyObservation o;
  o.product_id = product;
  o.dep_kind = "other";
  o.dep_name = "x";
  o.raw_quote = href;
  o.source_span = "description_link";
  o.extraction_method = "link";
  o.extracted_by = std::string(kDescriptionLinksExtractor);
  o.observed_at = observed_at;
  o.processor_version = std::string(kDescriptionLinksExtractor);
  o.content_hash = content_hash;
  return o;
}

}  // namespace telvo::acquisition::test
