#include "provider_host/routing/family_stores.hpp"

namespace telvo::provider_host {

namespace {

static_assert(static_cast<std::size_t>(Store::machine) + 1 == kStoreCount, "one name per store");

constexpr bool reads_cover_writes() {
  for (const FamilyStores& row : kFamilyStores) {
    if (!row.reads.covers(row.writes)) return false;
  }
  return true;
}
static_assert(reads_cover_writes(), "a family reads what it writes");

constexpr FamilyStores kUnknownFamily{"", Stores::all(), Stores::all()};
constexpr FamilyStores kNoFamily{"", {}, {}};

const FamilyStores& row_of(std::optional<std::string_view> family) {
  if (!family) return kNoFamily;
  const FamilyStores* row = family_stores(*family);
  return row != nullptr ? *row : kUnknownFamily;
}

}  // namespace

const FamilyStores* family_stores(std::string_view family) {
  for (const FamilyStores& row : kFamilyStores) {
    if (row.family == family) return &row;
  }
  return nullptr;
}

bool may_answer_before(std::optional<std::string_view> earlier, std::optional<std::string_view> later) {
  const FamilyStores& first = row_of(earlier);
  const FamilyStores& second = row_of(later);
  return !first.writes.shares_with(second.reads) && !second.writes.shares_with(first.reads);
}

}  // namespace telvo::provider_host
