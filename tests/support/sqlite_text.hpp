// Query results as texts for tests that arrange and inspect rows with plain SQL: a column of the
// current row shown as SQLite itself would convert it, read through the typed readers (floating
// point, which no store reads, straight from SQLite).
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "core/sqlite.hpp"

namespace telvo::testing {

// NULL as "NULL", integers in decimal, floating point with 15 significant digits, text and blobs
// as their bytes.
inline std::string column_as_text(const core::Statement& statement, int column) {
  switch (statement.column_type(column)) {
    case core::ColumnType::Null:
      return "NULL";
    case core::ColumnType::Integer:
      return std::to_string(*statement.read_int64(column));
    case core::ColumnType::Float: {
      char text[32];
      std::snprintf(text, sizeof text, "%.15g", sqlite3_column_double(statement.raw(), column));
      return text;
    }
    case core::ColumnType::Text:
      return *statement.read_text(column);
    case core::ColumnType::Blob: {
      const auto bytes = *statement.read_blob(column);
      return std::string(bytes.begin(), bytes.end());
    }
  }
  return {};
}

}  // namespace telvo::testing
