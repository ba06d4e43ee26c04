// The terms refresh against a loopback HTTPS server: a PDF that parses, a sign-in page, other
// content, a missing file, a document of an unknown version, the document cache on a second
// run, cancellation between sources, the task with its idempotent receipt, two refresh tasks
// that run one after the other, and a library database that another program holds.
#include "acquisition/terms/terms_refresh.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "bdl_store/bdl_test_support.hpp"
#include "bdl_store/terms.hpp"
#include "core/json_record.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "platform/http/http_client.hpp"
#include "support/fake_clock.hpp"
#include "support/held_database.hpp"
#include "support/https_server.hpp"
#include "support/loopback_client.hpp"
#include "terms_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

class RecordingContext final : public TermsRefreshContext {
 public:
  explicit RecordingContext(int cancel_after_checks = -1) : cancel_after_(cancel_after_checks) {}
  bool cancellation_requested() override { return cancel_after_ >= 0 && checks_++ >= cancel_after_; }
  void record_progress(const RefreshReport& report) override { progress.push_back(report); }
  std::vector<RefreshReport> progress;

 private:
  int cancel_after_;
  int checks_ = 0;
};

testing::ScriptedResponse pdf_response(std::string body) {
  auto response = testing::ScriptedResponse::text(200, std::move(body));
  response.headers.emplace_back("Content-Type", "application/pdf");
  return response;
}

class TermsRefresh : public bdl_store::test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto client = telvo::testing::loopback_client(server);
    ASSERT_TRUE(client.has_value());
    deps.store = store_;
    deps.client = *client;
    deps.clock = std::make_shared<telvo::testing::FakeClock>();
    deps.settings.drive_export_url = server.url("/drive/{id}");
    deps.settings.docs_export_url = server.url("/docs/{id}");
    deps.settings.allowed_hosts = {"127.0.0.1"};

    TermsTextSpec good;
    good.full_width = false;
    TermsTextSpec old_version = good;
    old_version.generator = "1.00";
    server.on("/drive/pdf1", pdf_response(make_pdf(make_terms_lines(good))));
    auto login = testing::ScriptedResponse::text(200, "<!DOCTYPE html><html>Sign in</html>");
    login.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    server.on("/drive/login", login);
    server.on("/drive/zip", pdf_response("PK\x03\x04 not a pdf"));
    server.on("/drive/gone", testing::ScriptedResponse::with_status(404));
    server.on("/docs/old", pdf_response(make_pdf(make_terms_lines(old_version))));
    server.on("/drive/away", testing::ScriptedResponse::redirect(302, "https://localhost:1/x"));

    product("1", "利用規約 https://drive.google.com/file/d/pdf1/view");
    product("2", "terms: https://drive.google.com/file/d/login/view");
    product("3", "https://drive.google.com/file/d/zip/view");
    product("4", "https://drive.google.com/file/d/gone/view");
    product("5", "https://docs.google.com/document/d/old/edit");
    product("6", "https://drive.google.com/file/d/away/view");
    product("7", "no links at all");
  }

  void product(const std::string& native, const std::string& description) {
    auto o = bdl_store::test::observation(native);
    o.description = description;
    record(o);
  }

  Result<RefreshReport, TermsRefreshErrc> refresh(const std::string& product,
                                                  RecordingContext& context) {
    return run_terms_refresh(deps, product, context);
  }

  bdl_store::TermsSource only_source(const std::string& product) {
    auto terms = bdl_store::read_product_terms(store(), product);
    EXPECT_TRUE(terms.has_value());
    EXPECT_EQ(terms->sources.size(), 1u) << product;
    return terms->sources.empty() ? bdl_store::TermsSource{} : terms->sources[0];
  }

  // The task database and runtime the refresh's tasks run in (task_store, runtime).
  void open_runtime() {
    auto opened = orchestrator::open_task_store(dir_ / "tasks.db");
    ASSERT_TRUE(opened.has_value());
    task_store = *opened;
    auto started = orchestrator::open_task_runtime(task_store, std::make_shared<telvo::testing::FakeClock>(),
                                                   std::make_shared<telvo::testing::FakeTaskIdGenerator>());
    ASSERT_TRUE(started.has_value());
    runtime = *started;
  }

  telvo::testing::LoopbackHttpsServer server;
  TermsRefreshDeps deps;
  std::shared_ptr<orchestrator::SqliteTaskStore> task_store;
  std::shared_ptr<orchestrator::TaskRuntime> runtime;
};

TEST(TermsFolders, TheDocumentFolderIsTermsInTheGivenFolder) {
  EXPECT_EQ(terms_dir_path(std::filesystem::path("base") / "data"), std::filesystem::path("base") / "data" / "terms");
  EXPECT_EQ(terms_dir_path(std::filesystem::path()), std::filesystem::path("terms"));
}

TEST_F(TermsRefresh, EachAnswerGivesItsSourceStatus) {
  struct Case {
    std::string product;
    std::string status;
    std::string product_state;
    RefreshReport report;
  };
  const Case cases[] = {
      {"booth:1", "parsed", "parsed", {1, 1, 0, 0}},
      {"booth:2", "not_public", "not_public", {1, 0, 1, 0}},
      {"booth:3", "unsupported", "unsupported", {1, 0, 1, 0}},
      {"booth:4", "not_public", "not_public", {1, 0, 1, 0}},
      {"booth:5", "unrecognized", "unrecognized", {1, 0, 1, 0}},
      {"booth:6", "failed", "failed", {1, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    RecordingContext context;
    auto report = refresh(c.product, context);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, c.report);
    EXPECT_EQ(context.progress.size(), 1u);
    auto source = only_source(c.product);
    EXPECT_EQ(source.status, c.status);
    EXPECT_EQ(source.fetched_at.has_value(), true);
    auto terms = bdl_store::read_product_terms(store(), c.product);
    EXPECT_EQ(terms->state, c.product_state);
  }
  auto parsed = only_source("booth:1");
  ASSERT_TRUE(parsed.document.has_value());
  EXPECT_EQ(parsed.document->items.size(), 23u);
  EXPECT_EQ(only_source("booth:5").document->warnings,
            (std::vector<bdl_store::TermWarning>{{"unrecognized_version", std::nullopt}}));
}

TEST_F(TermsRefresh, ProductWithoutSourcesIsProcessedWithoutRequests) {
  RecordingContext context;
  auto report = refresh("booth:7", context);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, (RefreshReport{1, 0, 0, 0}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(bdl_store::read_product_terms(store(), "booth:7")->state, "no_vn3");
}

TEST_F(TermsRefresh, SecondRunTakesTheParsedDocumentFromTheStore) {
  RecordingContext first;
  ASSERT_TRUE(refresh("booth:1", first).has_value());
  RecordingContext second;
  auto report = refresh("booth:1", second);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, (RefreshReport{1, 0, 0, 1}));
  EXPECT_EQ(only_source("booth:1").status, "parsed");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(TermsRefresh, CancellationStopsBeforeTheNextSource) {
  RecordingContext at_once(0);
  auto stopped = refresh("booth:1", at_once);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), TermsRefreshErrc::Cancelled);
  EXPECT_TRUE(server.requests().empty());

  // The product check passes, the check before its one source stops the run.
  RecordingContext before_source(1);
  EXPECT_FALSE(refresh("booth:1", before_source).has_value());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TermsRefresh, DownloadsOnlyFromAllowedAddresses) {
  auto settings = deps.settings;
  settings.allowed_hosts = {"example.invalid"};
  auto refused = fetch_terms_source(*deps.client, settings, "drive", "pdf1");
  EXPECT_EQ(refused.status, "failed");
  EXPECT_EQ(fetch_terms_source(*deps.client, deps.settings, "link", "pdf1").status, "unsupported");
  EXPECT_EQ(fetch_terms_source(*deps.client, deps.settings, "drive", "../x").status, "unsupported");
  settings = deps.settings;
  settings.max_bytes = 100;
  auto too_large = fetch_terms_source(*deps.client, settings, "drive", "pdf1");
  EXPECT_EQ(too_large.status, "failed");
  EXPECT_TRUE(server.requests().size() <= 1u);
}

TEST_F(TermsRefresh, TaskReceiptIsIdempotentByCommandId) {
  ASSERT_NO_FATAL_FAILURE(open_runtime());
  TermsService service{store_, new_terms_refresh_runner(runtime, deps)};

  auto first = handle_terms_refresh_request(service, "booth:1", "corr-1", "cmd-1");
  ASSERT_TRUE(first.has_value()) << first.error().code;
  EXPECT_EQ(first->schema_version, "0.1");
  auto again = handle_terms_refresh_request(service, "booth:1", "corr-2", "cmd-1");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->task_id, first->task_id);
  auto other = handle_terms_refresh_request(service, "booth:2", "corr-3", "cmd-1");
  EXPECT_FALSE(other.has_value());
  auto missing = handle_terms_refresh_request(service, "booth:99", "corr-4", "cmd-2");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "telvo.terms.product_not_found");

  // The task ends with its report as result.
  std::optional<orchestrator::RuntimeTaskStatus> status;
  for (int i = 0; i < 500; ++i) {
    status = runtime->read_task_handle_status(first->task_id);
    if (status && orchestrator::is_terminal_state(status->state)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->state, orchestrator::TaskState::succeeded);
  EXPECT_EQ(only_source("booth:1").status, "parsed");
}

// Holds every download of its path until released (or a bound passes, so a failed test never
// hangs the server's threads); counts the downloads that arrived.
struct HeldDownload {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;

  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool wait_for_arrivals(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= count; });
  }
  int arrivals() {
    std::lock_guard lock(mutex);
    return arrived;
  }
};

TEST_F(TermsRefresh, SecondRefreshStartsAfterTheFirstEnds) {
  auto held = std::make_shared<HeldDownload>();
  TermsTextSpec good;
  good.full_width = false;
  const std::string pdf = make_pdf(make_terms_lines(good));
  server.on("/drive/pdf1", [held, pdf](const testing::RecordedRequest&) {
    std::unique_lock lock(held->mutex);
    ++held->arrived;
    held->changed.notify_all();
    held->changed.wait_for(lock, std::chrono::seconds(20), [&] { return held->released; });
    return pdf_response(pdf);
  });
  struct ReleaseOnExit {
    std::shared_ptr<HeldDownload> held;
    ~ReleaseOnExit() { held->release(); }
  } release_on_exit{held};

  ASSERT_NO_FATAL_FAILURE(open_runtime());
  auto events = runtime->subscribe_task_events();
  ASSERT_TRUE(events.has_value());
  TermsService service{store_, new_terms_refresh_runner(runtime, deps)};

  // Two commands on the same product: the first holds its download, the second is submitted
  // meanwhile.
  auto first = handle_terms_refresh_request(service, "booth:1", "corr-1", "cmd-1");
  ASSERT_TRUE(first.has_value()) << first.error().code;
  ASSERT_TRUE(held->wait_for_arrivals(1));
  auto second = handle_terms_refresh_request(service, "booth:1", "corr-2", "cmd-2");
  ASSERT_TRUE(second.has_value()) << second.error().code;
  ASSERT_NE(second->task_id, first->task_id);

  // Every event in arrival order, waiting at most `bound` for `done` to hold.
  std::vector<orchestrator::TaskEvent> seen;
  auto collect_until = [&](auto done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (auto event = events->recv_timeout(std::chrono::milliseconds(20))) seen.push_back(*event);
    }
    return done();
  };
  auto position = [&](const std::string& task_id, orchestrator::TaskEventKind kind) {
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].task_id == task_id && seen[i].kind == kind) return static_cast<std::ptrdiff_t>(i);
    }
    return std::ptrdiff_t{-1};
  };
  auto started = [&](const std::string& task_id) {
    return position(task_id, orchestrator::TaskEventKind::state_changed) >= 0;
  };

  // A second refresh beside the first would leave "queued" within this time.
  EXPECT_FALSE(collect_until([&] { return started(second->task_id); }, std::chrono::seconds(1)));
  EXPECT_EQ(held->arrivals(), 1);

  held->release();
  auto completed = [&](const std::string& task_id) {
    return position(task_id, orchestrator::TaskEventKind::completed) >= 0;
  };
  ASSERT_TRUE(collect_until([&] { return completed(first->task_id) && completed(second->task_id); },
                            std::chrono::seconds(30)));
  EXPECT_LT(position(first->task_id, orchestrator::TaskEventKind::completed),
            position(second->task_id, orchestrator::TaskEventKind::state_changed));

  // The second found the document the first had stored.
  auto ended = task_store->load_task(second->task_id);
  ASSERT_TRUE(ended.has_value() && ended->has_value());
  EXPECT_EQ((*ended)->state, orchestrator::TaskState::succeeded);
  ASSERT_TRUE((*ended)->result.has_value());
  auto report = json::from_value<RefreshReport>(*(*ended)->result);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, (RefreshReport{1, 0, 0, 1}));
  EXPECT_EQ(only_source("booth:1").status, "parsed");
}

// While another program holds the library database, the refresh records nothing and its task
// fails with the family's store failure, retryable; once the database is free it records.
TEST_F(TermsRefresh, AHeldLibraryDatabaseFailsTheTaskAndRecordsNothing) {
  ASSERT_NO_FATAL_FAILURE(open_runtime());
  TermsService service{store_, new_terms_refresh_runner(runtime, deps)};
  auto ended = [&](const std::string& task_id) {
    std::optional<orchestrator::RuntimeTaskStatus> status;
    for (int i = 0; i < 1500; ++i) {
      status = runtime->read_task_handle_status(task_id);
      if (status && orchestrator::is_terminal_state(status->state)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(status && orchestrator::is_terminal_state(status->state)) << "the refresh task's end (30 s)";
    auto stored = task_store->load_task(task_id);
    EXPECT_TRUE(stored.has_value() && stored->has_value());
    return stored.has_value() && stored->has_value() ? **stored : orchestrator::StoredTask{};
  };

  std::optional<telvo::testing::HeldDatabase> held(std::in_place, path_);
  auto refused = handle_terms_refresh_request(service, "booth:1", "corr-held", "cmd-held");
  ASSERT_TRUE(refused.has_value()) << refused.error().code;
  const auto failed = ended(refused->task_id);
  held.reset();
  EXPECT_EQ(failed.state, orchestrator::TaskState::failed);
  EXPECT_FALSE(failed.result.has_value());
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.error->code, "telvo.terms.store_failed");
  EXPECT_EQ(failed.error->category, core::ErrorCategory::internal);
  EXPECT_TRUE(failed.error->retryable);
  EXPECT_EQ(text("SELECT count(*) FROM product_terms_snapshots"), "0");
  EXPECT_EQ(text("SELECT count(*) FROM product_terms_sources"), "0");

  auto freed = handle_terms_refresh_request(service, "booth:1", "corr-free", "cmd-free");
  ASSERT_TRUE(freed.has_value()) << freed.error().code;
  EXPECT_EQ(ended(freed->task_id).state, orchestrator::TaskState::succeeded);
  EXPECT_NE(text("SELECT count(*) FROM product_terms_snapshots"), "0");
  EXPECT_EQ(only_source("booth:1").status, "parsed");
}

}  // namespace
}  // namespace telvo::acquisition::test
