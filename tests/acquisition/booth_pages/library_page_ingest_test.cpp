// The library and product page ingest on real stores: what a page records, the legacy catalog sync
// run it advances (start, supersede, complete, with warnings for refused items), run ids that name
// other tasks, pages that are not library pages, and databases that cannot write.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "acquisition/booth_pages/catalog_error_codes.hpp"
#include "acquisition/booth_pages/library_page_ingest.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/task_test_support.hpp"
#include "support/booth_page_samples.hpp"
#include "support/fake_clock.hpp"
#include "support/held_database.hpp"
#include "support/temp_dir.hpp"

namespace telvo::acquisition::library_page_ingest_test {
namespace {

using orchestrator::TaskState;
using telvo::testing::kItemPage;
using telvo::testing::library_html;

constexpr std::string_view kFetchedAt = "2026-01-01T00:00:00.000Z";

class LibraryPageIngestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_ = orchestrator::test::open_store(dir_.path() / "tasks.db");
    auto library = bdl_store::open_bdl_store(dir_.path() / "library.db");
    ASSERT_TRUE(library.has_value());
    library_ = std::move(library).value();
    clock_.set("2026-01-02T03:04:05.000Z");
    sink_ = [this](orchestrator::TaskEvent event) {
      events_.push_back(std::string(json::enum_name(event.kind)) + ":" + std::string(json::enum_name(event.state)));
    };
  }

  static LibraryPageRequest page(std::string html, std::optional<std::string> run = std::nullopt,
                                 std::uint64_t number = 1) {
    return LibraryPageRequest{.schema_version = "0.2",
                              .html = std::move(html),
                              .source_url = "https://accounts.booth.pm/library",
                              .fetched_at = std::string(kFetchedAt),
                              .run_id = std::move(run),
                              .library_type = std::nullopt,
                              .page_number = number};
  }
  Result<json::Value, PageIngestError> ingest(const LibraryPageRequest& request) {
    return ingest_library_page(*tasks_, *library_, request, clock_, sink_);
  }
  // "ok", the refusal, or which database failed.
  std::string outcome(const LibraryPageRequest& request) {
    auto answer = ingest(request);
    if (answer.has_value()) return "ok";
    if (const auto* refusal = std::get_if<PageRefusal>(&answer.error())) {
      return *refusal == PageRefusal::run_not_allowed ? "run_not_allowed" : "not_a_library_page";
    }
    return std::holds_alternative<bdl_store::BdlError>(answer.error()) ? "library_failed" : "tasks_failed";
  }
  std::vector<std::string> take_events() { return std::exchange(events_, {}); }
  std::string task_state(std::string_view id) {
    auto task = tasks_->load_task(id).value();
    return task ? std::string(json::enum_name(task->state)) : "none";
  }
  std::uint64_t catalog_total() { return bdl_store::list_catalog_products(*library_, {}).value().total; }

  telvo::testing::TempDir dir_;
  telvo::testing::FakeClock clock_;
  std::shared_ptr<orchestrator::SqliteTaskStore> tasks_;
  std::shared_ptr<bdl_store::BdlStore> library_;
  TaskEventSink sink_;
  std::vector<std::string> events_;
};

TEST_F(LibraryPageIngestTest, ALibraryPageRecordsItsProductsAndTheirFiles) {
  auto answer = ingest(page(library_html(true)));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(json::to_compact_string(*answer),
            "{\"schemaVersion\":\"0.2\",\"sourceUrl\":\"https://accounts.booth.pm/library\",\"parsedCount\":2,"
            "\"upsertedCount\":2,\"rejectedItems\":[],\"nextPageUrl\":\"?page=2\"}");
  EXPECT_EQ(catalog_total(), 2u);
  const auto files = bdl_store::list_product_downloadables(*library_, "booth:101").value();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].downloadable_id, 11);
  EXPECT_EQ(files[0].anchor_text, "a.zip");
  EXPECT_TRUE(bdl_store::list_product_downloadables(*library_, "booth:202").value().empty());
  EXPECT_TRUE(take_events().empty());  // no run named
}

TEST_F(LibraryPageIngestTest, AProductPageIsOneProductAndTouchesNoRun) {
  auto answer = ingest(page(kItemPage, "catalog-sync-p"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->get("parsedCount")->as_unsigned(), 1u);
  EXPECT_EQ(answer->get("upsertedCount")->as_unsigned(), 1u);
  EXPECT_TRUE(answer->get("nextPageUrl")->is_null());
  EXPECT_EQ(task_state("catalog-sync-p"), "none");
  EXPECT_TRUE(take_events().empty());
  EXPECT_TRUE(bdl_store::get_catalog_product_detail(*library_, "booth:303").value().has_value());

  // A product page without a library type leaves the one its library page recorded.
  LibraryPageRequest bought = page(library_html(false));
  bought.library_type = "bought";
  ASSERT_EQ(outcome(bought), "ok");
  std::string item_101 = kItemPage;
  item_101.replace(item_101.find("303"), 3, "101");
  ASSERT_EQ(outcome(page(item_101)), "ok");
  const auto detail = bdl_store::get_catalog_product_detail(*library_, "booth:101").value();
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->library_type, "bought");
}

// A library listing inside an element with 80,000 attributes: the parser never sees that element,
// so the page is answered as not a library page instead of holding the parser for many seconds.
TEST_F(LibraryPageIngestTest, PagesThatAreNotLibraryPages) {
  std::string heavy = "<html><body><div";
  for (int i = 0; i < 80000; ++i) heavy += " a" + std::to_string(i);
  heavy += ">" + library_html(false) + "</div></body></html>";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>x</p>", "not_a_library_page"},
      {heavy, "not_a_library_page"},
      {library_html(false), "ok"},
  };
  for (const auto& [html, expected] : cases) {
    SCOPED_TRACE(html.substr(0, 60));
    EXPECT_EQ(outcome(page(html, "catalog-sync-n")), expected);
  }
  EXPECT_EQ(catalog_total(), 2u);
  EXPECT_EQ(task_state("catalog-sync-n"), "succeeded");  // only the library page started and ended it
}

TEST_F(LibraryPageIngestTest, ALegacyRunAdvancesSupersedesAndCompletes) {
  ASSERT_EQ(outcome(page(library_html(true), "catalog-sync-old")), "ok");
  EXPECT_EQ(task_state("catalog-sync-old"), "running");
  take_events();

  // A new run cancels the old one and reaches running with its first page.
  ASSERT_EQ(outcome(page(library_html(true), "catalog-sync-new")), "ok");
  EXPECT_EQ(take_events(), (std::vector<std::string>{"task.completed:cancelled", "task.accepted:queued",
                                                     "task.stateChanged:preparing", "task.stateChanged:running"}));
  auto old_run = tasks_->load_task("catalog-sync-old").value();
  EXPECT_EQ(json::to_compact_string(*old_run->result),
            "{\"reason\":\"superseded_by_resync\",\"supersededBy\":\"catalog-sync-new\"}");
  auto events = tasks_->list_task_events_after("catalog-sync-new", 0).value();
  EXPECT_EQ(json::to_compact_string(events.back().payload),
            "{\"page\":1,\"pageParsedCount\":2,\"pageUpsertedCount\":2,\"pageRejectedCount\":0,"
            "\"nextPageUrl\":\"?page=2\"}");

  // The last page completes it; a page after the end records its products and leaves the run.
  ASSERT_EQ(outcome(page(library_html(false), "catalog-sync-new", 2)), "ok");
  EXPECT_EQ(take_events(), (std::vector<std::string>{"task.progressed:running", "task.completed:succeeded"}));
  EXPECT_EQ(task_state("catalog-sync-new"), "succeeded");
  ASSERT_EQ(outcome(page(library_html(false), "catalog-sync-new", 3)), "ok");
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(task_state("catalog-sync-new"), "succeeded");
}

TEST_F(LibraryPageIngestTest, ItemsTheLibraryRefusesAreListedAndTheRunEndsWithWarnings) {
  LibraryPageRequest request = page(library_html(false), "catalog-sync-w");
  request.library_type = "rented";  // the route refuses it; here every item's observation is refused
  auto answer = ingest(request);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->get("upsertedCount")->as_unsigned(), 0u);
  const json::Array& rejected = answer->get("rejectedItems")->as_array();
  ASSERT_EQ(rejected.size(), 2u);
  for (std::size_t i = 0; i < rejected.size(); ++i) {
    EXPECT_EQ(rejected[i].get("index")->as_unsigned(), i);
    EXPECT_EQ(rejected[i].get("code")->as_string(), kCatalogInvalidObservation);
    EXPECT_FALSE(rejected[i].get("reason")->as_string().empty());
  }
  EXPECT_EQ(catalog_total(), 0u);
  EXPECT_EQ(task_state("catalog-sync-w"), "succeeded_with_warnings");
  auto events = tasks_->list_task_events_after("catalog-sync-w", 0).value();
  EXPECT_EQ(events.back().payload.get("pageRejectedCount")->as_unsigned(), 2u);
}

TEST_F(LibraryPageIngestTest, RunIdsThatNameOtherTasksAreRefusedBeforeAnythingIsStored) {
  // A library sync run (its events hold a sync checkpoint) and a task whose correlation differs.
  ASSERT_TRUE(tasks_->insert_task_with_accepted_event({"catalog-sync-v3", "catalog-sync-v3", std::string(kFetchedAt)})
                  .has_value());
  ASSERT_TRUE(tasks_
                  ->commit_task_update("catalog-sync-v3", 1, kFetchedAt,
                                       orchestrator::TaskUpdate::StateChanged{
                                           json::parse_json_value_text("{\"operation\":\"catalog.sync\"}").value(),
                                           TaskState::preparing})
                  .has_value());
  ASSERT_TRUE(
      tasks_->insert_task_with_accepted_event({"catalog-sync-other", "corr", std::string(kFetchedAt)}).has_value());
  for (const std::string run :
       {"dl-x-a1", "catalog-sync-", "catalog-sync-a b", "catalog-sync-v3", "catalog-sync-other"}) {
    SCOPED_TRACE(run);
    EXPECT_EQ(outcome(page(library_html(false), run)), "run_not_allowed");
    EXPECT_EQ(outcome(page(kItemPage, run)), "run_not_allowed");
  }
  EXPECT_EQ(catalog_total(), 0u);
  EXPECT_EQ(task_state("catalog-sync-v3"), "preparing");
  // A new legacy run does not supersede a library sync run.
  ASSERT_EQ(outcome(page(library_html(true), "catalog-sync-legacy")), "ok");
  EXPECT_EQ(task_state("catalog-sync-v3"), "preparing");
}

// Another program holds one of the databases: the library's stops the page at its first product,
// the task database's after the products, before the run starts. Either way the same page sent
// again is taken whole.
TEST_F(LibraryPageIngestTest, ADatabaseThatCannotWriteFailsThePage) {
  struct Case {
    std::string database, outcome;
    std::uint64_t products_kept;
  };
  const std::vector<Case> cases = {{"library.db", "library_failed", 0}, {"tasks.db", "tasks_failed", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.database);
    const std::string run = "catalog-sync-held-" + c.database.substr(0, c.database.find('.'));
    {
      telvo::testing::HeldDatabase held(dir_.path() / c.database);
      EXPECT_EQ(outcome(page(library_html(false), run)), c.outcome);
    }
    EXPECT_EQ(catalog_total(), c.products_kept);
    EXPECT_EQ(task_state(run), "none");
    EXPECT_TRUE(take_events().empty());
    ASSERT_EQ(outcome(page(library_html(false), run)), "ok");
    EXPECT_EQ(catalog_total(), 2u);
    EXPECT_EQ(task_state(run), "succeeded");
    take_events();
  }
}

}  // namespace
}  // namespace telvo::acquisition::library_page_ingest_test
