// Dependency observations: what a product's description says the product needs (a shader, a tool
// package, an avatar base, something else), where it was found and how, and, when it was
// resolved to another catalogued product, the description links that led there. Observations
// are only appended; they are listed per product or all at once, in insertion order.
//
// Operations of BdlStore; any thread (the store serialises them). The evidence codec is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "core/json_error.hpp"
#include "core/json_record.hpp"

namespace telvo::core {
class Connection;
}

namespace telvo::bdl_store {

class BdlStore;

// One description link behind a resolution. Stored as an object with the keys linkText,
// linkUrl, span and note (null when absent); read from that object (unknown and repeated keys
// refused) or from the array of the four values.
struct DependencyResolutionEvidence {
  std::string link_text;
  std::string link_url;
  std::string span;
  std::optional<std::string> note;
  friend bool operator==(const DependencyResolutionEvidence&,
                         const DependencyResolutionEvidence&) = default;
};
TELVO_JSON_DECLARE_RECORD(DependencyResolutionEvidence);

struct NewDependencyObservation {
  std::string product_id;
  std::string dep_kind;  // the table accepts shader, tool_package, avatar_base, other
  std::string dep_name;
  std::string raw_quote;
  std::string source_span;  // body, subproduct_name, image, title, description_link
  std::optional<std::string> version_hint;
  std::optional<std::string> resolved_ref_product_id;
  std::vector<DependencyResolutionEvidence> resolution_evidence;
  std::string extraction_method;  // explicit_heading, bullet, one_line, prose, title, link
  std::string extracted_by;
  std::string observed_at;
  std::string processor_version;
  std::optional<std::string> content_hash;
  std::optional<std::string> run_id;
};

struct DependencyObservation {
  std::int64_t observation_id = 0;
  std::string product_id;
  std::string dep_kind;
  std::string dep_name;
  std::string raw_quote;
  std::string source_span;
  std::optional<std::string> version_hint;
  std::optional<std::string> resolved_ref_product_id;
  // Absent when the column is NULL (an empty list is stored as NULL).
  std::optional<std::vector<DependencyResolutionEvidence>> resolution_evidence;
  bool confirmed_by_human = false;
  std::string extraction_method;
  std::string extracted_by;
  std::string observed_at;
  std::string processor_version;
  std::optional<std::string> content_hash;
  std::optional<std::string> run_id;
  friend bool operator==(const DependencyObservation&, const DependencyObservation&) = default;
};

// The evidence column: "[" and the compact objects separated by "," and "]"; absent for an
// empty list.
std::optional<std::string> encode_resolution_evidence(
    const std::vector<DependencyResolutionEvidence>& evidence);
void write_resolution_evidence_array(std::string& out,
                                     const std::vector<DependencyResolutionEvidence>& evidence);
Result<std::vector<DependencyResolutionEvidence>, json::ReadError> parse_resolution_evidence_list(
    std::string_view text);

// Inserts and reads back in one IMMEDIATE transaction. The table refuses (Database) unknown
// kinds, spans and methods, unknown products, and a resolved product without evidence.
BdlResult<DependencyObservation> insert_dependency_observation(
    BdlStore& store, const NewDependencyObservation& observation);

// In insertion order; a stored evidence text that does not read fails the whole listing with
// CorruptValue "resolution_evidence".
BdlResult<std::vector<DependencyObservation>> list_product_dependency_observations(
    BdlStore& store, std::string_view product_id);
BdlResult<std::vector<DependencyObservation>> list_dependency_observations(BdlStore& store);

// One observation on an already locked connection; none when there is no such row.
BdlResult<std::optional<DependencyObservation>> read_dependency_observation(
    core::Connection& db, std::int64_t observation_id);

}  // namespace telvo::bdl_store
