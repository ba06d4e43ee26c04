// Dependency observations: the evidence column's writer and strict reader, insert and read back,
// the table's refusals, and the listings (order, corrupt evidence).
#include "bdl_store/dependency_observations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

TEST(ResolutionEvidence, ReadsObjectsAndArraysStrictly) {
  struct Case {
    std::string text;
    std::optional<std::vector<DependencyResolutionEvidence>> read;
  };
  const DependencyResolutionEvidence noted{"a", "u", "description_link", "n"};
  const DependencyResolutionEvidence bare{"a", "u", "description_link", std::nullopt};
  const std::vector<Case> cases = {
      {"[]", std::vector<DependencyResolutionEvidence>{}},
      {R"([{"linkText":"a","linkUrl":"u","span":"description_link","note":"n"}])",
       std::vector{noted}},
      {R"([{"span":"description_link","linkUrl":"u","linkText":"a"}] )"
       "\n",
       std::vector{bare}},
      {R"([{"linkText":"a","linkUrl":"u","span":"description_link","note":null}])",
       std::vector{bare}},
      {R"([["a","u","description_link","n"],["a","u","description_link",null]])",
       std::vector{noted, bare}},
      {R"([["a","u","description_link"]])", std::nullopt},
      {R"([["a","u","description_link",null,"x"]])", std::nullopt},
      {R"([{"linkText":"a","linkUrl":"u","span":"s","extra":1}])", std::nullopt},
      {R"([{"linkText":"a","linkUrl":"u","span":"s","span":"t"}])", std::nullopt},
      {R"([{"linkText":"a","span":"s"}])", std::nullopt},
      {R"([{"linkText":"a","linkUrl":"u","span":"s","note":1}])", std::nullopt},
      {R"({"linkText":"a","linkUrl":"u","span":"s"})", std::nullopt},
      {R"([] x)", std::nullopt},
      {R"(["a"])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = parse_resolution_evidence_list(c.text);
    EXPECT_EQ(read.has_value(), c.read.has_value()) << c.text;
    if (read && c.read) {
      EXPECT_EQ(*read, *c.read) << c.text;
    }
  }
  EXPECT_NE(parse_resolution_evidence_list(cases[5].text)
                .error()
                .to_string()
                .find("struct DependencyResolutionEvidence with 4 elements"),
            std::string::npos);

  const std::vector<DependencyResolutionEvidence> escaped = {{"a", "u", "s", "say \"hi\"\n"}, bare};
  const std::optional<std::string> text = encode_resolution_evidence(escaped);
  EXPECT_EQ(text, R"([{"linkText":"a","linkUrl":"u","span":"s","note":"say \"hi\"\n"},)"
                  R"({"linkText":"a","linkUrl":"u","span":"description_link","note":null}])");
  EXPECT_EQ(parse_resolution_evidence_list(*text).value(), escaped);
  EXPECT_EQ(encode_resolution_evidence({}), std::nullopt);
}

class DependencyObservationsTest : public WarehouseTest {
 protected:
  NewDependencyObservation finding(const std::string& product) {
    NewDependencyObservation o;
    o.product_id = product;
    o.dep_kind = "shader";
    o.dep_name = "lilToon";
    o.raw_quote = "requires lilToon";
    o.source_span = "body";
    o.extraction_method = "prose";
    o.extracted_by = "deps/1";
    o.observed_at = "2026-01-01T00:00:00.000Z";
    o.processor_version = "1";
    return o;
  }
};

TEST_F(DependencyObservationsTest, InsertsReadBackAndListInOrder) {
  const std::string a = add_product("1");
  const std::string b = add_product("2");
  const DependencyObservation plain = ok(insert_dependency_observation(store(), finding(b)));
  EXPECT_GT(plain.observation_id, 0);
  EXPECT_EQ(plain.resolution_evidence, std::nullopt);
  EXPECT_FALSE(plain.confirmed_by_human);
  EXPECT_EQ(text("SELECT COALESCE(resolution_evidence, 'NULL') FROM dependency_observations"),
            "NULL");

  NewDependencyObservation resolved = finding(a);
  resolved.resolved_ref_product_id = b;
  resolved.version_hint = "1.8";
  resolved.resolution_evidence = {{"lilToon", "https://booth.pm/items/2", "description_link", {}}};
  resolved.run_id = "run";
  const DependencyObservation second = ok(insert_dependency_observation(store(), resolved));
  EXPECT_EQ(second.resolution_evidence, resolved.resolution_evidence);
  EXPECT_EQ(second.resolved_ref_product_id, b);
  const DependencyObservation third = ok(insert_dependency_observation(store(), finding(b)));

  EXPECT_EQ(ok(list_dependency_observations(store())),
            (std::vector<DependencyObservation>{plain, second, third}));
  EXPECT_EQ(ok(list_product_dependency_observations(store(), b)),
            (std::vector<DependencyObservation>{plain, third}));
  EXPECT_TRUE(ok(list_product_dependency_observations(store(), "booth:404")).empty());

  exec_sql(raw(),
           "UPDATE dependency_observations SET resolution_evidence = '[{\"x\":1}]' "
           "WHERE observation_id = " +
               std::to_string(second.observation_id));
  const BdlError corrupt = BdlError::corrupt_value("resolution_evidence", "[{\"x\":1}]");
  EXPECT_EQ(err(list_dependency_observations(store())), corrupt);
  EXPECT_EQ(err(list_product_dependency_observations(store(), a)), corrupt);
}

TEST_F(DependencyObservationsTest, TheTableRefusesBadRowsAndKeepsNothing) {
  const std::string a = add_product("1");
  struct Case {
    std::string name;
    void (*vary)(NewDependencyObservation&);
  };
  const std::vector<Case> cases = {
      {"capital kind", [](NewDependencyObservation& o) { o.dep_kind = "Shader"; }},
      {"unknown span", [](NewDependencyObservation& o) { o.source_span = "footer"; }},
      {"unknown method", [](NewDependencyObservation& o) { o.extraction_method = "guess"; }},
      {"unknown product", [](NewDependencyObservation& o) { o.product_id = "booth:404"; }},
      {"resolved without evidence",
       [](NewDependencyObservation& o) { o.resolved_ref_product_id = "booth:1"; }},
  };
  for (const Case& c : cases) {
    NewDependencyObservation o = finding(a);
    c.vary(o);
    EXPECT_EQ(err(insert_dependency_observation(store(), o)).kind, BdlErrorKind::Database)
        << c.name;
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM dependency_observations"), "0");
}

}  // namespace
}  // namespace telvo::bdl_store::test
