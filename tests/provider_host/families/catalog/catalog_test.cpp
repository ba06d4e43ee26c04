// The "catalog." and "dependencies." families: read routes and their parameter errors, the library
// page route's params, answer and refusals (the ingest's own work is tested with it in
// tests/acquisition/booth_pages), the library sync route's kind checks and codes, store failures,
// enrichment parameters, and the dependency routes' availability and parameters.
#include <gtest/gtest.h>

#include "acquisition/booth_pages/dependency_queries.hpp"
#include "provider_host/families/shared/acquisition_route_fixture.hpp"
#include "provider_host/families/catalog/catalog.hpp"
#include "provider_host/families/dependencies.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "support/booth_page_samples.hpp"

namespace telvo::provider_host::test {
namespace {

using testing::kItemPage;
using testing::library_html;

std::string page_params(const std::string& html, const std::string& extra = "") {
  json::Object out;
  out.insert("schemaVersion", json::Value("0.2"));
  out.insert("html", json::Value(html));
  out.insert("sourceUrl", json::Value("https://accounts.booth.pm/library"));
  out.insert("fetchedAt", json::Value("2026-01-01T00:00:00.000Z"));
  std::string text = compact_json(json::Value(std::move(out)));
  if (!extra.empty()) text = text.substr(0, text.size() - 1) + "," + extra + "}";
  return text;
}

class CatalogRoutesTest : public AcquisitionRouteFixture {
 protected:
  json::Value catalog(const std::string& method, const std::string& params, const std::string& extra = "{}") {
    return send(make_catalog_family, method, params, extra);
  }
  json::Value ingest(const std::string& params) { return catalog("catalog.ingestLibraryPage", params); }
  std::uint64_t catalog_total() {
    return catalog("catalog.list", "{}").get("value")->get("result")->get("total")->as_unsigned();
  }
  std::string task_state(const std::string& id) {
    auto task = facilities.store->load_task(id).value();
    return task ? std::string(json::enum_name(task->state)) : "none";
  }
};

TEST_F(CatalogRoutesTest, ReadRouteErrors) {
  struct Case {
    std::string method, params, code;
  };
  const std::vector<Case> cases = {
      {"catalog.list", "", "telvo.catalog.invalid_params"},
      {"catalog.list", "{\"limit\":0}", "telvo.catalog.invalid_params"},
      {"catalog.list", "{\"limit\":201}", "telvo.catalog.invalid_params"},
      {"catalog.list", "{\"offset\":-1}", "telvo.catalog.invalid_params"},
      {"catalog.list", "{\"text\":\"\"}", "telvo.catalog.invalid_params"},
      {"catalog.list", "{\"libraryType\":\"rented\"}", "telvo.catalog.invalid_params"},
      {"catalog.list", "{\"extra\":1}", "telvo.catalog.invalid_params"},
      {"catalog.list", "{\"libraryType\":\"\"}", "ok"},
      {"catalog.List", "{}", "telvo.provider.unknown_method"},
      {"catalog.detail", "{\"productId\":\"\"}", "telvo.catalog.invalid_params"},
      {"catalog.detail", "{\"productId\":\"booth:1\",\"x\":1}", "telvo.catalog.invalid_params"},
      {"catalog.detail", "{\"productId\":\"booth:999\"}", "telvo.catalog.product_not_found"},
      {"catalog.productDownloadables", "{\"productId\":\"booth:999\"}", "telvo.catalog.product_not_found"},
      {"catalog.status", "{\"a\":1}", "telvo.catalog.invalid_params"},
      {"catalog.status", "", "telvo.catalog.invalid_params"},
      {"catalog.searchProducts", "{}", "telvo.catalog.invalid_params"},  // kind is not "query"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    const json::Value answer = catalog(c.method, c.params);
    EXPECT_EQ(code_of(answer), c.code);
    if (c.code != "ok") {
      EXPECT_EQ(answer.get("error")->get("params"), nullptr);
    }
  }
  const json::Value status = catalog("catalog.status", "{}");
  EXPECT_EQ(compact_json(*status.get("value")->get("result")->get("health")), "\"unknown\"");
  RouteFacilities missing;
  const json::Value payload = parse_json("{}");
  for (const std::string method : {"catalog.list", "catalog.nothing"}) {
    EXPECT_EQ(code_of(answer_by_family(make_catalog_family, missing, RouteRequest{method, payload, "r", "c"})),
              "telvo.catalog.unavailable");
  }
}

// The list's params in odd forms: each is served, or refused with exactly the answer of an
// unknown member, whichever member fails.
TEST_F(CatalogRoutesTest, ListParamsInOddFormsAreServedOrGetTheOneRefusal) {
  struct Case {
    std::string params;
    bool served;
  };
  const std::vector<Case> cases = {
      {"null", false},
      {"[]", false},
      {"[10]", false},
      {"\"x\"", false},
      {"{}", true},
      {"{\"text\":null,\"availabilityStatus\":null,\"libraryType\":null}", true},
      {"{\"text\":\"a\",\"availabilityStatus\":\"available\",\"libraryType\":\"gifts\",\"limit\":200,"
       "\"offset\":0}",
       true},
      {"{\"text\":1}", false},
      {"{\"text\":[\"a\"]}", false},
      {"{\"availabilityStatus\":\"gone\"}", false},
      {"{\"availabilityStatus\":1}", false},
      {"{\"libraryType\":1}", false},
      {"{\"limit\":null}", false},
      {"{\"limit\":1.0}", false},
      {"{\"limit\":\"10\"}", false},
      {"{\"limit\":-1}", false},
      {"{\"limit\":18446744073709551615}", false},
      {"{\"offset\":null}", false},
      {"{\"offset\":1.5}", false},
      {"{\"offset\":18446744073709551615}", false},
      {"{\"offset\":9223372036854775807}", true},
      {"{\"Limit\":10}", false},
      {"{\"limit\":10,\"extra\":null}", false},
  };
  const std::string refusal = compact_json(catalog("catalog.list", "{\"extra\":1}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const json::Value answer = catalog("catalog.list", c.params);
    if (c.served) {
      EXPECT_EQ(code_of(answer), "ok") << compact_json(answer);
    } else {
      EXPECT_EQ(compact_json(answer), refusal);
    }
  }
}

TEST_F(CatalogRoutesTest, LibraryPageFillsTheCatalog) {
  const json::Value answer = ingest(page_params(library_html(true), "\"libraryType\":\"bought\""));
  ASSERT_EQ(code_of(answer), "ok") << compact_json(answer);
  EXPECT_EQ(compact_json(*answer.get("value")),
            "{\"schemaVersion\":\"0.2\",\"sourceUrl\":\"https://accounts.booth.pm/library\",\"parsedCount\":2,"
            "\"upsertedCount\":2,\"rejectedItems\":[],\"nextPageUrl\":\"?page=2\"}");
  const json::Value list = catalog("catalog.list", "{\"limit\":1}");
  EXPECT_EQ(list.get("value")->get("schemaVersion")->as_string(), "0.6");
  EXPECT_EQ(list.get("value")->get("result")->get("total")->as_unsigned(), 2u);
  EXPECT_EQ(list.get("value")->get("result")->get("entries")->as_array().size(), 1u);
  EXPECT_EQ(code_of(catalog("catalog.detail", "{\"productId\":\"booth:101\"}")), "ok");
  const json::Value files = catalog("catalog.productDownloadables", "{\"productId\":\"booth:101\"}");
  EXPECT_EQ(compact_json(*files.get("value")),
            "{\"schemaVersion\":\"0.7\",\"operation\":\"catalog.productDownloadables\",\"result\":{\"productId\":"
            "\"booth:101\",\"items\":[{\"downloadableId\":11,\"fileName\":\"a.zip\"}]}}");
  EXPECT_TRUE(take_events().empty());  // no run named
}

TEST_F(CatalogRoutesTest, PageParameterErrors) {
  struct Case {
    std::string params, code;
  };
  const std::vector<Case> cases = {
      {"{\"schemaVersion\":\"0.4\",\"html\":\"x\",\"sourceUrl\":\"u\",\"fetchedAt\":\"t\"}",
       "telvo.catalog.unsupported_schema"},
      {"{\"schemaVersion\":2,\"html\":\"x\",\"sourceUrl\":\"u\",\"fetchedAt\":\"t\"}", "telvo.catalog.unsupported_schema"},
      {"{\"schemaVersion\":\"0.2\",\"html\":\"\",\"sourceUrl\":\"u\",\"fetchedAt\":\"t\"}", "telvo.catalog.invalid_params"},
      {page_params(library_html(false), "\"libraryType\":\"rented\""), "telvo.catalog.invalid_params"},
      {page_params(library_html(false), "\"libraryType\":5"), "ok"},
      {"{\"schemaVersion\":\"0.2\",\"html\":\"<p>x</p>\",\"sourceUrl\":\"u\",\"fetchedAt\":\"t\"}",
       "telvo.catalog.not_a_library_page"},
      // Schema 0.3 belongs to the library sync route, which wants kind "command".
      {"{\"schemaVersion\":\"0.3\",\"runId\":\"catalog-sync-a\"}", "telvo.catalog.invalid_params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.substr(0, 60));
    EXPECT_EQ(code_of(ingest(c.params)), c.code);
  }
  for (const auto& [method, kind] : std::vector<std::pair<std::string, std::string>>{
           {"catalog.librarySyncStatus", "command"}, {"catalog.beginLibrarySync", "query"}}) {
    EXPECT_EQ(code_of(catalog(method, "{}", "{\"kind\":\"" + kind + "\"}")), "telvo.catalog.invalid_params");
  }
}

TEST_F(CatalogRoutesTest, LibrarySyncRunsThroughTheSyncServiceAndKeepsItsCodes) {
  const json::Value missing = catalog("catalog.librarySyncStatus",
                                      R"({"schemaVersion":"0.3","runId":"catalog-sync-none"})", R"({"kind":"query"})");
  EXPECT_EQ(code_of(missing), "telvo.catalog.run_not_found");
  EXPECT_EQ(error_member(missing, "messageKey"), "errors.catalog.syncFailed");
  EXPECT_EQ(error_member(missing, "category"), "validation");

  const json::Value begun = catalog("catalog.beginLibrarySync",
                                    R"({"schemaVersion":"0.3","runId":"catalog-sync-r1","libraryTypes":["bought"]})",
                                    R"({"kind":"command"})");
  ASSERT_EQ(code_of(begun), "ok") << compact_json(begun);
  EXPECT_FALSE(take_events().empty());  // the run's events reach the runtime queue
  const json::Value status = catalog("catalog.librarySyncStatus",
                                     R"({"schemaVersion":"0.3","runId":"catalog-sync-r1"})", R"({"kind":"query"})");
  ASSERT_EQ(code_of(status), "ok") << compact_json(status);
  EXPECT_EQ(status.get("value")->get("runId")->as_string(), "catalog-sync-r1");
  // A page of this sync run's protocol is not a legacy page: a 0.2 page naming it is refused.
  EXPECT_EQ(code_of(ingest(page_params(library_html(false), "\"runId\":\"catalog-sync-r1\""))),
            "telvo.catalog.invalid_params");
}

// While another program holds the library database, a page is the family's store failure,
// retryable, and nothing records it: the same page sent again is read again.
TEST_F(CatalogRoutesTest, APageTheStoreCannotWriteFailsWholeAndIsReadAgain) {
  const auto refused_as_busy = [](const json::Value& answer, std::string_view key) {
    EXPECT_EQ(code_of(answer), "telvo.catalog.store_failed") << compact_json(answer);
    EXPECT_EQ(error_member(answer, "messageKey"), key);
    EXPECT_EQ(error_member(answer, "category"), "internal");
    const json::Value* error = answer.get("error");
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->get("retryable")->as_bool());
  };
  const std::string legacy = page_params(library_html(false), R"("runId":"catalog-sync-held")");
  std::optional<HeldDatabase> held(std::in_place, dir / "library.db");
  refused_as_busy(ingest(legacy), "errors.catalog.storeFailed");
  held.reset();
  EXPECT_EQ(catalog_total(), 0u);
  EXPECT_EQ(task_state("catalog-sync-held"), "none");  // the run was not advanced
  const json::Value legacy_again = ingest(legacy);
  ASSERT_EQ(code_of(legacy_again), "ok") << compact_json(legacy_again);
  EXPECT_EQ(legacy_again.get("value")->get("upsertedCount")->as_unsigned(), 2u);
  EXPECT_EQ(task_state("catalog-sync-held"), "succeeded");

  const std::string run = R"("runId":"catalog-sync-held3")";
  ASSERT_EQ(code_of(catalog("catalog.beginLibrarySync", "{\"schemaVersion\":\"0.3\"," + run + R"(,"libraryTypes":["bought"]})",
                            R"({"kind":"command"})")),
            "ok");
  const std::string html = "<html><body><div class='market-items'><ul><li class='item-card' data-product-id='404' "
                           "data-product-name='Gloves'><a href='https://booth.pm/ja/items/404'>x</a></li></ul></div>"
                           "</body></html>";
  json::Object page;
  page.insert("schemaVersion", json::Value("0.3"));
  page.insert("runId", json::Value("catalog-sync-held3"));
  page.insert("libraryType", json::Value("bought"));
  page.insert("pageNumber", json::Value(1u));
  page.insert("sourceUrl", json::Value("https://accounts.booth.pm/library?page=1"));
  page.insert("html", json::Value(html));
  page.insert("fetchedAt", json::Value("2026-01-01T00:00:00.000Z"));
  const std::string sync_page = compact_json(json::Value(std::move(page)));
  held.emplace(dir / "library.db");
  refused_as_busy(catalog("catalog.ingestLibraryPage", sync_page, R"({"kind":"command"})"), "errors.catalog.syncFailed");
  held.reset();
  const json::Value status = catalog("catalog.librarySyncStatus", "{\"schemaVersion\":\"0.3\"," + run + "}",
                                     R"({"kind":"query"})");
  EXPECT_EQ(status.get("value")->get("pages")->as_unsigned(), 0u) << compact_json(status);  // no receipt
  const json::Value taken = catalog("catalog.ingestLibraryPage", sync_page, R"({"kind":"command"})");
  ASSERT_EQ(code_of(taken), "ok") << compact_json(taken);
  EXPECT_EQ(taken.get("value")->get("upsertedCount")->as_unsigned(), 1u);
  EXPECT_EQ(code_of(catalog("catalog.detail", R"({"productId":"booth:404"})")), "ok");
}

TEST_F(CatalogRoutesTest, EnrichmentParameterErrors) {
  const std::string query = "{\"kind\":\"query\"}";
  const std::string command = "{\"kind\":\"command\",\"commandId\":\"c1\"}";
  const std::string observe_base = "\"schemaVersion\":\"0.1\",\"productId\":\"booth:7\",\"body\":\"{}\"";
  struct Case {
    std::string method, params, extra, code;
  };
  const std::vector<Case> cases = {
      {"catalog.enrichmentQueue", "{\"schemaVersion\":\"0.1\",\"limit\":0}", query, "telvo.catalog.invalid_params"},
      {"catalog.enrichmentQueue", "{\"schemaVersion\":\"0.1\",\"limit\":61}", query, "telvo.catalog.invalid_params"},
      {"catalog.enrichmentQueue", "{\"schemaVersion\":\"0.2\",\"limit\":5}", query, "telvo.catalog.invalid_params"},
      {"catalog.enrichmentQueue", "{\"schemaVersion\":\"0.1\",\"limit\":5,\"x\":1}", query,
       "telvo.catalog.invalid_params"},
      {"catalog.enrichmentQueue", "{\"schemaVersion\":\"0.1\",\"limit\":5}", command, "telvo.catalog.invalid_params"},
      {"catalog.enrichmentQueue", "{\"schemaVersion\":\"0.1\",\"limit\":60}", query, "ok"},
      // Any value is read as the record: absent params are refused, its array form is taken.
      {"catalog.enrichmentQueue", "", query, "telvo.catalog.invalid_params"},
      {"catalog.enrichmentQueue", "[\"0.1\",60]", query, "ok"},
      {"catalog.beginEnrichment", "{\"schemaVersion\":\"0.1\",\"productId\":\"booth:1\"}", "{\"kind\":\"command\"}",
       "telvo.catalog.invalid_params"},
      {"catalog.beginEnrichment", "{\"schemaVersion\":\"0.1\",\"productId\":\"booth:\"}", command,
       "telvo.catalog.invalid_params"},
      {"catalog.beginEnrichment", "{\"schemaVersion\":\"0.1\",\"productId\":\"booth:1a\"}", command,
       "telvo.catalog.invalid_params"},
      {"catalog.beginEnrichment", "{\"schemaVersion\":\"0.1\",\"productId\":\"booth:123456789012345678901\"}", command,
       "telvo.catalog.invalid_params"},
      {"catalog.beginEnrichment", "{\"schemaVersion\":\"0.1\",\"productId\":\"booth:1\"}", command, "ok"},
      {"catalog.observeProduct",
       "{" + observe_base +
           ",\"format\":\"json\",\"sourceUrl\":\"https://booth.pm/en/items/7.json\",\"fetchedAt\":"
           "\"2026-01-01T00:00:60.000Z\"}",
       command, "telvo.catalog.invalid_params"},
      {"catalog.observeProduct",
       "{" + observe_base +
           ",\"format\":\"json\",\"sourceUrl\":\"https://booth.pm/en/items/7\",\"fetchedAt\":"
           "\"2026-01-01T00:00:00.000Z\"}",
       command, "telvo.catalog.invalid_params"},
      {"catalog.observeProduct",
       "{" + observe_base +
           ",\"format\":\"json\",\"sourceUrl\":\"https://booth.pm/en/items/8.json\",\"fetchedAt\":"
           "\"2026-01-01T00:00:00.000Z\"}",
       command, "telvo.catalog.invalid_params"},
      {"catalog.observeProduct",
       "{\"schemaVersion\":\"0.1\",\"productId\":\"booth:7\",\"body\":\"\",\"format\":\"html\",\"sourceUrl\":"
       "\"https://booth.pm/ja/items/7\",\"fetchedAt\":\"2026-01-01T00:00:00.000Z\"}",
       command, "telvo.catalog.invalid_params"},
      {"catalog.observeProduct",
       "{\"schemaVersion\":\"0.1\",\"productId\":\"booth:7\",\"body\":\"" +
           std::string(kItemPage).replace(kItemPage.find("303"), 3, "304") +
           "\",\"format\":\"html\",\"sourceUrl\":\"https://booth.pm/ja/items/7\","
           "\"fetchedAt\":\"2026-01-01T00:00:00.000Z\"}",
       command, "telvo.catalog.product_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params.substr(0, 80));
    EXPECT_EQ(code_of(catalog(c.method, c.params, c.extra)), c.code);
  }
}

TEST_F(CatalogRoutesTest, DependencyRoutes) {
  // Without a warehouse the family is unavailable, also for a name it does not know.
  for (const std::string method : {"dependencies.lookup", "dependencies.nothing"}) {
    EXPECT_EQ(code_of(send(make_dependencies_family, method, "{\"name\":\"x\"}")), "telvo.catalog.unavailable");
  }
  auto warehouse = std::make_shared<WarehouseFacilities>();
  warehouse->dependencies = std::make_shared<acquisition::DependencyQueriesExecutor>(facilities.library);
  add_warehouse(warehouse);
  struct Case {
    std::string method, params, code;
  };
  const std::vector<Case> cases = {
      {"dependencies.lookup", "", "telvo.catalog.invalid_params"},
      {"dependencies.lookup", "{\"name\":\"\"}", "telvo.catalog.invalid_params"},
      {"dependencies.lookup", "{\"name\":\"x\",\"limit\":201}", "telvo.catalog.invalid_params"},
      {"dependencies.lookup", "{\"name\":\"x\",\"offset\":-1}", "telvo.catalog.invalid_params"},
      {"dependencies.lookup", "{\"name\":\"x\",\"limit\":1.5}", "telvo.catalog.invalid_params"},
      {"dependencies.lookup", "{\"name\":\"x\",\"depKind\":\"paint\"}", "telvo.catalog.invalid_params"},
      {"dependencies.lookup", "{\"name\":\"x\",\"extra\":1}", "telvo.catalog.invalid_params"},
      {"dependencies.lookup", "{\"name\":\"x\",\"depKind\":\"shader\",\"limit\":null}", "ok"},
      {"dependencies.listByProduct", "{\"productId\":\"booth:\"}", "telvo.catalog.invalid_params"},
      {"dependencies.listByProduct", "{\"productId\":\"booth:1x\"}", "telvo.catalog.invalid_params"},
      {"dependencies.listByProduct", "{\"productId\":\"booth:12345678901234567890\"}",
       "telvo.catalog.product_not_found"},
      // The one product key rule: no leading zero, at most 20 digits.
      {"dependencies.listByProduct", "{\"productId\":\"booth:123456789012345678901\"}", "telvo.catalog.invalid_params"},
      {"dependencies.listByProduct", "{\"productId\":\"booth:01\"}", "telvo.catalog.invalid_params"},
      {"dependencies.Lookup", "{}", "telvo.provider.unknown_method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.params);
    const json::Value answer = send(make_dependencies_family, c.method, c.params);
    EXPECT_EQ(code_of(answer), c.code);
    if (c.code == "ok") {
      EXPECT_EQ(answer.get("value")->get("schemaVersion")->as_string(), "0.6");
    }
  }
}

}  // namespace
}  // namespace telvo::provider_host::test
