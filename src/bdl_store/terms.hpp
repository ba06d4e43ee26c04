// Terms-of-use storage: per product the snapshot of its last link capture and the sources its
// description links to; per source the state of its last fetch; per source content and parser
// version the VN3 document with its items, so that content once parsed is never parsed again;
// and the term_observations history of what was seen.
//
// Callers: BOOTH page extraction records a product's links on every page read; the terms of use
// subsystem captures links for products without a snapshot, stores fetch results and reads
// terms states, documents and descriptions. Operations of BdlStore; any thread. Input refusals
// are BdlError::InvalidObservation with the reasons "terms links", "terms result", "missing
// terms document" and "unknown terms source".
//
// Documents and items are stored with INSERT OR IGNORE: a row that breaks a check of the schema
// is dropped without error while its source still records the fetch. Documents built by
// new_unparsed_terms_document always pass those checks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/terms_records.hpp"

namespace telvo::bdl_store {

class BdlStore;

inline constexpr std::size_t kMaxTermsLinksPerCapture = 256;
inline constexpr std::size_t kMaxTermsSourceIdBytes = 256;
inline constexpr std::size_t kMaxTermsSourceUrlBytes = 4096;
inline constexpr std::size_t kMaxTermItems = 24;

// Replaces the product's links with the first 256 of `links` (the snapshot records
// "source_limit" when there were more) and creates the sources that are new, as "pending" with
// a Google file id and "link_only" without. Every link is checked first, those past the 256th
// included. With `only_if_absent`, a product that already has a snapshot is left unchanged.
BdlResult<void> record_terms_links(BdlStore& store, std::string_view product_id,
                                   const std::vector<TermsLink>& links,
                                   std::string_view observed_at, bool only_if_absent);
BdlResult<void> record_product_terms_links(BdlStore& store, std::string_view product_id,
                                           const std::vector<TermsLink>& links,
                                           std::string_view observed_at);
BdlResult<void> record_product_terms_links_if_absent(BdlStore& store,
                                                     std::string_view product_id,
                                                     const std::vector<TermsLink>& links,
                                                     std::string_view observed_at);

// Stores one fetch of a source: its document (when given) and the source's new status, time,
// problem, digest and parser version, and a term observation for each linked product.
// `status` is one of "parsed", "failed", "not_public", "unsupported", "unrecognized".
BdlResult<void> store_terms_fetch_result(BdlStore& store, std::string_view source_id,
                                         std::string_view status, std::string_view fetched_at,
                                         const std::optional<std::string>& problem,
                                         const std::optional<TermsDocument>& document);

// The product's snapshot, its sources in source id order with their stored documents, and the
// derived state: "unsupported" (capture cut at the limit), "not_observed" (no snapshot), "no_vn3"
// (no sources), "link_only" (no fetchable source), "parsed" (all fetchable sources parsed),
// "partial" (some parsed, or mixed statuses), or the one status all fetchable sources share.
BdlResult<ProductTerms> read_product_terms(BdlStore& store, std::string_view product_id);

// The terms of each product of `product_ids`, in that order, all read from one snapshot.
BdlResult<std::vector<ProductTerms>> read_products_terms(BdlStore& store,
                                                         const std::vector<std::string>& product_ids);

// The document stored for (source, digest, parser version), or nothing.
BdlResult<std::optional<TermsDocument>> read_terms_document(BdlStore& store,
                                                            std::string_view source_id,
                                                            std::string_view sha256,
                                                            std::string_view parser_version);

// A product id with its description (absent when the column is NULL).
using ProductDescription = std::pair<std::string, std::optional<std::string>>;

// Nothing when no product has the id.
BdlResult<std::optional<ProductDescription>> read_product_description(
    BdlStore& store, std::string_view product_id);

// The complete products that the user holds (a library type, or a mapped artifact) and whose
// product card is not removed, by product id.
BdlResult<std::vector<ProductDescription>> list_products_needing_terms(BdlStore& store);

// A document without items or hashtags and with the single warning `warning_code`; every
// other field absent. Touches no store.
TermsDocument new_unparsed_terms_document(std::string_view status, std::string_view sha256,
                                          std::string_view parser_version,
                                          std::string_view warning_code);

}  // namespace telvo::bdl_store
