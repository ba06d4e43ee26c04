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

BdlResult<void> run_multi_row_insert(core::Connection& db, const MultiRowInsert& insert, const std::string& full_sql,
                                     std::span<const core::SqlValue> values) {
  const auto shared = static_cast<std::size_t>(insert.shared);
  const auto width = static_cast<std::size_t>(insert.row_values);
  const std::size_t rows = (values.size() - shared) / width;
  std::vector<core::SqlValue> chunk_values(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(shared));
  for (std::size_t first = 0; first < rows; first += kRowsPerInsert) {
    const std::size_t count = std::min(kRowsPerInsert, rows - first);
    chunk_values.resize(shared);
    const auto from = values.begin() + static_cast<std::ptrdiff_t>(shared + first * width);
    chunk_values.insert(chunk_values.end(), from, from + static_cast<std::ptrdiff_t>(count * width));
    // A full chunk's statement is kept by the connection; a last, shorter one is prepared for once.
    TELVO_TRY(core::Statement statement,
              count == kRowsPerInsert ? db.prepare_cached(full_sql) : db.prepare(multi_row_sql(insert, count)));
    TELVO_TRY_VOID(statement.bind_values(chunk_values));
    TELVO_TRY_VOID(statement.execute());
  }
  return {};
}

}  // namespace telvo::bdl_store
