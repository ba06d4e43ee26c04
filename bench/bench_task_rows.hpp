// A long task history written straight into a provider's task database (which a first start of
// the provider created), for the benchmarks that measure what such a history costs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/sqlite.hpp"

namespace telvo::bench {

// `n` finished tasks of the production, demonstration and download families: half succeeded with
// a small result, half cancelled.
inline void fill_finished_tasks(const std::filesystem::path& db_path, std::size_t n) {
  auto db = telvo::core::Connection::open(db_path.string());
  if (!db) throw std::runtime_error("cannot open " + db_path.string());
  const std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) +
      ") INSERT INTO tasks (task_id, correlation_id, state, revision, cancel_requested, result_json, "
      "created_at, updated_at) SELECT CASE i % 3 WHEN 0 THEN printf('prod-bench-%06d', i) WHEN 1 THEN "
      "printf('demo-%012x', i) ELSE printf('dl-bench-%06d', i) END, printf('corr-%06d', i), CASE i % 2 "
      "WHEN 0 THEN 'succeeded' ELSE 'cancelled' END, 4, 0, CASE i % 2 WHEN 0 THEN '{\"done\":true}' END, "
      "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n";
  if (!db->exec(sql)) throw std::runtime_error("cannot store the finished tasks");
}

}  // namespace telvo::bench
