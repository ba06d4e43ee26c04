// Arranging warehouse rows (items, artifacts, copies) with plain SQL on the test's raw connection,
// for the tests of the library commands, terms and archive members; and a one-line outcome text
// of a store result for tables of cases.
#pragma once

#include <string>

#include "bdl_store/bdl_error.hpp"
#include "bdl_test_support.hpp"

namespace telvo::bdl_store::test {

inline void add_item(core::Connection& db, const std::string& id,
                     const std::string& kind = "imported_material",
                     const std::string& display_name = "Item") {
  exec_sql(db, "INSERT INTO warehouse_items VALUES ('" + id + "','" + display_name + "','" + id +
                   "','" + kind + "',NULL,'t0')");
}

inline void add_artifact(core::Connection& db, const std::string& sha256,
                         const std::string& state = "untrusted", std::int64_t size = 1) {
  exec_sql(db, "INSERT INTO local_artifacts(artifact_sha256,size_bytes,inspection_state,"
               "first_seen_at) VALUES ('" +
                   sha256 + "'," + std::to_string(size) + ",'" + state + "','t0')");
}

inline void add_copy(core::Connection& db, const std::string& copy_id, const std::string& sha256,
                     const std::string& item, const std::string& relative_path,
                     const std::string& role = "original") {
  exec_sql(db, "INSERT INTO artifact_copies VALUES ('" + copy_id + "','" + sha256 + "','" + item +
                   "','" + relative_path + "','/store/" + relative_path + "','" + role +
                   "','t0')");
}

// "ok", or the error's display text, e.g. "invalid download event: record_conflict".
template <typename T>
std::string outcome(const BdlResult<T>& result) {
  return result.has_value() ? "ok" : result.error().to_string();
}

}  // namespace telvo::bdl_store::test
