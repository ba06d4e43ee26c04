#include "acquisition/booth_pages/library_page_ingest.hpp"

#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "acquisition/booth_pages/booth_extraction.hpp"
#include "acquisition/booth_pages/catalog_error_codes.hpp"
#include "acquisition/booth_pages/catalog_sync.hpp"
#include "acquisition/booth_pages/description_dependencies.hpp"
#include "acquisition/booth_pages/item_page_observation.hpp"
#include "acquisition/booth_pages/library_page.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/library_page_writes.hpp"
#include "bdl_store/product_observations.hpp"
#include "core/time.hpp"
#include "formats/html_document.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"

namespace telvo::acquisition {

json::Value library_page_progress_payload(std::uint64_t page, std::uint64_t parsed, std::uint64_t upserted,
                                          std::uint64_t rejected, const std::optional<std::string>& next_page_url) {
  json::Object out;
  out.insert("page", json::Value(page));
  out.insert("pageParsedCount", json::Value(parsed));
  out.insert("pageUpsertedCount", json::Value(upserted));
  out.insert("pageRejectedCount", json::Value(rejected));
  out.insert("nextPageUrl", next_page_url ? json::Value(*next_page_url) : json::Value(nullptr));
  return json::Value(std::move(out));
}

namespace {

using orchestrator::SqliteTaskStore;
using orchestrator::TaskState;
using orchestrator::TaskStoreError;
using orchestrator::TaskUpdate;

// The hash of the page's bytes, worked out on a thread of its own while the page is parsed, which
// does not need it: the writes then wait for little or nothing. Without a thread to be had, it is
// worked out at once. (An item page's observation hashes the page itself; this one goes unused.)
class PageHash {
 public:
  explicit PageHash(std::string_view html) : html_(html) {
    try {
      worker_ = std::thread([this] { hash_ = sha256_hex(html_); });
    } catch (const std::system_error&) {
      hash_ = sha256_hex(html_);
    }
  }
  PageHash(const PageHash&) = delete;
  PageHash& operator=(const PageHash&) = delete;
  ~PageHash() { wait(); }

  const std::string& get() {
    wait();
    return hash_;
  }

 private:
  void wait() {
    if (worker_.joinable()) worker_.join();
  }

  std::string_view html_;
  std::string hash_;
  std::thread worker_;
};

// What one page's ingest works with.
struct Ingest {
  SqliteTaskStore& tasks;
  bdl_store::BdlStore& library;
  const LibraryPageRequest& page;
  const core::Clock& clock;
  const TaskEventSink& sink;
  const BoothSettings& settings;
};

bool is_active_run_state(TaskState state) {
  return state == TaskState::queued || state == TaskState::preparing || state == TaskState::running ||
         state == TaskState::waiting_for_input || state == TaskState::paused;
}

bool is_final_state(TaskState state) {
  return state == TaskState::succeeded || state == TaskState::succeeded_with_warnings || state == TaskState::failed ||
         state == TaskState::cancelled;
}

// A legacy run is a task whose id is its correlation id and none of whose events holds a library
// sync checkpoint; only such tasks may be advanced, completed or superseded by pages.
Result<bool, TaskStoreError> is_legacy_run(SqliteTaskStore& store, const orchestrator::StoredTask& task) {
  if (task.correlation_id != task.task_id) return false;
  TELVO_TRY(auto events, store.list_task_events_after(task.task_id, 0));
  for (const auto& event : events) {
    const json::Value* operation = event.payload.get("operation");
    if (operation != nullptr && operation->is_string() && operation->as_string() == kLibrarySyncOperation) {
      return false;
    }
  }
  return true;
}

// Whether the page may name its run: a catalog sync run id, and a task it already names must be a
// legacy run.
Result<bool, TaskStoreError> run_allowed(SqliteTaskStore& store, const std::string& run_id) {
  if (!valid_sync_run_id(kLibrarySyncSchemaVersion, run_id).has_value()) return false;
  TELVO_TRY(auto existing, store.load_task(run_id));
  if (!existing) return true;
  return is_legacy_run(store, *existing);
}

// Cancels every other active legacy run, then creates the new run task.
Result<void, TaskStoreError> start_run(const Ingest& in) {
  auto& store = in.tasks;
  const LibraryPageRequest& page = in.page;
  TELVO_TRY(auto tasks, store.list_all_tasks());
  json::Object superseded;
  superseded.insert("reason", json::Value("superseded_by_resync"));
  superseded.insert("supersededBy", json::Value(*page.run_id));
  for (const auto& task : tasks) {
    if (task.task_id == *page.run_id || !task.task_id.starts_with("catalog-sync-") ||
        !is_active_run_state(task.state)) {
      continue;
    }
    auto legacy = is_legacy_run(store, task);
    if (!legacy.has_value() || !*legacy) continue;
    auto event =
        store.commit_task_update(task.task_id, task.revision, page.fetched_at,
                                 TaskUpdate::Completed{std::nullopt, json::Value(superseded), TaskState::cancelled});
    if (event.has_value() && *event) in.sink(std::move(**event));
  }
  TELVO_TRY(auto accepted, store.insert_task_with_accepted_event({*page.run_id, *page.run_id, page.fetched_at}));
  in.sink(std::move(accepted.event));
  return {};
}

Result<void, TaskStoreError> advance_run(const Ingest& in, json::Value progress, bool last_page, bool rejected_any) {
  auto& store = in.tasks;
  const std::string& run_id = *in.page.run_id;
  TELVO_TRY(auto task, store.load_task(run_id));
  if (!task) {
    TELVO_TRY_VOID(start_run(in));
    TELVO_TRY(task, store.load_task(run_id));
    if (!task) return {};
  }
  if (is_final_state(task->state)) return {};
  auto commit = [&](const orchestrator::StoredTask& row, TaskUpdate update) -> Result<void, TaskStoreError> {
    TELVO_TRY(auto event, store.commit_task_update(row.task_id, row.revision, in.page.fetched_at, std::move(update)));
    if (event) in.sink(std::move(*event));
    return {};
  };
  if (task->state == TaskState::queued) {
    TELVO_TRY_VOID(commit(*task, TaskUpdate::StateChanged{progress, TaskState::preparing}));
    TELVO_TRY(task, store.load_task(run_id));
    if (!task) return {};
    TELVO_TRY_VOID(commit(*task, TaskUpdate::StateChanged{progress, TaskState::running}));
  } else {
    TELVO_TRY_VOID(commit(*task, TaskUpdate::Progress{progress}));
  }
  if (!last_page) return {};
  TELVO_TRY(task, store.load_task(run_id));
  if (!task || is_final_state(task->state)) return {};
  return commit(*task, TaskUpdate::Completed{std::nullopt, progress,
                                             rejected_any ? TaskState::succeeded_with_warnings : TaskState::succeeded});
}

json::Value page_result(const LibraryPageRequest& page, std::uint64_t parsed, std::uint64_t upserted,
                        json::Array rejected, const std::optional<std::string>& next) {
  json::Object out;
  out.insert("schemaVersion", json::Value(page.schema_version));
  out.insert("sourceUrl", json::Value(page.source_url));
  out.insert("parsedCount", json::Value(parsed));
  out.insert("upsertedCount", json::Value(upserted));
  out.insert("rejectedItems", json::Value(std::move(rejected)));
  out.insert("nextPageUrl", next ? json::Value(*next) : json::Value(nullptr));
  return json::Value(std::move(out));
}

json::Value rejected_item(std::size_t index, std::string_view code, std::string reason) {
  json::Object out;
  out.insert("index", json::Value(static_cast<std::uint64_t>(index)));
  out.insert("code", json::Value(code));
  out.insert("reason", json::Value(std::move(reason)));
  return json::Value(std::move(out));
}

Result<json::Value, PageIngestError> product_page(const Ingest& in, const formats::HtmlDocument& document) {
  const LibraryPageRequest& page = in.page;
  auto facts = extract_booth_item_page(document, in.settings);
  if (!facts.has_value()) return unexpected(PageIngestError(PageRefusal::not_a_library_page));
  std::optional<std::string> library_type = page.library_type;
  if (!library_type) library_type = bdl_store::find_library_type_by_native_product_id(in.library, facts->product_id);
  auto observation =
      build_product_observation_from_item_page(*facts, page.html, library_type, in.clock.now_timestamp(), in.settings);
  if (auto recorded = bdl_store::record_product_observation(in.library, observation); !recorded.has_value()) {
    return unexpected(PageIngestError(std::move(recorded).error()));
  }
  if (auto links = extract_description_links(in.library, document, observation.product_id, observation.content_hash,
                                             page.fetched_at, in.settings);
      !links.has_value()) {
    return unexpected(PageIngestError(std::move(links).error()));
  }
  return page_result(page, 1, 1, json::Array{}, std::nullopt);
}

Result<json::Value, PageIngestError> library_page(const Ingest& in, const formats::HtmlDocument& document,
                                                  PageHash& page_hash) {
  const LibraryPageRequest& page = in.page;
  auto parsed = parse_library_page(document, in.settings);
  if (!parsed) return unexpected(PageIngestError(PageRefusal::not_a_library_page));
  const std::string& hash = page_hash.get();
  std::vector<bdl_store::PageItemWrite> writes;
  writes.reserve(parsed->items.size());
  for (const auto& item : parsed->items) {
    writes.push_back(
        {build_catalog_observation_from_item(item, hash, page.fetched_at, page.run_id, page.library_type, in.settings),
         downloadable_captures(item)});
  }
  // The page's items in one durable commit, each refused item listed. A store that cannot write
  // fails the page with none of its products stored, and the run is not advanced.
  auto outcomes =
      bdl_store::record_library_page_items(in.library, writes, page.fetched_at, page.run_id, page.library_type);
  if (!outcomes.has_value()) return unexpected(PageIngestError(std::move(outcomes).error()));
  std::uint64_t upserted = 0;
  bool rejected_any = false;
  json::Array rejected;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const bdl_store::PageItemOutcome& outcome = (*outcomes)[i];
    if (!outcome.observation_stored) {
      rejected.push_back(rejected_item(i, kCatalogInvalidObservation, outcome.refusal));
      rejected_any = true;
      continue;
    }
    ++upserted;
    if (!outcome.downloadables_stored) {
      rejected.push_back(rejected_item(i, kCatalogDownloadablesCaptureFailed, outcome.refusal));
      rejected_any = true;
    }
  }
  const std::uint64_t count = parsed->items.size();
  if (page.run_id) {
    json::Value progress =
        library_page_progress_payload(page.page_number, count, upserted, rejected.size(), parsed->next_page_url);
    if (auto advanced = advance_run(in, std::move(progress), !parsed->next_page_url, rejected_any);
        !advanced.has_value()) {
      return unexpected(PageIngestError(std::move(advanced).error()));
    }
  }
  return page_result(page, count, upserted, std::move(rejected), parsed->next_page_url);
}

}  // namespace

Result<json::Value, PageIngestError> ingest_library_page(SqliteTaskStore& tasks, bdl_store::BdlStore& library,
                                                         const LibraryPageRequest& page, const core::Clock& clock,
                                                         const TaskEventSink& sink, const BoothSettings& settings) {
  if (page.run_id) {
    auto allowed = run_allowed(tasks, *page.run_id);
    if (!allowed.has_value()) return unexpected(PageIngestError(std::move(allowed).error()));
    if (!*allowed) return unexpected(PageIngestError(PageRefusal::run_not_allowed));
  }
  const Ingest in{tasks, library, page, clock, sink, settings};
  PageHash hash(page.html);
  const formats::HtmlDocument document(page.html);
  if (looks_like_item_page(document)) return product_page(in, document);
  return library_page(in, document, hash);
}

}  // namespace telvo::acquisition
