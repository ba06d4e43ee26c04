// The serving rules: which rule a method follows, and the "What it serves" table of
// docs/configuration.md, whose every row must state the rules of the methods it names in the
// configuration a user sets, and which must name every method the families register; a prefix
// stands only for a family served whole by one rule, others are named method by method.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "provider_host/routing/route_families.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "provider_host/routing/serving_rules.hpp"

namespace telvo::provider_host {
namespace {

TEST(ServingRules, AMethodFollowsItsOwnNameElseItsLongestPrefix) {
  const std::pair<std::string_view, std::optional<Serving>> cases[] = {
      {"catalog.list", Serving::catalog},
      {"recipe.exportProjectDraft", Serving::recipe_export},
      {"recipe.exportProjectDraftAgain", Serving::recipe},
      {"recipe.resolve", Serving::recipe_resolve},
      {"recipeDraft.legacyCensus", Serving::recipe_draft_legacy},
      {"recipeDraft.list", Serving::recipe_draft},
      {"download.ingest", Serving::download},
      {"downloads.listCompleted", Serving::downloads},
      {"kelm.production.list", Serving::kelm_production},
      {"production.getPlan", Serving::production},
      {"environment.observeGameWindow", Serving::always},
      {"environment.checkNetwork", Serving::environment},
      {"job.execute", Serving::job_run},
      // Names that every configuration answers "unavailable" or "unknown method".
      {"job.other", std::nullopt},
      {"record.other", std::nullopt},
      {"environment.other", std::nullopt},
      {"no.suchMethod", std::nullopt},
  };
  for (const auto& [method, serving] : cases) EXPECT_EQ(serving_of(method), serving) << method;
}

// The phrases a row's condition is written in, each a part of the configuration a user sets.
constexpr std::pair<std::string_view, Need> kPhrases[] = {
    {"a warehouse", Need::warehouse},
    {"an editor", Need::editor},
    {"a project root", Need::project_root},
    {"the Creator Companion folder", Need::package_backend},
};

// The needs' phrases, for messages.
std::string describe(Needs needs) {
  std::string out;
  for (const auto& [text, need] : kPhrases) {
    if (needs.has(need)) out += (out.empty() ? "with " : ", ") + std::string(text);
  }
  return out.empty() ? "always" : out;
}

// "always", or "with " and phrases joined by ", " and a last " and "; none for any other text.
std::optional<Needs> needs_of_condition(std::string_view condition) {
  if (condition == "always") return Needs{};
  if (!condition.starts_with("with ")) return std::nullopt;
  std::string rest(condition.substr(5));
  if (const auto last = rest.rfind(" and "); last != std::string::npos) rest.replace(last, 5, ", ");
  Needs needs;
  std::size_t at = 0;
  while (at <= rest.size()) {
    const std::size_t end = std::min(rest.find(", ", at), rest.size());
    const std::string_view phrase = std::string_view(rest).substr(at, end - at);
    bool known = false;
    for (const auto& [text, need] : kPhrases) {
      if (phrase == text) {
        needs = needs.with({need});
        known = true;
      }
    }
    if (!known) return std::nullopt;
    at = end + 2;
  }
  return needs;
}

// A backticked token that names a method ("catalog.status") or a prefix ("catalog.").
bool names_a_method(std::string_view token) {
  if (token.empty() || token.front() < 'a' || token.front() > 'z' || token.find('.') == std::string_view::npos) {
    return false;
  }
  for (char c : token) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && c != '.' && c != '-') return false;
  }
  return true;
}

struct ServingDocsRow {
  std::vector<std::string> methods;
  std::string condition;
};

std::string trimmed_cell(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The rows of the table under "## What it serves", header and rule lines left out.
std::vector<ServingDocsRow> serving_rows(std::istream& page) {
  std::vector<ServingDocsRow> rows;
  std::string line;
  bool in_section = false;
  int table_line = 0;
  while (std::getline(page, line)) {
    if (line.starts_with("## ")) {
      in_section = line == "## What it serves";
      continue;
    }
    if (!in_section || !line.starts_with("|")) continue;
    if (++table_line <= 2) continue;
    std::vector<std::string> cells;
    std::size_t at = 1;
    while (at < line.size()) {
      const std::size_t end = line.find('|', at);
      if (end == std::string::npos) break;
      cells.push_back(trimmed_cell(std::string_view(line).substr(at, end - at)));
      at = end + 1;
    }
    EXPECT_EQ(cells.size(), 2u) << line;
    if (cells.size() != 2) continue;
    ServingDocsRow row;
    row.condition = cells[1];
    std::size_t tick = cells[0].find('`');
    while (tick != std::string::npos) {
      const std::size_t close = cells[0].find('`', tick + 1);
      if (close == std::string::npos) break;
      const std::string token = cells[0].substr(tick + 1, close - tick - 1);
      if (names_a_method(token)) row.methods.push_back(token);
      tick = cells[0].find('`', close + 1);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The served names a token stands for: a method name for itself (under its own rule); a prefix
// for the served prefix it equals. A prefix of a family some of whose names are never served
// (say "record.", whose rule is listed per method) stands for none.
std::vector<ServedName> named_by(const std::string& token) {
  if (!token.ends_with('.')) {
    const std::optional<Serving> serving = serving_of(token);
    if (!serving) return {};
    return {ServedName{token, *serving}};
  }
  for (const ServedName& served : kServedNames) {
    if (served.name == token) return {served};
  }
  return {};
}

// The page that holds the table.
std::ifstream configuration_page() { return std::ifstream(std::string(TELVO_SOURCE_DIR) + "/docs/configuration.md"); }

TEST(ServingRules, TheDocsTableStatesEveryRuleInTheConfigurationAUserSets) {
  std::ifstream page = configuration_page();
  ASSERT_TRUE(page.is_open()) << TELVO_SOURCE_DIR << "/docs/configuration.md";
  const std::vector<ServingDocsRow> rows = serving_rows(page);
  ASSERT_FALSE(rows.empty()) << "no table under \"## What it serves\"";
  std::set<std::string_view> named;
  for (const ServingDocsRow& row : rows) {
    const std::optional<Needs> stated = needs_of_condition(row.condition);
    EXPECT_TRUE(stated.has_value()) << "a condition in no configuration a user sets: \"" << row.condition << "\"";
    EXPECT_FALSE(row.methods.empty()) << "a row that names no method: \"" << row.condition << "\"";
    for (const std::string& token : row.methods) {
      const std::vector<ServedName> served = named_by(token);
      EXPECT_FALSE(served.empty()) << "`" << token << "` is served by no family";
      for (const ServedName& name : served) {
        named.insert(name.name);
        const Needs set_by_user = needs_of(name.serving).without(kStartedProcessNeeds);
        if (stated) {
          EXPECT_EQ(describe(set_by_user), describe(*stated)) << "`" << token << "` (" << name.name << ")";
        }
      }
    }
  }
  for (const ServedName& served : kServedNames) {
    EXPECT_TRUE(named.count(served.name)) << "the table does not name `" << served.name << "`";
  }
}

// Every method a family registers is named by the table, by itself or by a prefix served whole;
// and every method the table names is one a family registers or a served name (a family's
// fallback answers it).
TEST(ServingRules, TheDocsTableNamesEveryRegisteredMethodAndNoOther) {
  std::ifstream page = configuration_page();
  ASSERT_TRUE(page.is_open());
  std::set<std::string> methods;
  std::set<std::string> prefixes;
  for (const ServingDocsRow& row : serving_rows(page)) {
    for (const std::string& token : row.methods) (token.ends_with('.') ? prefixes : methods).insert(token);
  }
  auto table = RouteTable::build(route_families(), RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  const std::vector<std::string> registered = table->method_names();
  for (const std::string& method : registered) {
    const bool by_prefix = std::any_of(prefixes.begin(), prefixes.end(),
                                       [&](const std::string& prefix) { return method.starts_with(prefix); });
    EXPECT_TRUE(methods.count(method) || by_prefix) << "the table does not name `" << method << "`";
  }
  for (const std::string& method : methods) {
    const bool served = std::any_of(std::begin(kServedNames), std::end(kServedNames),
                                    [&](const ServedName& name) { return name.name == method; });
    EXPECT_TRUE(served || std::find(registered.begin(), registered.end(), method) != registered.end())
        << "the table names `" << method << "`, which no family registers";
  }
}

}  // namespace
}  // namespace telvo::provider_host
