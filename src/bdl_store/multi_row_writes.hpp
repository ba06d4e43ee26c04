// One INSERT of many rows in place of one statement per row, for the writes of a library page. A
// statement's run has a set-up of its own (the lookup table of a CHECK's IN list among it, built
// once per run), which one statement of many rows pays once. The rows are written in order, as
// the one-row statements would write them one after the other, conflicts with earlier rows of
// the same statement included.
//
// Only files of src/bdl_store include this.
#pragma once

#include <array>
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

// The statement texts of one insert for 64, 32, ..., 1 rows: any number of rows is written in
// statements of these sizes (64 at a time, then the remainder by its binary digits), so that
// every statement is one of a fixed few, kept by the connection's statement cache.
class MultiRowStatements {
 public:
  static constexpr std::size_t kSizes = 7;
  static constexpr std::size_t kMostRows = std::size_t{1} << (kSizes - 1);

  explicit MultiRowStatements(const MultiRowInsert& insert);

  const MultiRowInsert& insert() const { return insert_; }
  // The text for 2^k rows, k < kSizes.
  const std::string& sql_for_power(std::size_t k) const { return sql_[k]; }

 private:
  MultiRowInsert insert_;
  std::array<std::string, kSizes> sql_;
};

// Writes the rows `values` holds (the shared values, then each row's, row after row) in order,
// in statements of `statements`' sizes.
BdlResult<void> run_multi_row_insert(core::Connection& db, const MultiRowStatements& statements,
                                     std::span<const core::SqlValue> values);

}  // namespace telvo::bdl_store
