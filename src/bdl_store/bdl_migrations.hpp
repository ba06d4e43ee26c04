// The library database's migration texts, numbered 0 to 11, embedded from schemas/bdl at build
// time. Each text is a batch of SQL statements; the store's open runs the pending ones in order
// inside one transaction. Immutable data, safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace telvo::bdl_store {

inline constexpr std::size_t kBdlMigrationCount = 12;

const std::array<std::string_view, kBdlMigrationCount>& bdl_migration_texts();

}  // namespace telvo::bdl_store
