// Dependency queries: name equality, kind filter, order, paging, product facts, resolutions,
// advisories, closed-set words, and the JSON forms of the answers.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/booth_pages/dependency_queries.hpp"
#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/dependency_observations.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition {
namespace {

class DependencyQueriesTest : public bdl_store::test::StoreTest {
 protected:
  void add_product(const std::string& native, std::optional<std::string> source_url = std::nullopt,
                   std::optional<std::string> availability = std::nullopt) {
    auto o = bdl_store::test::observation(native);
    if (source_url) o.source_url = *source_url;
    o.availability = availability;
    ASSERT_TRUE(bdl_store::record_product_observation(store(), o).has_value());
  }

  std::int64_t observe(const std::string& product, const std::string& name, const std::string& kind = "shader",
                       const std::string& method = "explicit_heading",
                       std::optional<std::string> resolved = std::nullopt, bool confirmed = false) {
    bdl_store::NewDependencyObservation o;
    o.product_id = product;
    o.dep_kind = kind;
    o.dep_name = name;
    o.raw_quote = "quote " + name;
    o.source_span = "body";
    o.extraction_method = method;
    o.extracted_by = "x";
    o.observed_at = "t";
    o.processor_version = "p";
    if (resolved) {
      o.resolved_ref_product_id = resolved;
      o.resolution_evidence.push_back({"l", "u", "body", std::nullopt});
    }
    auto inserted = bdl_store::insert_dependency_observation(store(), o);
    EXPECT_TRUE(inserted.has_value());
    if (confirmed) {
      bdl_store::test::exec_sql(raw(), "UPDATE dependency_observations SET confirmed_by_human=1 WHERE observation_id=" +
                                           std::to_string(inserted->observation_id));
    }
    return inserted.has_value() ? inserted->observation_id : 0;
  }

  DependencyQueriesExecutor executor() { return DependencyQueriesExecutor(store_ptr()); }
  std::shared_ptr<bdl_store::BdlStore> store_ptr() {
    return std::shared_ptr<bdl_store::BdlStore>(&store(), [](bdl_store::BdlStore*) {});
  }
};

TEST_F(DependencyQueriesTest, LookupMatchesWholeNamesInProductOrderAndPages) {
  add_product("12", std::nullopt, "https://schema.org/InStock");
  add_product("3");
  observe("booth:3", "toon");
  observe("booth:12", "TOON", "tool_package");
  observe("booth:12", "Toon");
  observe("booth:12", "Toon Shader");
  observe("booth:3", "Toon");
  const auto queries = executor();
  auto all = queries.lookup_dependency_product("Toon", 50, 0, std::nullopt);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->total, 4);
  std::vector<std::string> order;
  for (const auto& m : all->matches) order.push_back(m.product_id + "/" + m.dep_name);
  EXPECT_EQ(order, (std::vector<std::string>{"booth:12/TOON", "booth:12/Toon", "booth:3/toon", "booth:3/Toon"}));
  EXPECT_EQ(all->matches[0].product_title, "Product 12");
  EXPECT_EQ(all->matches[0].availability_status, bdl_store::AvailabilityStatus::Available);
  EXPECT_EQ(all->matches[2].availability_status, bdl_store::AvailabilityStatus::Unknown);

  auto shaders = queries.lookup_dependency_product("toon", 50, 0, DependencyKind::Shader);
  EXPECT_EQ(shaders->total, 3);
  auto page = queries.lookup_dependency_product("toon", 2, 2, std::nullopt);
  EXPECT_EQ(page->total, 4);
  ASSERT_EQ(page->matches.size(), 2u);
  EXPECT_EQ(page->matches[0].dep_name, "toon");
  auto past = queries.lookup_dependency_product("toon", 2, 9, std::nullopt);
  EXPECT_EQ(past->total, 4);
  EXPECT_TRUE(past->matches.empty());
}

TEST_F(DependencyQueriesTest, AdvisoriesFollowConfirmationMethodAndHost) {
  add_product("1");
  add_product("2", "https://user@Shop.BOOTH.pm:8443/items/2");
  add_product("3", "https://example.com/items/3");
  observe("booth:1", "a", "shader", "bullet", "booth:2", true);
  observe("booth:1", "b", "shader", "explicit_heading", "booth:2", true);
  observe("booth:1", "c", "shader", "prose", "booth:2", true);
  observe("booth:1", "d", "shader", "one_line", "booth:3", true);
  observe("booth:1", "e", "shader", "bullet", "booth:2", false);
  const auto queries = executor();
  auto advisory = [&](const std::string& name) { return queries.lookup_dependency_product(name, 50, 0, std::nullopt)->matches.at(0); };
  EXPECT_EQ(advisory("a").advisory, (InstallAdvisoryV05{InstallSource::BoothPage, AdvisoryConfidence::Weak}));
  EXPECT_EQ(advisory("b").advisory, (InstallAdvisoryV05{InstallSource::BoothPage, AdvisoryConfidence::Strong}));
  EXPECT_EQ(advisory("c").advisory, std::nullopt);
  EXPECT_EQ(advisory("c").resolved_product_id, "booth:2");
  EXPECT_EQ(advisory("d").advisory, (InstallAdvisoryV05{InstallSource::ExternalPage, AdvisoryConfidence::Strong}));
  EXPECT_EQ(advisory("e").resolved_product_id, std::nullopt);
  EXPECT_EQ(advisory("e").advisory, std::nullopt);

  auto listed = queries.list_dependencies_by_product("booth:1");
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  const auto& unconfirmed = (*listed)->observations.at(4);
  ASSERT_TRUE(unconfirmed.resolution);
  EXPECT_FALSE(unconfirmed.resolution->confirmed);
  EXPECT_EQ(unconfirmed.resolution->evidence.size(), 1u);
}

TEST(DependencyHostTest, MarketplaceHost) {
  EXPECT_TRUE(url_host_is_marketplace("https://user@Shop.BOOTH.pm:8443/x", "booth.pm"));
  EXPECT_TRUE(url_host_is_marketplace("booth.pm/items/1", "booth.pm"));
  EXPECT_FALSE(url_host_is_marketplace("https:///x", "booth.pm"));
  EXPECT_FALSE(url_host_is_marketplace("https://notbooth.pm/", "booth.pm"));
}

TEST_F(DependencyQueriesTest, ListingAndForeignWords) {
  add_product("1");
  const auto queries = executor();
  auto none = queries.list_dependencies_by_product("booth:404");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const std::int64_t id = observe("booth:1", "n", "other", "link", "booth:1", false);
  // Rows the table's checks would refuse are written around them.
  bdl_store::test::exec_sql(raw(), "PRAGMA ignore_check_constraints=ON");
  bdl_store::test::exec_sql(raw(), "UPDATE dependency_observations SET resolution_evidence=NULL");
  auto listed = queries.list_dependencies_by_product("booth:1");
  ASSERT_TRUE(listed.has_value() && listed->has_value());
  EXPECT_EQ((*listed)->product_status, DependencyProductStatus::Complete);
  ASSERT_TRUE((*listed)->observations.at(0).resolution);
  EXPECT_TRUE((*listed)->observations.at(0).resolution->evidence.empty());
  auto json_value = json::to_value(**listed);
  ASSERT_TRUE(json_value.has_value());
  EXPECT_EQ(json::to_compact_string(*json_value),
            R"({"productId":"booth:1","productStatus":"complete","observations":[{"depKind":"other",)"
            R"("depName":"n","versionHint":null,"rawQuote":"quote n","sourceSpan":"body",)"
            R"("extractionMethod":"link","extractedBy":"x","observedAt":"t","resolution":)"
            R"({"productId":"booth:1","confirmed":false,"evidence":[]}}]})");

  bdl_store::test::exec_sql(raw(), "UPDATE dependency_observations SET dep_kind='plugin' WHERE observation_id=" +
                                       std::to_string(id));
  auto failed = queries.list_dependencies_by_product("booth:1");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "telvo.catalog.unavailable");
  EXPECT_EQ(failed.error().correlation_id, "corr-dependencies-queries-executor");
  EXPECT_FALSE(queries.lookup_dependency_product("n", 50, 0, std::nullopt).has_value());
  EXPECT_TRUE(queries.lookup_dependency_product("n", 50, 1, std::nullopt).has_value());
}

TEST(DependencyRecordsTest, MatchWritesNulls) {
  DependencyMatchV05 match;
  match.product_id = "booth:1";
  match.dep_name = "n";
  match.raw_quote = "q";
  DependenciesLookupResultV05 result{1, {match}};
  auto value = json::to_value(result);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_compact_string(*value),
            R"({"total":1,"matches":[{"productId":"booth:1","productTitle":null,"availabilityRaw":null,)"
            R"("availabilityStatus":"unknown","depKind":"other","depName":"n","versionHint":null,)"
            R"("rawQuote":"q","sourceSpan":"body","extractionMethod":"prose","resolvedProductId":null,)"
            R"("advisory":null}]})");
}

}  // namespace
}  // namespace telvo::acquisition
