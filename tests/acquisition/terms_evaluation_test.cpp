// The terms evaluation: the choice of the effective terms with its warnings, the decision rules
// of a use preset (raises, conditions, advisories), the combination of several products, the
// JSON form of the answers, and the two query handlers over a real library database.
#include "acquisition/terms/terms_evaluation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition/library_views/library_terms_evaluator.hpp"
#include "acquisition/terms/vn3_documents.hpp"
#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/terms.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition {
namespace {

using bdl_store::ProductTerms;
using bdl_store::TermItem;
using bdl_store::TermsDocument;
using bdl_store::TermsSource;
using bdl_store::TermWarning;

TermItem term(const std::string& letter, const std::string& value,
              std::optional<std::string> condition = std::nullopt) {
  return TermItem{letter, "vn3." + letter + ".x", value, std::move(condition), "raw", std::nullopt};
}

TermsDocument document(const std::string& language, std::vector<TermItem> items,
                       std::optional<std::string> note = std::nullopt,
                       const std::string& status = "parsed") {
  TermsDocument d;
  d.sha256 = std::string(64, 'b');
  d.parser_version = "vn3-parser/1";
  d.status = status;
  d.language = language;
  d.items = std::move(items);
  d.special_note = std::move(note);
  return d;
}

ProductTerms terms_of(std::vector<TermsDocument> documents, const std::string& state = "parsed") {
  ProductTerms t{"0.1", "booth:1", state, "2026-01-01T00:00:00.000Z", std::nullopt, {}};
  int n = 0;
  for (auto& d : documents) {
    const std::string id = "drive:f" + std::to_string(n++);
    t.sources.push_back(TermsSource{id, "drive", "https://drive.google.com/file/d/x", "x", "parsed",
                                    std::nullopt, std::nullopt, std::move(d)});
  }
  return t;
}

TEST(TermsBaseline, PrefersJapaneseAndWarnsOnConflicts) {
  const auto ja_a = document("ja", {term("A", "permitted"), term("C", "prohibited")});
  const auto ja_b = document("ja", {term("A", "permitted"), term("C", "permitted")});
  const auto en_same = document("en", {term("A", "permitted"), term("C", "prohibited")});
  const auto en_diff = document("en", {term("A", "permitted", "private_use_only"),
                                       term("C", "prohibited")});
  struct Case {
    std::string name;
    std::vector<TermsDocument> documents;
    std::optional<std::string> language;
    std::string first_c;  // value of C in the effective items ("" without items)
    std::vector<TermWarning> warnings;
  };
  const Case cases[] = {
      {"nothing parsed", {}, std::nullopt, "", {}},
      {"japanese only", {ja_a}, "ja", "prohibited", {}},
      {"english only", {en_same}, "en", "prohibited", {{"english_reference_only", std::nullopt}}},
      {"english first, japanese kept", {en_diff, ja_a}, "ja", "prohibited",
       {{"language_conflict", "A"}}},
      {"agreeing languages", {ja_a, en_same}, "ja", "prohibited", {}},
      {"two japanese differ", {ja_a, ja_b}, "ja", "prohibited",
       {{"multiple_document_conflict", "C"}}},
      {"two english differ", {en_same, en_diff}, "en", "prohibited",
       {{"english_reference_only", std::nullopt}, {"multiple_document_conflict", "A"}}},
      {"unrecognized ignored",
       {document("ja", {term("C", "permitted")}, std::nullopt, "unrecognized"), ja_a}, "ja",
       "prohibited", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto baseline = select_terms_baseline(terms_of(c.documents));
    EXPECT_EQ(baseline.language, c.language);
    EXPECT_EQ(baseline.warnings, c.warnings);
    std::string first_c;
    for (const auto& i : baseline.items) {
      if (i.item == "C") first_c = i.value;
    }
    EXPECT_EQ(first_c, c.first_c);
  }
}

TEST(TermsBaseline, CollectsEverySpecialNote) {
  auto baseline = select_terms_baseline(terms_of(
      {document("ja", {}, "連絡してください"), document("en", {}, std::nullopt),
       document("en", {}, "Ask first", "unrecognized")}));
  ASSERT_EQ(baseline.special_notes.size(), 2u);
  EXPECT_TRUE(baseline.has_special_note);
  EXPECT_EQ(baseline.special_notes[0], (SpecialNote{"booth:1", "drive:f0", "ja", "連絡してください"}));
  EXPECT_EQ(baseline.special_notes[1].source_id, "drive:f2");
}

UsePreset preset(std::vector<std::string> items, bool commercial,
                 std::vector<std::string> explicit_commercial = {},
                 std::vector<std::string> advisory = {}) {
  return UsePreset{"p", std::move(items), std::move(advisory), commercial,
                   std::move(explicit_commercial)};
}

TEST(TermsUseDecision, ReasonsRaiseTheDecision) {
  struct Case {
    std::string name;
    TermsBaseline baseline;
    UsePreset preset;
    std::string decision;
    std::vector<std::string> reasons;
    std::vector<std::string> conditions;
  };
  auto parsed = [](std::vector<TermItem> items) {
    TermsBaseline b;
    b.status = "parsed";
    b.language = "ja";
    b.items = std::move(items);
    return b;
  };
  TermsBaseline not_observed;
  not_observed.status = "not_observed";
  TermsBaseline partial = parsed({term("C", "prohibited")});
  partial.status = "partial";
  TermsBaseline noted = parsed({term("C", "permitted")});
  noted.has_special_note = true;
  noted.special_notes = {SpecialNote{"booth:1", "drive:f0", "ja", "note"}};

  const Case cases[] = {
      {"all permitted", parsed({term("C", "permitted"), term("J", "permitted")}),
       preset({"C", "J"}, false), "conforms", {}, {}},
      {"condition kept", parsed({term("C", "permitted", "content_rating_required")}),
       preset({"C"}, false), "conforms", {}, {"content_rating_required"}},
      {"missing item", parsed({term("C", "permitted")}), preset({"C", "J"}, false), "unknown",
       {"missing_item"}, {}},
      {"unknown value", parsed({term("C", "unknown")}), preset({"C"}, false), "unknown",
       {"unknown_item"}, {}},
      {"prohibited", parsed({term("C", "prohibited", "private_use_exception")}),
       preset({"C"}, false), "nonconforming", {"prohibited"}, {}},
      {"contact", parsed({term("C", "contact_licensor")}), preset({"C"}, false),
       "contact_licensor", {"contact_licensor"}, {}},
      {"contact then missing", parsed({term("C", "contact_licensor")}), preset({"C", "O"}, false),
       "unknown", {"contact_licensor", "missing_item"}, {}},
      {"prohibited beats unknown", parsed({term("C", "prohibited")}), preset({"A", "C"}, false),
       "nonconforming", {"missing_item", "prohibited"}, {}},
      {"private use in commerce", parsed({term("O", "permitted", "private_use_only")}),
       preset({"O"}, true), "nonconforming", {"commercial_use_not_permitted"}, {}},
      {"non-profit in commerce", parsed({term("O", "permitted", "non_profit_only")}),
       preset({"O"}, true), "nonconforming", {"commercial_use_not_permitted"}, {}},
      {"private use without commerce", parsed({term("A", "permitted", "private_use_only")}),
       preset({"A"}, false), "conforms", {}, {"private_use_only"}},
      {"explicit commerce missing", parsed({term("A", "permitted")}), preset({"A"}, true, {"A"}),
       "unknown", {"commercial_permission_unknown"}, {}},
      {"explicit commerce granted", parsed({term("A", "permitted", "commercial_and_non_profit")}),
       preset({"A"}, true, {"A"}), "conforms", {}, {"commercial_and_non_profit"}},
      {"not observed", not_observed, preset({"C"}, false), "unknown", {"not_observed"}, {}},
      {"partial still judged", partial, preset({"C"}, false), "nonconforming",
       {"partial", "prohibited"}, {}},
      {"special note", noted, preset({"C"}, false), "unknown", {"special_note_unknown"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decision = judge_product_use("booth:1", c.baseline, c.preset);
    EXPECT_EQ(decision.source_state, c.baseline.status);
    EXPECT_EQ(decision.use.decision, c.decision);
    std::vector<std::string> reasons;
    for (const auto& b : decision.use.blocking_items) {
      reasons.push_back(b.reason);
      EXPECT_EQ(b.product_id, "booth:1");
    }
    EXPECT_EQ(reasons, c.reasons);
    std::vector<std::string> conditions;
    for (const auto& rc : decision.use.conditions) conditions.push_back(rc.condition);
    EXPECT_EQ(conditions, c.conditions);
    EXPECT_EQ(decision.use.has_special_note, !decision.use.special_notes.empty());
  }
}

TEST(TermsUseDecision, AdvisoriesFollowTheItemValueAndNeverDecide) {
  struct Case {
    std::optional<TermItem> n;
    std::string reason;
    std::optional<std::string> term_key;
  };
  const Case cases[] = {
      {term("N", "permitted", "modified_distinguishable"), "modified_asset_distribution_separate",
       "vn3.N.x"},
      {term("N", "contact_licensor"), "modified_asset_distribution_contact_required", "vn3.N.x"},
      {term("N", "prohibited"), "modified_asset_distribution_prohibited", "vn3.N.x"},
      {term("N", "unknown"), "modified_asset_distribution_unknown", "vn3.N.x"},
      {std::nullopt, "modified_asset_distribution_unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    TermsBaseline b;
    b.status = "parsed";
    b.items = {term("R", "permitted", "commercial_and_non_profit")};
    if (c.n) b.items.push_back(*c.n);
    auto decision = judge_product_use("booth:9", b, preset({"R"}, true, {}, {"N"}));
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(decision.use.decision, "conforms");
    ASSERT_EQ(decision.use.advisories.size(), 1u);
    EXPECT_EQ(decision.use.advisories[0],
              (BlockingItem{"booth:9", "N", c.term_key, c.reason}));
  }
}

TEST(TermsRecords, AbsentValuesAreWrittenAsNull) {
  ProductTermsDetail detail;
  detail.terms = ProductTerms{"0.1", "booth:1", "not_observed", std::nullopt, std::nullopt, {}};
  std::string text;
  json::write_json_value(json::to_value(detail).value(), text);
  EXPECT_EQ(text,
            R"({"schemaVersion":"0.1","productId":"booth:1","state":"not_observed",)"
            R"("observedAt":null,"captureProblem":null,"sources":[],"effectiveLanguage":null,)"
            R"("effectiveItems":[],"warnings":[],"hasSpecialNote":false,"specialNotes":[]})");

  ProductUseDecision decision;
  decision.product_id = "booth:1";
  decision.source_state = "not_observed";
  decision.use.decision = "unknown";
  decision.use.blocking_items = {BlockingItem{"booth:1", std::nullopt, std::nullopt, "not_observed"}};
  text.clear();
  json::write_json_value(json::to_value(decision).value(), text);
  EXPECT_EQ(text,
            R"({"productId":"booth:1","sourceState":"not_observed","decision":"unknown",)"
            R"("blockingItems":[{"productId":"booth:1","item":null,"termKey":null,)"
            R"("reason":"not_observed"}],"conditions":[],"advisories":[],)"
            R"("hasSpecialNote":false,"specialNotes":[]})");
}

class TermsHandlers : public bdl_store::test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    for (const char* id : {"1", "2", "3"}) record(bdl_store::test::observation(id));
  }

  void parsed_terms(const std::string& product, const std::string& file,
                    std::vector<TermItem> items) {
    bdl_store::TermsLink link{"drive:" + file, "drive", "https://drive.google.com/file/d/" + file,
                              file};
    ASSERT_TRUE(bdl_store::record_product_terms_links(store(), product, {link},
                                                      "2026-01-01T00:00:00.000Z"));
    TermsDocument d = document("ja", std::move(items));
    d.generator_version = "1.11";
    d.vn3_version = "1.10";
    for (auto& i : d.items) i.term_key = "vn3." + i.item + ".personal_use";
    ASSERT_TRUE(bdl_store::store_terms_fetch_result(store(), "drive:" + file, "parsed",
                                                    "2026-01-02T00:00:00.000Z", std::nullopt, d));
  }
};

TEST_F(TermsHandlers, CheckUseCombinesProductsInRequestOrder) {
  parsed_terms("booth:1", "one", {term("C", "permitted"), term("J", "permitted")});
  parsed_terms("booth:2", "two", {term("C", "contact_licensor"), term("J", "permitted")});
  auto check = handle_terms_check_use(store(), "vrchat_personal", {"booth:2", "booth:1", "booth:3"});
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->schema_version, "0.1");
  EXPECT_EQ(check->preset_id, "vrchat_personal");
  ASSERT_EQ(check->products.size(), 3u);
  EXPECT_EQ(check->products[0].use.decision, "contact_licensor");
  EXPECT_EQ(check->products[1].use.decision, "conforms");
  EXPECT_EQ(check->products[2].source_state, "not_observed");
  EXPECT_EQ(check->products[2].use.decision, "unknown");
  EXPECT_EQ(check->matching_product_ids, std::vector<std::string>{"booth:1"});
  EXPECT_EQ(check->combination.decision, "unknown");
  ASSERT_EQ(check->combination.blocking_items.size(), 2u);
  EXPECT_EQ(check->combination.blocking_items[0].product_id, "booth:2");
  EXPECT_EQ(check->combination.blocking_items[1].reason, "not_observed");

  auto only_conforming = handle_terms_check_use(store(), "vrchat_personal", {"booth:1"});
  ASSERT_TRUE(only_conforming.has_value());
  EXPECT_EQ(only_conforming->combination.decision, "conforms");
  EXPECT_TRUE(only_conforming->combination.blocking_items.empty());

  auto unknown = handle_terms_check_use(store(), "no_such_preset", {"booth:1"});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "telvo.terms.invalid_params");
  auto evaluated = evaluate_terms_use(store(), "no_such_preset", {"booth:1"});
  ASSERT_FALSE(evaluated.has_value());
  EXPECT_EQ(evaluated.error().kind, TermsEvaluationErrc::UnknownPreset);
}

TEST_F(TermsHandlers, LibraryViewsReadTheSameDecisionsAndBaselines) {
  parsed_terms("booth:1", "one", {term("C", "permitted"), term("J", "permitted")});
  parsed_terms("booth:2", "two", {term("C", "contact_licensor"), term("J", "permitted")});
  auto terms = library_terms_evaluator(store());
  const std::vector<std::string> ids = {"booth:2", "booth:1", "booth:3"};
  auto decisions = terms->evaluate_terms_use("vrchat_personal", ids);
  ASSERT_TRUE(decisions.has_value());
  ASSERT_EQ(decisions->size(), 3u);
  EXPECT_EQ((*decisions)[0].product_id, "booth:2");
  EXPECT_EQ((*decisions)[0].decision, "contact_licensor");
  EXPECT_EQ((*decisions)[1].decision, "conforms");
  EXPECT_EQ((*decisions)[2].source_state, "not_observed");
  EXPECT_EQ((*decisions)[2].decision, "unknown");
  auto unknown = terms->evaluate_terms_use("no_such_preset", ids);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "invalid_params");
  auto baseline = terms->select_terms_baseline("booth:2");
  ASSERT_TRUE(baseline.has_value());
  EXPECT_EQ(baseline->status, "parsed");
  ASSERT_EQ(baseline->items.size(), 2u);
  EXPECT_EQ(baseline->items[0].item, "C");
  EXPECT_EQ(baseline->items[0].value, "contact_licensor");
  auto unread = terms->select_terms_baseline("booth:3");
  ASSERT_TRUE(unread.has_value());
  EXPECT_TRUE(unread->items.empty());
}

TEST_F(TermsHandlers, GetProductAnswersStoredTermsAndBaseline) {
  parsed_terms("booth:1", "one", {term("C", "permitted")});
  auto detail = handle_terms_get_product(store(), "booth:1");
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->terms.state, "parsed");
  ASSERT_EQ(detail->terms.sources.size(), 1u);
  EXPECT_EQ(detail->effective_language, "ja");
  ASSERT_EQ(detail->effective_items.size(), 1u);
  EXPECT_EQ(detail->effective_items[0].item, "C");

  auto never = handle_terms_get_product(store(), "booth:3");
  ASSERT_TRUE(never.has_value());
  EXPECT_EQ(never->terms.state, "not_observed");
  EXPECT_EQ(never->effective_language, std::nullopt);
}

TEST_F(TermsHandlers, StoreFailureIsReportedAsStoreFailed) {
  bdl_store::test::exec_sql(raw(), "DROP TABLE product_terms_snapshots");
  auto detail = handle_terms_get_product(store(), "booth:1");
  ASSERT_FALSE(detail.has_value());
  EXPECT_EQ(detail.error().code, "telvo.terms.store_failed");
  EXPECT_EQ(detail.error().message_key, "errors.terms.failed");
  auto check = handle_terms_check_use(store(), "vrchat_personal", {"booth:1"});
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().code, "telvo.terms.store_failed");
}

}  // namespace
}  // namespace telvo::acquisition
