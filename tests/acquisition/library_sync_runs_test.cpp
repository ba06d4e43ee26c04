// Library sync runs through the request handler on real stores: begin, page order and next links,
// repeated pages, item rejections, finishing rules, cancellation and the inspection mark.
#include <gtest/gtest.h>

#include "acquisition/booth_pages/catalog_sync.hpp"
#include "bdl_store/bdl_store.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/task_test_support.hpp"
#include "support/named_methods.hpp"

namespace telvo::acquisition {
namespace {

using orchestrator::TaskState;

constexpr std::string_view kGifts = "https://accounts.booth.pm/library/gifts";
constexpr std::string_view kBought = "https://accounts.booth.pm/library";

std::string listing(std::string_view items, std::string_view next = "") {
  std::string html = "<html><body><div class='market-items'><ul>" + std::string(items) + "</ul></div>";
  if (!next.empty()) html += "<a rel='next' href='" + std::string(next) + "'>next</a>";
  return html + "</body></html>";
}

std::string card(std::string_view id) {
  std::string html = "<li class='item-card' data-product-id='" + std::string(id) + "' data-product-name='P" +
                     std::string(id) + "'><a href='https://booth.pm/ja/items/" + std::string(id) + "'>x</a>";
  return html + "</li>";
}

class SyncRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tasks_ = orchestrator::test::open_store(dir_.path() / "tasks.db");
    auto library = bdl_store::open_bdl_store(dir_.path() / "bdl.db");
    ASSERT_TRUE(library.has_value());
    library_ = std::move(library).value();
    sink_ = [this](orchestrator::TaskEvent event) { events_.push_back(std::move(event)); };
  }

  Result<json::Value, std::string> call(std::string_view method, const json::Value& params, bool inspect = false) {
    return handle_library_sync_request(*tasks_, *library_, telvo::test::sync_method(method), params,
                                       "2026-02-01T00:00:00.000Z", inspect, sink_);
  }
  std::string outcome(std::string_view method, const json::Value& params, bool inspect = false) {
    auto answer = call(method, params, inspect);
    return answer.has_value() ? "ok" : answer.error();
  }
  static json::Value begin(std::string_view run, std::string_view types) {
    return json::parse_json_value_text(R"({"schemaVersion":"0.3","runId":")" + std::string(run) +
                                       R"(","libraryTypes":)" + std::string(types) + "}")
        .value();
  }
  static json::Value page(std::string_view run, std::uint64_t number, std::string_view type, std::string url,
                          const std::string& html) {
    json::Object o;
    o.insert("schemaVersion", json::Value("0.3"));
    o.insert("runId", json::Value(run));
    o.insert("libraryType", json::Value(type));
    o.insert("pageNumber", json::Value(number));
    o.insert("sourceUrl", json::Value(std::move(url)));
    o.insert("html", json::Value(html));
    o.insert("fetchedAt", json::Value("2026-02-01T00:00:00.000Z"));
    return json::Value(std::move(o));
  }
  static json::Value finish(std::string_view run, std::string_view outcome, std::string_view error = "") {
    std::string text = R"({"schemaVersion":"0.3","runId":")" + std::string(run) + R"(","outcome":")" +
                       std::string(outcome) + "\"";
    if (error == "null") text += R"(,"errorCode":null)";
    else if (!error.empty()) text += R"(,"errorCode":")" + std::string(error) + "\"";
    return json::parse_json_value_text(text + "}").value();
  }
  static json::Value status(std::string_view run) {
    return json::parse_json_value_text(R"({"schemaVersion":"0.3","runId":")" + std::string(run) + "\"}").value();
  }
  orchestrator::StoredTask load(std::string_view id) { return **tasks_->load_task(id); }

  telvo::testing::TempDir dir_;
  std::shared_ptr<orchestrator::SqliteTaskStore> tasks_;
  std::shared_ptr<bdl_store::BdlStore> library_;
  TaskEventSink sink_;
  std::vector<orchestrator::TaskEvent> events_;
};

TEST_F(SyncRunTest, BeginChecks) {
  const std::vector<std::pair<json::Value, std::string>> rows = {
      {begin("catalog-sync-2026:01_a.b-c", R"(["gifts","bought"])"), "ok"},
      {begin("catalog-sync-2026:01_a.b-c", R"(["gifts","bought"])"), "ok"},
      {begin("catalog-sync-2026:01_a.b-c", R"(["bought","gifts"])"), "run_conflict"},
      {begin("catalog-sync-x", R"(["gifts","gifts"])"), "invalid_params"},
      {begin("catalog-sync-x", R"(["gifts","bought","free_downloads","gifts"])"), "invalid_params"},
      {begin("catalog-sync-x", R"([])"), "invalid_params"},
      {begin("catalog-sync-", R"(["gifts"])"), "invalid_params"},
      {begin("catalog-sync-a b", R"(["gifts"])"), "invalid_params"},
      {json::parse_json_value_text(R"({"schemaVersion":"0.2","runId":"catalog-sync-x","libraryTypes":["gifts"]})").value(),
       "invalid_params"},
  };
  for (const auto& [params, expected] : rows) {
    EXPECT_EQ(outcome("catalog.beginLibrarySync", params), expected) << json::to_compact_string(params);
  }
  ASSERT_EQ(events_.size(), 3u);  // accepted, preparing, running; the repeat wrote nothing
  EXPECT_EQ(load("catalog-sync-2026:01_a.b-c").state, TaskState::running);
}

TEST_F(SyncRunTest, PagesInOrderRepeatsAndFinish) {
  const std::string run = "catalog-sync-r";
  ASSERT_EQ(outcome("catalog.beginLibrarySync", begin(run, R"(["gifts","bought"])")), "ok");
  const std::string first = listing(card("101") + card("abc"), "?page=2");
  const std::string gifts1 = std::string(kGifts) + "?page=1";
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 1, "bought", std::string(kBought) + "?page=1", first)),
            "page_out_of_order");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 1, "gifts", gifts1 + "0", first)), "page_out_of_order");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 2, "gifts", gifts1, first)), "page_out_of_order");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 51, "gifts", gifts1, first)), "invalid_params");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 1, "gifts", gifts1, "")), "invalid_params");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage",
                    page(run, 1, "gifts", gifts1, "<div id='items' data-product-id='1'><div class='pager'></div></div>")),
            "not_a_library_page");

  auto accepted = call("catalog.ingestLibraryPage", page(run, 1, "gifts", gifts1, first));
  ASSERT_TRUE(accepted.has_value()) << accepted.error();
  EXPECT_EQ(json::to_compact_string(*accepted),
            R"({"schemaVersion":"0.3","sourceUrl":"https://accounts.booth.pm/library/gifts?page=1","parsedCount":2,)"
            R"("upsertedCount":1,"rejectedItems":[{"index":1,"code":"telvo.catalog.invalid_observation",)"
            R"("reason":"Product observation was rejected"}],"nextPageUrl":"?page=2","cancellationRequested":false})");
  // upsertedCount 1: the library database took the observation, which carries the prefixed hash.

  // The same page again answers the same result and writes nothing; another html conflicts.
  const std::size_t written = events_.size();
  auto again = call("catalog.ingestLibraryPage", page(run, 1, "gifts", gifts1, first));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *accepted);
  EXPECT_EQ(events_.size(), written);
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 1, "gifts", gifts1, first + " ")), "page_conflict");

  // Page 2 ends the gifts listing; the bought listing starts at its first page.
  const std::string gifts2 = std::string(kGifts) + "?page=2";
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 2, "gifts", gifts2, listing(""))), "ok");
  EXPECT_EQ(outcome("catalog.finishLibrarySync", finish(run, "completed")), "run_incomplete");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 3, "gifts", gifts2 + "0", listing(""))), "page_out_of_order");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage",
                    page(run, 3, "bought", std::string(kBought) + "?page=1", listing(card("102"), "https://evil.example/library?page=2"))),
            "ok");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 4, "bought", std::string(kBought) + "?page=2", listing(""))),
            "next_page_url_not_allowed");

  auto failed = call("catalog.finishLibrarySync", finish(run, "page_limit_reached"));
  ASSERT_TRUE(failed.has_value()) << failed.error();
  EXPECT_EQ(failed->get("state")->as_string(), "failed");
  EXPECT_EQ(failed->get("errorCode")->as_string(), "telvo.catalog.sync_failed");
  const orchestrator::StoredTask task = load(run);
  ASSERT_TRUE(task.error.has_value());
  EXPECT_EQ(task.error->params->at("cause").as_text(), "page_limit_reached");
  EXPECT_EQ(task.error->params->at("pages").as_number(), 3.0);
  EXPECT_EQ(task.error->params->at("rejectedCount").as_number(), 1.0);
  EXPECT_EQ(task.result->get("revision")->as_unsigned(), task.revision);
  // A finished run answers its status whatever the outcome asked for, and takes no new page.
  auto refinish = call("catalog.finishLibrarySync", finish(run, "completed"));
  ASSERT_TRUE(refinish.has_value());
  EXPECT_EQ(*refinish, *failed);
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 4, "bought", std::string(kBought) + "?page=2", listing(""))),
            "run_terminal");
}

TEST_F(SyncRunTest, FinishRules) {
  struct Row {
    json::Value params;
    std::string expected;  // code, or the final state
    std::string error;     // the stored error code
  };
  auto complete_run = [&](const std::string& run) {
    ASSERT_EQ(outcome("catalog.beginLibrarySync", begin(run, R"(["bought"])")), "ok");
    ASSERT_EQ(outcome("catalog.ingestLibraryPage", page(run, 1, "bought", std::string(kBought) + "?page=1", listing(card("7")))),
              "ok");
  };
  const std::vector<std::pair<std::string, Row>> rows = {
      {"catalog-sync-f1", {finish("catalog-sync-f1", "completed"), "succeeded", ""}},
      {"catalog-sync-f2", {finish("catalog-sync-f2", "completed", "x"), "invalid_params", ""}},
      {"catalog-sync-f3", {finish("catalog-sync-f3", "failed"), "invalid_params", ""}},
      {"catalog-sync-f4", {finish("catalog-sync-f4", "cancelled", "null"), "invalid_params", ""}},
      {"catalog-sync-f5", {finish("catalog-sync-f5", "failed", "Bad"), "invalid_params", ""}},
      {"catalog-sync-f6", {finish("catalog-sync-f6", "failed", "sign_in_redirect"), "failed", "telvo.catalog.sign_in_required"}},
      {"catalog-sync-f7", {finish("catalog-sync-f7", "cancelled", "user.stop"), "cancelled", ""}},
  };
  for (const auto& [run, row] : rows) {
    complete_run(run);
    auto answer = call("catalog.finishLibrarySync", row.params);
    if (!answer.has_value()) {
      EXPECT_EQ(answer.error(), row.expected) << run;
      EXPECT_EQ(load(run).state, TaskState::running) << run;
      continue;
    }
    EXPECT_EQ(answer->get("state")->as_string(), row.expected) << run;
    EXPECT_EQ(answer->get("errorCode")->is_null() ? "" : answer->get("errorCode")->as_string(), row.error) << run;
  }
  complete_run("catalog-sync-done");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page("catalog-sync-done", 2, "bought", std::string(kBought) + "?page=2", listing(""))),
            "run_complete");
}

TEST_F(SyncRunTest, CancellationAndInspectionMark) {
  const std::string run = "catalog-sync-c";
  ASSERT_EQ(outcome("catalog.beginLibrarySync", begin(run, R"(["bought"])")), "ok");
  const std::string url = std::string(kBought) + "?page=1";
  const std::string html = listing(card("5"), "?page=2");
  ASSERT_EQ(outcome("catalog.ingestLibraryPage", page(run, 1, "bought", url, html)), "ok");

  // A run left active by an earlier process answers status and repeats, nothing else.
  auto marked = call("catalog.librarySyncStatus", status(run), true);
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(marked->get("recoveryDisposition")->as_string(), "inspect_required");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 1, "bought", url, html), true), "ok");
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 2, "bought", std::string(kBought) + "?page=2", listing("")), true),
            "inspect_required");
  EXPECT_EQ(outcome("catalog.finishLibrarySync", finish(run, "cancelled"), true), "inspect_required");

  auto task = load(run);
  ASSERT_TRUE(tasks_->commit_task_update(run, task.revision, "2026-02-01T00:00:01.000Z",
                                         orchestrator::TaskUpdate::CancellationRequested{json::Value()})
                  .has_value());
  auto repeated = call("catalog.ingestLibraryPage", page(run, 1, "bought", url, html));
  ASSERT_TRUE(repeated.has_value());
  EXPECT_TRUE(repeated->get("cancellationRequested")->as_bool());
  EXPECT_EQ(outcome("catalog.ingestLibraryPage", page(run, 2, "bought", std::string(kBought) + "?page=2", listing(""))),
            "cancelled");
  auto finished = call("catalog.finishLibrarySync", finish(run, "completed"));
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->get("state")->as_string(), "cancelled");
  EXPECT_EQ(outcome("catalog.librarySyncStatus", status("catalog-sync-none")), "run_not_found");
}

}  // namespace
}  // namespace telvo::acquisition
