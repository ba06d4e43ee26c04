// Use and VN3 words of library rows over a fake terms evaluation: the product of a row, the
// decision ladder, item matches with conditions and contact, warnings, counts and the filter.
#include "acquisition/library_views/library_terms_views.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition::test {
namespace {

class FakeTerms final : public TermsEvaluator {
 public:
  Result<std::vector<RowUseDecision>, std::string> evaluate_terms_use(
      std::string_view, std::span<const std::string> ids) override {
    asked.assign(ids.begin(), ids.end());
    std::vector<RowUseDecision> out;
    for (const auto& id : ids) {
      if (auto d = decisions.find(id); d != decisions.end()) out.push_back(d->second);
    }
    return out;
  }
  Result<RowTermsBaseline, std::string> select_terms_baseline(std::string_view id) override {
    ++reads;
    if (fail) return unexpected(std::string("db"));
    auto b = baselines.find(std::string(id));
    return b == baselines.end() ? RowTermsBaseline{"not_observed", {}, {}, false} : b->second;
  }
  std::map<std::string, RowUseDecision> decisions;
  std::map<std::string, RowTermsBaseline> baselines;
  std::vector<std::string> asked;
  int reads = 0;
  bool fail = false;
};

json::Array rows_of(const std::string& text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v.has_value());
  return v ? v->as_array() : json::Array{};
}

const char* kRows = R"([
  {"kind":"product","product":{"productId":"booth:1"}},
  {"kind":"product","product":{"productId":"booth:2"}},
  {"kind":"product","product":{"productId":"booth:3"}},
  {"kind":"product","product":{"productId":"booth:4"}},
  {"kind":"local","metadata":{"productId":"booth:1"},"sourceCategory":"imported"},
  {"kind":"local","sourceMatch":{"basis":"name","product":{"productId":"booth:2"}}},
  {"kind":"local","sourceMatch":{"basis":"mapping","product":{"productId":"booth:5"}}}])";

TEST(LibraryTermsViews, UseStatusLadder) {
  FakeTerms terms;
  terms.decisions = {{"booth:1", {"booth:1", "parsed", "conforms", {"credit", "no resale"}}},
                     {"booth:2", {"booth:2", "parsed", "conforms", {}}},
                     {"booth:3", {"booth:3", "no_vn3", "unknown", {}}},
                     {"booth:5", {"booth:5", "parsed", "nonconforming", {}}}};
  json::Array rows = rows_of(kRows);
  ASSERT_TRUE(apply_use_states(terms, rows, "vrchat_personal").has_value());
  EXPECT_EQ(terms.asked, (std::vector<std::string>{"booth:1", "booth:2", "booth:3", "booth:4", "booth:5"}));
  std::vector<std::string> words;
  for (const auto& row : rows) words.push_back(row.as_object().find("use")->as_object().find("status")->as_string());
  EXPECT_EQ(words, (std::vector<std::string>{"conditional", "allowed", "no_terms", "unknown", "conditional",
                                             "no_terms", "forbidden"}));
}

TEST(LibraryTermsViews, ItemMatches) {
  const RowTermsBaseline parsed{"parsed",
                             {{"A", "permitted", "credit"}, {"B", "permitted", std::nullopt},
                              {"C", "contact_licensor", std::nullopt}, {"D", "forbidden", std::nullopt}},
                             {},
                             false};
  struct Case {
    std::vector<std::string> letters;
    bool contact;
    std::optional<std::string> match;
  };
  const std::vector<Case> cases = {
      {{"B"}, false, "allowed"},      {{"A", "B"}, false, "conditional"}, {{"B", "C"}, true, "contact"},
      {{"A", "C"}, true, "contact"},  {{"B", "C"}, false, std::nullopt},  {{"D"}, true, std::nullopt},
      {{"E"}, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vn3_item_match(parsed, c.letters, c.contact), c.match);
  RowTermsBaseline partial = parsed;
  partial.status = "partial";
  EXPECT_EQ(vn3_item_match(partial, std::vector<std::string>{"B"}, false), std::nullopt);
  RowTermsBaseline warned = parsed;
  warned.warnings.push_back({"summary_conflict", "X"});
  EXPECT_EQ(vn3_item_match(warned, std::vector<std::string>{"B"}, false), std::nullopt);
}

TEST(LibraryTermsViews, Vn3StatesCountsAndFilter) {
  FakeTerms terms;
  terms.baselines = {{"booth:1", {"parsed", {{"A", "permitted", std::nullopt}}, {}, true}},
                     {"booth:2", {"partial", {{"A", "permitted", std::nullopt}}, {}, false}},
                     {"booth:3", {"no_vn3", {}, {}, false}},
                     {"booth:4", {"failed", {}, {}, false}}};
  json::Array rows = rows_of(kRows);
  const Vn3Filter filter{std::nullopt, {"A"}, false};
  auto summary = apply_vn3_states(terms, rows, filter, std::nullopt);
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(terms.reads, 5);  // booth:1 is read once for two rows
  EXPECT_EQ(json::to_compact_string(*rows[0].as_object().find("vn3")),
            R"({"state":"readable","match":"allowed","hasSpecialNote":true})");
  EXPECT_EQ(json::to_compact_string(*rows[1].as_object().find("vn3")),
            R"({"state":"readable","match":null,"hasSpecialNote":false})");
  EXPECT_EQ(json::to_compact_string(*rows[5].as_object().find("vn3")),
            R"({"state":"no_vn3","match":null,"hasSpecialNote":false})");
  const auto& s = summary->as_object();
  EXPECT_EQ(s.find("readable")->as_unsigned(), 3u);
  EXPECT_EQ(s.find("noVn3")->as_unsigned(), 2u);
  EXPECT_EQ(s.find("unread")->as_unsigned(), 1u);  // booth:5 has no stored terms
  EXPECT_EQ(s.find("unreadable")->as_unsigned(), 1u);
  EXPECT_EQ(s.find("items")->as_object().find("A")->as_unsigned(), 2u);
  EXPECT_EQ(s.find("items")->as_object().size(), 23u);

  std::vector<bool> passed;
  for (const auto& row : rows) passed.push_back(vn3_filter_accepts(row, filter));
  EXPECT_EQ(passed, (std::vector<bool>{true, false, false, false, true, false, false}));
  const Vn3Filter unread{"unread", {}, false};
  EXPECT_TRUE(vn3_filter_accepts(rows[6], unread));
  EXPECT_FALSE(vn3_filter_accepts(rows[0], unread));

  // With a source category only that category's rows count.
  json::Array again = rows_of(kRows);
  auto category = apply_vn3_states(terms, again, filter, json::Value("imported"));
  ASSERT_TRUE(category.has_value());
  EXPECT_EQ(category->as_object().find("readable")->as_unsigned(), 1u);
  EXPECT_EQ(category->as_object().find("noVn3")->as_unsigned(), 0u);
  EXPECT_TRUE(again[0].as_object().contains("vn3"));

  terms.fail = true;
  json::Array failing = rows_of(kRows);
  EXPECT_EQ(apply_vn3_states(terms, failing, filter, std::nullopt).error(), "store_failed");
}

}  // namespace
}  // namespace telvo::acquisition::test
