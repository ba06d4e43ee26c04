// The stores the route families share, which decide whether a query may be answered before a long
// line sent earlier, and the table of them in docs/ordering-and-stopping.md, which must state every
// family's row.
#include "provider_host/routing/family_stores.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_families.hpp"

namespace telvo::provider_host {
namespace family_stores_test {

// The host's route families, bound without their parts.
const RouteTable& host_routes() {
  static const RouteTable table = RouteTable::build(route_families(), RouteFacilities{}).value();
  return table;
}

bool may_answer_before_method(std::string_view earlier, std::string_view later) {
  return may_answer_before(host_routes().resolve(earlier).family_name, host_routes().resolve(later).family_name);
}

TEST(FamilyStores, EveryRouteFamilyHasItsRowInTheOrderOfTheFamilyList) {
  std::vector<std::string> listed;
  for (const RouteFamily& family : route_families()) listed.push_back(family.name);
  std::vector<std::string> rows;
  for (const FamilyStores& row : kFamilyStores) rows.emplace_back(row.family);
  EXPECT_EQ(rows, listed);
}

// Which queries may be answered before which requests sent first: none that reads a store the
// earlier one writes, and none whose family writes a store the earlier one reads.
TEST(FamilyStores, AQueryGoesAheadOnlyOfRequestsWhoseWorkItCannotRead) {
  const struct {
    std::string_view earlier;
    std::string_view later;
    bool ahead;
  } cases[] = {
      // A library page stores products and may advance its sync run's task.
      {"catalog.ingestLibraryPage", "library.list", false},
      {"catalog.ingestLibraryPage", "task.get", false},
      {"catalog.ingestLibraryPage", "catalog.list", false},
      {"catalog.ingestLibraryPage", "kelm.production.get", false},
      {"catalog.ingestLibraryPage", "plan.get", true},
      {"catalog.ingestLibraryPage", "environment.observeGameWindow", true},
      // Imports read the job recipes that plan approvals write.
      {"library.importPaths", "plan.list", false},
      {"library.importPaths", "record.list", true},
      // The recipe family starts tasks (resolving).
      {"recipe.save", "task.get", false},
      {"recipe.save", "recipe.get", false},
      {"recipe.save", "recipe.exportProjectDraft", true},
      {"recipe.save", "environment.checkNetwork", true},
      // The library's removal checks read the drafts and Kelm's saved recipes.
      {"recipeDraft.save", "library.list", false},
      {"recipeDraft.save", "kelm.production.list", true},
      {"kelm.production.importRecipe", "library.list", false},
      {"kelm.production.importRecipe", "dependencies.lookup", true},
      // Package changes write the Creator Companion's settings and projects.
      {"packages.applyInstall", "project.listProjects", false},
      {"packages.applyInstall", "environment.getSnapshot", false},
      {"packages.applyInstall", "recipe.exportProjectDraft", false},
      {"tools.actInstaller", "environment.observeGameWindow", false},
      // A family that writes nothing, before its own queries and before a family writing what it reads.
      {"dependencies.lookup", "dependencies.listByProduct", true},
      {"downloads.listCompleted", "download.ingest", false},
      // Methods no family takes.
      {"no.such.method", "task.get", true},
      {"catalog.ingestLibraryPage", "no.such.method", true},
  };
  for (const auto& c : cases) EXPECT_EQ(may_answer_before_method(c.earlier, c.later), c.ahead) << c.earlier << " " << c.later;
}

TEST(FamilyStores, AFamilyTheTableDoesNotNameSharesEveryStore) {
  EXPECT_FALSE(may_answer_before("unlisted", "record"));
  EXPECT_FALSE(may_answer_before("record", "unlisted"));
  EXPECT_TRUE(may_answer_before("unlisted", std::nullopt));
  EXPECT_EQ(family_stores("unlisted"), nullptr);
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The store names of a cell, "a, b, c" (none when empty).
std::set<std::string> names_in(const std::string& cell) {
  std::set<std::string> out;
  std::size_t at = 0;
  while (at < cell.size()) {
    const std::size_t end = std::min(cell.find(", ", at), cell.size());
    out.insert(cell.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

std::set<std::string> names_of(Stores stores) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < kStoreCount; ++i) {
    if (stores.has(static_cast<Store>(i))) out.emplace(kStoreNames[i]);
  }
  return out;
}

struct DocsRow {
  std::vector<std::string> methods;  // the backticked names of its first cell
  std::set<std::string> writes;
  std::set<std::string> reads_besides;
};

// The rows of the table whose header begins "| Requests of |", header and rule lines left out.
std::vector<DocsRow> store_rows(std::istream& page) {
  std::vector<DocsRow> rows;
  std::string line;
  int table_line = 0;
  while (std::getline(page, line)) {
    if (table_line == 0 && !line.starts_with("| Requests of |")) continue;
    if (!line.starts_with("|")) break;
    if (++table_line <= 2) continue;
    std::vector<std::string> cells;
    for (std::size_t at = 1; at < line.size();) {
      const std::size_t end = line.find('|', at);
      if (end == std::string::npos) break;
      cells.push_back(trimmed(std::string_view(line).substr(at, end - at)));
      at = end + 1;
    }
    EXPECT_EQ(cells.size(), 3u) << line;
    if (cells.size() != 3) continue;
    DocsRow row{{}, names_in(cells[1]), names_in(cells[2])};
    for (std::size_t tick = cells[0].find('`'); tick != std::string::npos;) {
      const std::size_t close = cells[0].find('`', tick + 1);
      if (close == std::string::npos) break;
      row.methods.push_back(cells[0].substr(tick + 1, close - tick - 1));
      tick = cells[0].find('`', close + 1);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(FamilyStores, TheDocsTableStatesEveryFamilysRow) {
  std::ifstream page(std::string(TELVO_SOURCE_DIR) + "/docs/ordering-and-stopping.md");
  ASSERT_TRUE(page.is_open()) << TELVO_SOURCE_DIR << "/docs/ordering-and-stopping.md";
  const std::vector<DocsRow> rows = store_rows(page);
  ASSERT_FALSE(rows.empty()) << "no table whose header begins \"| Requests of |\"";
  std::set<std::string_view> named;
  for (const DocsRow& row : rows) {
    EXPECT_FALSE(row.methods.empty()) << "a row that names no method";
    for (const std::string& method : row.methods) {
      const std::optional<std::string_view> family = host_routes().resolve(method).family_name;
      const FamilyStores* stores = family ? family_stores(*family) : nullptr;
      EXPECT_NE(stores, nullptr) << "`" << method << "` is taken by no family of the table";
      if (stores == nullptr) continue;
      named.insert(stores->family);
      std::set<std::string> reads = row.reads_besides;
      reads.insert(row.writes.begin(), row.writes.end());
      EXPECT_EQ(row.writes, names_of(stores->writes)) << "`" << method << "` (" << stores->family << ")";
      EXPECT_EQ(reads, names_of(stores->reads)) << "`" << method << "` (" << stores->family << ")";
    }
  }
  for (const FamilyStores& row : kFamilyStores) {
    EXPECT_TRUE(named.contains(row.family)) << "the table names no method of " << row.family;
  }
}

}  // namespace family_stores_test
}  // namespace telvo::provider_host
