#include "bdl_store/multi_row_writes.hpp"

#include <algorithm>

#include "core/ascii.hpp"

namespace telvo::bdl_store {

namespace {

// `row` with each row parameter "?N" (N > shared) renumbered for the row at `index`.
void append_row(std::string& out, const MultiRowInsert& insert, std::size_t index) {
  const std::string_view row = insert.row;
  for (std::size_t i = 0; i < row.size();) {
    if (row[i] != '?') {
      out.push_back(row[i++]);
      continue;
    }
    std::size_t end = i + 1;
    int n = 0;
    while (end < row.size() && core::is_digit(row[end])) n = n * 10 + (row[end++] - '0');
    if (n > insert.shared) n += static_cast<int>(index) * insert.row_values;
    out += '?';
    out += std::to_string(n);
    i = end;
  }
}

}  // namespace

std::string multi_row_sql(const MultiRowInsert& insert, std::size_t rows) {
  std::string sql(insert.head);
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ", ";
    append_row(sql, insert, r);
  }
  sql += insert.tail;
  return sql;
}

MultiRowStatements::MultiRowStatements(const MultiRowInsert& insert) : insert_(insert) {
  for (std::size_t k = 0; k < kSizes; ++k) sql_[k] = multi_row_sql(insert, std::size_t{1} << k);
}

BdlResult<void> run_multi_row_insert(core::Connection& db, const MultiRowStatements& statements,
                                     std::span<const core::SqlValue> values) {
  const MultiRowInsert& insert = statements.insert();
  const auto shared = static_cast<std::size_t>(insert.shared);
  const auto width = static_cast<std::size_t>(insert.row_values);
  const std::size_t rows = (values.size() - shared) / width;
  std::vector<core::SqlValue> chunk_values(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(shared));
  for (std::size_t first = 0; first < rows;) {
    const std::size_t left = rows - first;
    std::size_t k = MultiRowStatements::kSizes - 1;
    while ((std::size_t{1} << k) > left) --k;
    const std::size_t count = std::size_t{1} << k;
    chunk_values.resize(shared);
    const auto from = values.begin() + static_cast<std::ptrdiff_t>(shared + first * width);
    chunk_values.insert(chunk_values.end(), from, from + static_cast<std::ptrdiff_t>(count * width));
    TELVO_TRY(core::Statement statement, db.prepare_cached(statements.sql_for_power(k)));
    // In place: the values outlive the statement, whose bindings its return to the cache clears.
    TELVO_TRY_VOID(statement.bind_values_in_place(chunk_values));
    TELVO_TRY_VOID(statement.execute());
    first += count;
  }
  return {};
}

}  // namespace telvo::bdl_store
