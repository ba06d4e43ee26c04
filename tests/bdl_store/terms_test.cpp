// Terms storage: link captures at the 256-link limit, the checks on links and fetch results,
// documents stored once per content and parser version, the schema checks that drop rows of
// INSERT OR IGNORE, the derived terms state, and the warning-list JSON text.
#include "bdl_store/terms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_rows_support.hpp"

namespace telvo::bdl_store::test {
namespace {

const std::string kTermsT1 = "2026-03-01T00:00:00.000Z";
const std::string kTermsT2 = "2026-03-02T00:00:00.000Z";
const std::string kParser = "vn3-parser/1";

TermsLink google(const std::string& kind, const std::string& file) {
  return {kind + ":" + file, kind, "https://docs.google.com/" + file, file};
}
TermsLink plain(const std::string& kind, const std::string& url) {
  return {url, kind, url, std::nullopt};
}

std::vector<TermsLink> drive_links(std::size_t n, const std::string& prefix = "f") {
  std::vector<TermsLink> links;
  for (std::size_t i = 0; i < n; ++i) links.push_back(google("drive", prefix + std::to_string(i)));
  return links;
}

TermsDocument parsed_document(char digit) {
  TermsDocument d;
  d.sha256 = std::string(64, digit);
  d.parser_version = kParser;
  d.status = "parsed";
  d.generator_version = "1.11";
  d.vn3_version = "1.10";
  d.language = "ja";
  d.content_title = "Title";
  d.hashtags = {"#tag", "\xe3\x82\xbf\xe3\x82\xb0"};
  d.warnings = {{"missing_item", "C"}, {"note", std::nullopt}};
  d.items = {{"A", "vn3.A.personal_use", "permitted", std::nullopt, "raw a", std::nullopt},
             {"B", "vn3.B.commercial_use", "prohibited", "non_profit_only", "raw b", "sum b"}};
  return d;
}

class TermsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    record(observation("1"));
  }

  BdlResult<void> capture(const std::vector<TermsLink>& links, bool only_if_absent = false,
                          const std::string& product = "booth:1",
                          const std::string& at = kTermsT1) {
    return record_terms_links(store(), product, links, at, only_if_absent);
  }

  BdlResult<void> fetch(const std::string& source, const std::string& status,
                        const std::optional<TermsDocument>& document,
                        const std::optional<std::string>& problem = std::nullopt) {
    return store_terms_fetch_result(store(), source, status, kTermsT2, problem, document);
  }

  ProductTerms terms(const std::string& product = "booth:1") {
    auto read = read_product_terms(store(), product);
    EXPECT_EQ(outcome(read), "ok");
    return read.value_or(ProductTerms{});
  }

  // Row counts of every terms table, as one text.
  std::string counts() {
    return text("SELECT (SELECT count(*) FROM product_terms_snapshots)||' '||"
                "(SELECT count(*) FROM terms_sources)||' '||"
                "(SELECT count(*) FROM product_terms_sources)||' '||"
                "(SELECT count(*) FROM vn3_documents)||' '||"
                "(SELECT count(*) FROM vn3_document_items)||' '||"
                "(SELECT count(*) FROM term_observations)");
  }
};

TEST_F(TermsTest, ACaptureLinksAtMost256Sources) {
  struct Case {
    std::size_t links;
    std::string problem;
    std::string state;
  };
  for (const Case& c : std::vector<Case>{{256, "NULL", "pending"},
                                         {257, "source_limit", "unsupported"}}) {
    SCOPED_TRACE(c.links);
    ASSERT_EQ(outcome(capture(drive_links(c.links))), "ok");
    EXPECT_EQ(text("SELECT problem FROM product_terms_snapshots"), c.problem);
    EXPECT_EQ(text("SELECT count(*) FROM product_terms_sources"), "256");
    EXPECT_EQ(text("SELECT count(*) FROM product_terms_sources WHERE source_id='drive:f256'"),
              "0");
    const ProductTerms read = terms();
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.capture_problem.value_or("NULL"), c.problem);
    EXPECT_EQ(read.sources.size(), 256u);
  }
  EXPECT_EQ(text("SELECT count(*) FROM terms_sources"), "256");
  EXPECT_EQ(text("SELECT count(*) FROM term_observations WHERE note='captured_link'"), "256");
}

TEST_F(TermsTest, EveryLinkIsCheckedBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    TermsLink link;
    std::size_t position;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"kind Drive past the limit", {"drive:x", "Drive", "u", "x"}, 299, false},
      {"empty kind", {"x", "", "u", std::nullopt}, 0, false},
      {"URL of 4096 bytes", {"u4096", "vn3", std::string(4096, 'u'), std::nullopt}, 0, true},
      {"URL of 4097 bytes", {"id", "vn3", std::string(4097, 'u'), std::nullopt}, 0, false},
      {"source id of 256 bytes", plain("link", std::string(256, 's')), 0, true},
      {"source id of 257 bytes", plain("link", std::string(257, 's')), 0, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<TermsLink> links = drive_links(c.position + 1, "k" + std::to_string(i) + "-");
    links[c.position] = c.link;
    const std::string before = counts();
    const std::string result = outcome(capture(links));
    if (c.accepted) {
      EXPECT_EQ(result, "ok");
    } else {
      EXPECT_EQ(result, "invalid product observation: terms links");
      EXPECT_EQ(counts(), before);
    }
  }
  // The schema refuses what the checks let through, and the whole capture is rolled back.
  EXPECT_EQ(outcome(capture({google("drive", "a"), {"drive", "drive", "u", std::nullopt}},
                            false, "booth:1", kTermsT2)),
            "BDL store failed: CHECK constraint failed: (source_kind IN ('drive', 'docs')) = "
            "(google_file_id IS NOT NULL)");
  EXPECT_EQ(text("SELECT observed_at FROM product_terms_snapshots"), kTermsT1);
}

TEST_F(TermsTest, CapturesReplaceLinksAndKeepSourceStates) {
  EXPECT_EQ(terms().state, "not_observed");
  EXPECT_EQ(terms("booth:404").state, "not_observed");

  ASSERT_EQ(outcome(capture({})), "ok");
  EXPECT_EQ(terms().state, "no_vn3");
  EXPECT_EQ(terms().observed_at, kTermsT1);

  ASSERT_EQ(outcome(capture({plain("vn3", "https://a/vn3"), plain("link", "https://b")})), "ok");
  EXPECT_EQ(terms().state, "link_only");
  EXPECT_EQ(text("SELECT group_concat(source_url) FROM term_observations"), "https://a/vn3");
  EXPECT_EQ(text("SELECT group_concat(status) FROM terms_sources"), "link_only,link_only");

  // A parsed source stays parsed with its document when captured again.
  ASSERT_EQ(outcome(capture({google("drive", "d1")})), "ok");
  ASSERT_EQ(outcome(fetch("drive:d1", "parsed", parsed_document('a'))), "ok");
  ASSERT_EQ(outcome(capture({google("drive", "d1"), plain("vn3", "https://a/vn3")})), "ok");
  ProductTerms read = terms();
  EXPECT_EQ(read.state, "parsed");
  ASSERT_EQ(read.sources.size(), 2u);
  EXPECT_EQ(read.sources[0].source_id, "drive:d1");
  EXPECT_EQ(read.sources[0].document, parsed_document('a'));

  // Only-if-absent leaves a captured product alone.
  const std::string before = counts();
  ASSERT_EQ(outcome(capture({}, true, "booth:1", kTermsT2)), "ok");
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(terms().observed_at, kTermsT1);
  record(observation("2"));
  ASSERT_EQ(outcome(capture({plain("link", "https://c")}, true, "booth:2", kTermsT2)), "ok");
  EXPECT_EQ(terms("booth:2").state, "link_only");
}

TEST_F(TermsTest, TheStateFollowsTheFetchableSources) {
  struct Case {
    std::vector<std::string> statuses;  // of the fetchable sources, beside one plain link
    std::string state;
  };
  const std::vector<Case> cases = {
      {{}, "link_only"},
      {{"parsed", "parsed"}, "parsed"},
      {{"parsed", "failed"}, "partial"},
      {{"not_public", "not_public"}, "not_public"},
      {{"failed", "pending"}, "partial"},
      {{"pending"}, "pending"},
      {{"unrecognized", "unrecognized"}, "unrecognized"},
      {{"unsupported", "parsed", "failed"}, "partial"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.state);
    std::vector<TermsLink> links = {plain("link", "https://x")};
    for (std::size_t j = 0; j < c.statuses.size(); ++j) {
      const std::string kind = j % 2 == 0 ? "drive" : "docs";
      links.push_back(google(kind, "c" + std::to_string(i) + "s" + std::to_string(j)));
      ASSERT_EQ(outcome(capture(links)), "ok");
      exec_sql(raw(), "UPDATE terms_sources SET status='" + c.statuses[j] +
                          "' WHERE source_id='" + links.back().source_id + "'");
    }
    ASSERT_EQ(outcome(capture(links)), "ok");
    EXPECT_EQ(terms().state, c.state);
  }
}

TEST_F(TermsTest, ADocumentIsStoredOncePerContentAndParserVersion) {
  ASSERT_EQ(outcome(capture({google("docs", "d1")})), "ok");
  TermsDocument document = parsed_document('a');
  std::swap(document.items[0], document.items[1]);  // read back ordered by item
  ASSERT_EQ(outcome(fetch("drive:d1", "parsed", parsed_document('a'))),
            "BDL store failed: FOREIGN KEY constraint failed");
  ASSERT_EQ(outcome(fetch("docs:d1", "parsed", document, "slow")), "ok");
  const std::string once = counts();
  EXPECT_EQ(once, "1 1 1 1 2 2");
  EXPECT_EQ(text("SELECT note||' '||source_sha256 FROM term_observations WHERE observation_id=2"),
            "parsed " + std::string(64, 'a'));

  TermsDocument changed = document;
  changed.content_title = "Other";
  changed.items.pop_back();
  ASSERT_EQ(outcome(fetch("docs:d1", "parsed", changed)), "ok");
  EXPECT_EQ(counts(), once);
  auto stored = read_terms_document(store(), "docs:d1", std::string(64, 'a'), kParser);
  ASSERT_EQ(outcome(stored), "ok");
  EXPECT_EQ(*stored, parsed_document('a'));
  EXPECT_EQ(terms().sources[0].problem, std::nullopt);
  EXPECT_EQ(terms().sources[0].fetched_at, kTermsT2);

  EXPECT_EQ(*read_terms_document(store(), "docs:d1", std::string(64, 'a'), "other"),
            std::nullopt);
  // A source pointing at a digest without a document row reads without a document.
  exec_sql(raw(), "UPDATE terms_sources SET sha256='" + std::string(64, 'b') + "'");
  EXPECT_EQ(terms().sources[0].document, std::nullopt);
}

TEST_F(TermsTest, FetchResultRefusals) {
  ASSERT_EQ(outcome(capture({google("drive", "d1"), plain("link", "https://l")})), "ok");
  TermsDocument unrecognized = new_unparsed_terms_document("unrecognized", std::string(64, 'a'),
                                                           kParser, "unrecognized_version");
  TermsDocument too_many = parsed_document('a');
  too_many.items.resize(25, too_many.items[0]);
  TermsDocument unparsed_with_item = unrecognized;
  unparsed_with_item.items = parsed_document('a').items;
  struct Case {
    std::string name;
    std::string source;
    std::string status;
    std::optional<TermsDocument> document;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"status pending", "drive:d1", "pending", std::nullopt,
       "invalid product observation: terms result"},
      {"parsed without document", "drive:d1", "parsed", std::nullopt,
       "invalid product observation: missing terms document"},
      {"document of another status", "drive:d1", "parsed", unrecognized,
       "invalid product observation: terms result"},
      {"25 items", "drive:d1", "parsed", too_many, "invalid product observation: terms result"},
      {"unparsed with items", "drive:d1", "unrecognized", unparsed_with_item,
       "invalid product observation: terms result"},
      {"unknown source", "drive:zz", "failed", std::nullopt,
       "invalid product observation: unknown terms source"},
      {"unknown source with document", "drive:zz", "unrecognized", unrecognized,
       "BDL store failed: FOREIGN KEY constraint failed"},
      {"link without file id", "https://l", "failed", std::nullopt,
       "BDL store failed: CHECK constraint failed: google_file_id IS NOT NULL OR status = "
       "'link_only'"},
  };
  const std::string before = counts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(fetch(c.source, c.status, c.document)), c.outcome);
    EXPECT_EQ(counts(), before);
  }
  std::vector<TermsDocument> at_limit = {parsed_document('a')};
  at_limit[0].items.clear();
  for (char item = 'A'; item <= 'X'; ++item) {
    at_limit[0].items.push_back({std::string(1, item), std::string("vn3.") + item + ".use",
                                 "unknown", std::nullopt, "r", std::nullopt});
  }
  EXPECT_EQ(outcome(fetch("drive:d1", "parsed", at_limit[0])), "ok");
  EXPECT_EQ(text("SELECT count(*) FROM vn3_document_items"), "24");
}

TEST_F(TermsTest, RowsThatBreakTheSchemaChecksAreDropped) {
  ASSERT_EQ(outcome(capture({google("drive", "d1")})), "ok");
  const std::string sha_b(64, 'b');

  // A parsed document under a key that holds an unparsed one: ignored, and its items hit the
  // trigger.
  ASSERT_EQ(outcome(fetch("drive:d1", "unsupported",
                          new_unparsed_terms_document("unsupported", sha_b, kParser, "no_text"))),
            "ok");
  EXPECT_EQ(outcome(fetch("drive:d1", "parsed", parsed_document('b'))),
            "BDL store failed: items require a recognized VN3 document");
  EXPECT_EQ(text("SELECT status FROM terms_sources"), "unsupported");

  // A parsed document of an unknown generator version is skipped by the check.
  TermsDocument newer = parsed_document('c');
  newer.generator_version = "2.0";
  EXPECT_EQ(outcome(fetch("drive:d1", "parsed", newer)),
            "BDL store failed: FOREIGN KEY constraint failed");
  newer.items.clear();
  EXPECT_EQ(outcome(fetch("drive:d1", "parsed", newer)), "ok");
  const ProductTerms read = terms();
  EXPECT_EQ(read.state, "parsed");
  EXPECT_EQ(read.sources[0].document, std::nullopt);
  EXPECT_EQ(text("SELECT count(*) FROM vn3_documents"), "1");
}

// Every document that the system builds itself must pass the table checks, since a row that
// breaks one is dropped silently.
TEST_F(TermsTest, BuiltUnparsedDocumentsAreStoredWhole) {
  struct Case {
    std::string status;
    std::string code;
  };
  const std::vector<Case> cases = {{"unrecognized", "unrecognized_version"},
                                   {"unsupported", "pdf_text_unavailable"},
                                   {"unsupported", "\"quoted\"\ncode"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.code);
    const std::string sha(64, static_cast<char>('a' + i));
    const TermsDocument built = new_unparsed_terms_document(c.status, sha, kParser, c.code);
    EXPECT_EQ(built.warnings, (std::vector<TermWarning>{{c.code, std::nullopt}}));
    EXPECT_TRUE(built.items.empty() && built.hashtags.empty() && !built.language);
    ASSERT_EQ(outcome(capture({google("drive", "d" + std::to_string(i))})), "ok");
    ASSERT_EQ(outcome(fetch("drive:d" + std::to_string(i), c.status, built)), "ok");
    EXPECT_EQ(*read_terms_document(store(), "drive:d" + std::to_string(i), sha, kParser), built);
  }
}

TEST_F(TermsTest, WarningListText) {
  EXPECT_EQ(*write_term_warning_array({}), "[]");
  EXPECT_EQ(*write_term_warning_array({{"a", "B"}, {"c\"", std::nullopt}}),
            R"([{"code":"a","item":"B"},{"code":"c\"","item":null}])");

  struct Case {
    std::string text;
    std::string result;  // written back, or the error
  };
  const std::string kJson = "BDL store JSON failed: ";
  const std::vector<Case> cases = {
      {" [] \n", "[]"},
      {R"([{"code":"a"}])", R"([{"code":"a","item":null}])"},
      {R"([["unrecognized_version",null]])", R"([{"code":"unrecognized_version","item":null}])"},
      {R"([["unrecognized_version"]])",
       kJson + "invalid length 1, expected struct TermWarning with 2 elements at line 1 column 25"},
      {R"([{"code":"a","severity":"high"}])",
       kJson + "unknown field `severity`, expected `code` or `item` at line 1 column 23"},
      {R"([{"code":"a","code":"b"}])", kJson + "duplicate field `code` at line 1 column 19"},
      {R"([{"item":"A"}])", kJson + "missing field `code` at line 1 column 13"},
      {R"([1])",
       kJson + "invalid type: integer `1`, expected struct TermWarning at line 1 column 2"},
      {R"({})", kJson + "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([] x)", kJson + "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = parse_term_warning_list(c.text);
    EXPECT_EQ(read ? *write_term_warning_array(*read) : read.error().to_string(), c.result);
  }

  // A stored list that does not read fails the document read.
  ASSERT_EQ(outcome(capture({google("drive", "d1")})), "ok");
  ASSERT_EQ(outcome(fetch("drive:d1", "parsed", parsed_document('a'))), "ok");
  exec_sql(raw(), R"(UPDATE vn3_documents SET warnings='[{"code":"a","severity":1}]')");
  EXPECT_EQ(read_terms_document(store(), "drive:d1", std::string(64, 'a'), kParser)
                .error()
                .kind,
            BdlErrorKind::Json);
  EXPECT_EQ(read_product_terms(store(), "booth:1").error().kind, BdlErrorKind::Json);
}

TEST_F(TermsTest, ProductsNeedingTermsAreTheHeldCompleteOnes) {
  auto held = [](const std::string& native, const std::optional<std::string>& library) {
    ProductObservation o = observation(native);
    o.library_type = library;
    o.description = "About " + native;
    return o;
  };
  record(held("2", "bought"));
  record(held("3", std::nullopt));  // mapped below
  record(held("4", std::nullopt));  // not held
  record(held("5", "gifts"));       // card removed below
  ProductObservation missing = held("6", "bought");
  missing.status = ProductStatus::Missing;
  record(missing);
  add_artifact(raw(), sha('1'));
  exec_sql(raw(), "INSERT INTO artifact_mappings VALUES ('" + sha('1') +
                      "','booth:3',NULL,NULL,'t0')");
  exec_sql(raw(), "INSERT INTO removed_library_cards VALUES ('product','booth:5','t0')");

  auto listed = list_products_needing_terms(store());
  ASSERT_EQ(outcome(listed), "ok");
  EXPECT_EQ(*listed, (std::vector<ProductDescription>{{"booth:2", "About 2"},
                                                      {"booth:3", "About 3"}}));

  EXPECT_EQ(*read_product_description(store(), "booth:2"),
            (ProductDescription{"booth:2", "About 2"}));
  EXPECT_EQ(*read_product_description(store(), "booth:1"),
            (ProductDescription{"booth:1", std::nullopt}));
  EXPECT_EQ(*read_product_description(store(), "booth:404"), std::nullopt);
}

}  // namespace
}  // namespace telvo::bdl_store::test
