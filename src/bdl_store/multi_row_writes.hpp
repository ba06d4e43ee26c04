// One INSERT of many rows in place of one statement per row, for the writes of a library page. A
// statement's run has a set-up of its own (the lookup table of a CHECK's IN list among it, built
// once per run), which one statement of many rows pays once. The rows are written in order, as
// the one-row statements would write them one after the other, conflicts with earlier rows of
// the same statement included.
//
// Only files of src/bdl_store include this.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "core/sqlite.hpp"

namespace telvo::bdl_store {

// "{head}(row 1), (row 2), ...{tail}": each row's values are `row_values` parameters of its own,
// after `shared` parameters that every row may name. A row's text is `row`, whose "?N" count from
// 1: N <= shared names a shared parameter, a larger N the row's (N - shared)th value.
struct MultiRowInsert {
  std::string_view head;
  std::string_view row;
  std::string_view tail;
  int shared = 0;
  int row_values = 0;
};

// The statement text for `rows` rows.
std::string multi_row_sql(const MultiRowInsert& insert, std::size_t rows);

// Rows per statement: a page's rows in few statements, far below SQLite's parameter limit.
inline constexpr std::size_t kRowsPerInsert = 100;

// Writes the rows `values` holds (the shared values, then each row's, row after row) in
// statements of up to kRowsPerInsert rows. `full_sql` is multi_row_sql(insert, kRowsPerInsert),
// kept by the caller, so that the statement of a full chunk is prepared once per connection.
BdlResult<void> run_multi_row_insert(core::Connection& db, const MultiRowInsert& insert, const std::string& full_sql,
                                     std::span<const core::SqlValue> values);

}  // namespace telvo::bdl_store
