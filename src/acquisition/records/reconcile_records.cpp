#include "acquisition/records/reconcile_records.hpp"

#include <utility>

#include "core/json_codec.hpp"

namespace telvo::acquisition {

TELVO_JSON_RECORD(Stamp, "Stamp", skip_unknown,
                  field<&R::location>("location"),
                  field<&R::expected>("expected"),
                  field<&R::length>("length"),
                  field<&R::modified>("modified"),
                  field<&R::created>("created"))

TELVO_JSON_RECORD(Proof, "Proof", skip_unknown,
                  field<&R::copy_id>("copyId"),
                  field<&R::stamp>("stamp"),
                  field<&R::outcome>("outcome"))

Result<json::Value, json::WriteError> serialize_proof(const Proof& proof) {
  return json::to_value(proof);
}

Result<Proof, json::ReadError> deserialize_proof(json::Value value) {
  return json::from_value<Proof>(std::move(value));
}

}  // namespace telvo::acquisition
