// Long because the family's thirteen methods share one set of catalog services and page checks,
// and because the library page ingest with the legacy sync run it advances has no service of its
// own yet: each product of a page is recorded and its downloadables captured here, in turn.
#include "provider_host/families/catalog/catalog.hpp"

#include <vector>

#include "acquisition/booth_pages/booth_search.hpp"
#include "acquisition/booth_pages/booth_settings.hpp"
#include "acquisition/booth_pages/catalog_sync.hpp"
#include "acquisition/booth_pages/description_dependencies.hpp"
#include "acquisition/booth_pages/library_page.hpp"
#include "acquisition/booth_pages/order_page.hpp"
#include "acquisition/library_views/library_reconcile.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/catalog_enrichment.hpp"
#include "bdl_store/catalog_params.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/catalog_results.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/time.hpp"
#include "formats/html_document.hpp"
#include "kelm/unity_adapter/collector_helpers.hpp"
#include "provider_host/families/catalog/catalog_enrichment_params.hpp"
#include "provider_host/families/shared/acquisition_route_errors.hpp"
#include "provider_host/families/shared/library_download_runner.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/task_snapshot.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/route_request.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

std::string marketplace_item_url(const acquisition::BoothSettings& settings, std::string_view language,
                                 std::string_view native_id) {
  return "https://" + settings.main_host + "/" + std::string(language) + "/items/" + std::string(native_id);
}

bdl_store::ProductObservation build_product_observation_from_item_page(const acquisition::BoothProductFacts& facts,
                                                                       std::string_view html,
                                                                       const std::optional<std::string>& library_type,
                                                                       std::string_view now,
                                                                       const acquisition::BoothSettings& settings) {
  bdl_store::ProductObservation out;
  out.product_id = "booth:" + facts.product_id;
  out.native_product_id = facts.product_id;
  out.source_url = marketplace_item_url(settings, "en", facts.product_id);
  out.source_category = facts.category;
  out.title = facts.title;
  out.description = facts.body;
  out.adult = facts.adult;
  out.availability = facts.availability;
  out.price_amount = facts.single_price;
  out.price_currency = facts.price_currency;
  out.shop_name = facts.shop_name;
  out.shop_url = facts.shop_url;
  out.image_urls = facts.images;
  out.video_urls = facts.videos;
  for (const auto& sub : facts.subproducts) {
    out.subproducts.push_back({sub.variant_id, sub.name, sub.price, sub.currency, sub.availability});
  }
  out.source_published_at = facts.published_date;
  out.content_hash = acquisition::sha256_hex(html);
  out.observed_at = std::string(now);
  out.processor_version = "catalog-sync/0.2-product";
  out.missing_fields = bdl_store::collect_catalog_enrichment_items(facts.missing_fields);
  out.library_type = library_type;
  return out;
}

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

using orchestrator::TaskState;
using orchestrator::TaskUpdate;
using Sync = acquisition::LibrarySyncMethod;

// What the catalog family keeps of the facilities.
struct CatalogServices {
  std::shared_ptr<bdl_store::BdlStore> library;
  std::shared_ptr<orchestrator::SqliteTaskStore> store;
  std::shared_ptr<core::Clock> clock;
  std::shared_ptr<RuntimeEventQueue> runtime_events;
  std::set<std::string, std::less<>> startup_active_ids;
  acquisition::BoothSettings booth;
  bool warehouse = false;
  std::shared_ptr<acquisition::LibraryDownloadService> library_downloads;  // with a warehouse
};

// What one request sees.
struct Call {
  const CatalogServices& service;
  const RouteCall& route;
  const RouteRequest& request;

  json::Value fail(const RouteError& error) const { return route.fail(error); }
  json::Value invalid_params() const { return route.invalid_params(); }
  json::Value store_failed() const { return fail(route_errors::catalog_store_failed()); }
  json::Value store_failed(const bdl_store::BdlError& cause) const {
    return fail(store_failure_of(route_errors::catalog_store_failed(), cause));
  }
  json::Value store_failed(const orchestrator::TaskStoreError& cause) const {
    return fail(store_failure_of(route_errors::catalog_store_failed(), cause));
  }
  bdl_store::BdlStore& library() const { return *service.library; }
  const acquisition::BoothSettings& booth() const { return service.booth; }
  template <typename T>
  json::Value envelope(const T& result) const {
    auto written = json::to_value(result);
    if (!written.has_value()) return store_failed();
    return route_operation_response(request, std::move(written).value());
  }
};

// The `productId` of a params object that holds only it, non-empty.
struct ProductIdParams {
  std::string product_id;
};

Result<void, std::string> check_product_id(const ProductIdParams& p) { return non_empty(p.product_id, "productId"); }

// A library or product page of schema "0.1" or "0.2". `runId` counts only as a non-empty text,
// `libraryType` only as a text, `pageNumber` only as an unsigned integer; other keys are ignored.
struct PageParams {
  std::string schema_version;
  std::string html;
  std::string source_url;
  std::string fetched_at;
  std::string run_id;
  std::string library_type;
  LenientUnsigned page_number;
};

Result<void, std::string> check_page(const PageParams& p) {
  TELVO_TRY_VOID(non_empty(p.html, "html"));
  TELVO_TRY_VOID(non_empty(p.source_url, "sourceUrl"));
  TELVO_TRY_VOID(non_empty(p.fetched_at, "fetchedAt"));
  if (!p.library_type.empty() && !bdl_store::is_library_type(p.library_type)) {
    return unexpected(std::string("libraryType"));
  }
  return {};
}

TELVO_JSON_RECORD(ProductIdParams, "ProductIdParams", refuse_unknown,
                  field<&R::product_id>("productId"),
                  check<&check_product_id>())

TELVO_JSON_RECORD(PageParams, "PageParams", skip_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::html>("html"),
                  field<&R::source_url>("sourceUrl"),
                  field<&R::fetched_at>("fetchedAt"),
                  field<&R::run_id>("runId").defaulted().with<LenientText>(),
                  field<&R::library_type>("libraryType").defaulted().with<LenientText>(),
                  field<&R::page_number>("pageNumber").defaulted(),
                  check<&check_page>())

// ---- read routes ----------------------------------------------------------------------------

json::Value catalog_list(const Call& call, const json::Value& params) {
  auto query = bdl_store::read_catalog_list_params(params);
  if (!query.has_value()) return call.invalid_params();
  auto page = bdl_store::list_catalog_products(call.library(), *query);
  if (!page.has_value()) return call.store_failed(page.error());
  bdl_store::CatalogListResult result{static_cast<std::int64_t>(page->total), std::move(page->entries)};
  return call.envelope(result);
}

json::Value catalog_detail(const Call& call, const std::string& id, bool downloadables) {
  auto detail = bdl_store::get_catalog_product_detail(call.library(), id);
  if (!detail.has_value()) return call.store_failed(detail.error());
  if (!*detail) return call.fail(route_errors::catalog_product_not_found());
  if (!downloadables) return call.envelope(bdl_store::CatalogDetailResult{std::move(**detail)});
  auto items = bdl_store::list_product_downloadables(call.library(), id);
  if (!items.has_value()) return call.store_failed(items.error());
  auto written = json::to_value(bdl_store::collect_catalog_route_items(*items));
  if (!written.has_value()) return call.store_failed();
  json::Object result;
  result.insert("productId", json::Value(id));
  result.insert("items", std::move(written).value());
  json::Object out;
  out.insert("schemaVersion", json::Value("0.7"));
  out.insert("operation", json::Value("catalog.productDownloadables"));
  out.insert("result", json::Value(std::move(result)));
  return success_response(call.request.request_id, json::Value(std::move(out)));
}

json::Value catalog_status(const Call& call) {
  auto status = bdl_store::read_catalog_revision(call.library());
  if (!status.has_value()) return call.store_failed(status.error());
  return call.envelope(*status);
}

// ---- search and orders pages ----------------------------------------------------------------

json::Value search_products(const Call& call, json::Value params) {
  auto found = acquisition::handle_booth_search(params, call.booth());
  if (!found.has_value()) return call.fail(catalog_search_error(found.error()));
  return success_response(call.request.request_id, std::move(found).value());
}

json::Value orders_page(const Call& call, json::Value params) {
  auto result = acquisition::handle_orders_page_request(call.library(), params, call.booth());
  if (!result.has_value()) return call.fail(catalog_sync_error(result.error()));
  return success_response(call.request.request_id, std::move(result).value());
}

// ---- library sync (schema 0.3) --------------------------------------------------------------

// The sync service reads the parameters; a run this process found active at start-up is
// inspected.
json::Value library_sync(const Call& call, json::Value params, Sync method) {
  bool inspect = false;
  if (const json::Value* run = params.get("runId"); run != nullptr && run->is_string()) {
    inspect = call.service.startup_active_ids.contains(run->as_string());
  }
  const std::string now = call.service.clock->now_timestamp();
  auto answer = acquisition::handle_library_sync_request(*call.service.store, call.library(), method,
                                                         std::move(params), now, inspect,
                                                         runtime_event_sink(*call.service.runtime_events), call.booth());
  if (!answer.has_value()) return call.fail(catalog_sync_error(answer.error()));
  if (method == Sync::finish) {
    const json::Value* state = answer->get("state");
    const bool succeeded = state != nullptr && state->is_string() &&
                           (state->as_string() == "succeeded" || state->as_string() == "succeeded_with_warnings");
    // Without a warehouse no copies are stored, so there is nothing to reconcile.
    if (succeeded && call.service.warehouse && call.service.library_downloads) {
      const json::Value* run = answer->get("runId");
      const std::string run_id = run != nullptr && run->is_string() ? run->as_string() : call.request.correlation_id;
      if (!acquisition::submit_library_reconcile(*call.service.library_downloads, "sync:" + run_id).has_value()) {
        return call.store_failed();
      }
    }
  }
  return success_response(call.request.request_id, std::move(answer).value());
}

// ---- library and product pages (schemas 0.1 and 0.2) ----------------------------------------

// A page as the ingest reads it.
struct PageRequest {
  std::string schema_version;
  std::string html;
  std::string source_url;
  std::string fetched_at;
  std::optional<std::string> run_id;
  std::optional<std::string> library_type;
  std::uint64_t page_number = 1;
};

std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

bool is_active_run_state(TaskState state) {
  return state == TaskState::queued || state == TaskState::preparing || state == TaskState::running ||
         state == TaskState::waiting_for_input || state == TaskState::paused;
}

bool is_final_state(TaskState state) {
  return state == TaskState::succeeded || state == TaskState::succeeded_with_warnings ||
         state == TaskState::failed || state == TaskState::cancelled;
}

// A legacy run is a task whose id is its correlation id and none of whose events holds a library
// sync checkpoint; only such tasks may be advanced, completed or superseded by pages.
Result<bool, orchestrator::TaskStoreError> is_legacy_run(orchestrator::SqliteTaskStore& store,
                                                         const orchestrator::StoredTask& task) {
  if (task.correlation_id != task.task_id) return false;
  TELVO_TRY(auto events, store.list_task_events_after(task.task_id, 0));
  for (const auto& event : events) {
    const json::Value* operation = event.payload.get("operation");
    if (operation != nullptr && operation->is_string() && operation->as_string() == acquisition::kLibrarySyncOperation) {
      return false;
    }
  }
  return true;
}

// Cancels every other active legacy run, then creates the new run task.
Result<void, orchestrator::TaskStoreError> start_run(const Call& call, const PageRequest& page) {
  auto& store = *call.service.store;
  TELVO_TRY(auto tasks, store.list_all_tasks());
  json::Object superseded;
  superseded.insert("reason", json::Value("superseded_by_resync"));
  superseded.insert("supersededBy", json::Value(*page.run_id));
  for (const auto& task : tasks) {
    if (task.task_id == *page.run_id || !task.task_id.starts_with("catalog-sync-") || !is_active_run_state(task.state)) {
      continue;
    }
    auto legacy = is_legacy_run(store, task);
    if (!legacy.has_value() || !*legacy) continue;
    auto event = store.commit_task_update(task.task_id, task.revision, page.fetched_at,
                                          TaskUpdate::Completed{std::nullopt, json::Value(superseded), TaskState::cancelled});
    if (event.has_value()) push_runtime_event(*call.service.runtime_events, std::move(event).value());
  }
  TELVO_TRY(auto accepted, store.insert_task_with_accepted_event({*page.run_id, *page.run_id, page.fetched_at}));
  push_runtime_event(*call.service.runtime_events, std::move(accepted.event));
  return {};
}

Result<void, orchestrator::TaskStoreError> advance_run(const Call& call, const PageRequest& page, json::Value progress,
                                                       bool last_page, bool rejected_any) {
  auto& store = *call.service.store;
  auto& events = *call.service.runtime_events;
  TELVO_TRY(auto task, store.load_task(*page.run_id));
  if (!task) {
    TELVO_TRY_VOID(start_run(call, page));
    TELVO_TRY(task, store.load_task(*page.run_id));
    if (!task) return {};
  }
  if (is_final_state(task->state)) return {};
  auto commit = [&](const orchestrator::StoredTask& row, TaskUpdate update) -> Result<void, orchestrator::TaskStoreError> {
    TELVO_TRY(auto event, store.commit_task_update(row.task_id, row.revision, page.fetched_at, std::move(update)));
    push_runtime_event(events, std::move(event));
    return {};
  };
  if (task->state == TaskState::queued) {
    TELVO_TRY_VOID(commit(*task, TaskUpdate::StateChanged{progress, TaskState::preparing}));
    TELVO_TRY(task, store.load_task(*page.run_id));
    if (!task) return {};
    TELVO_TRY_VOID(commit(*task, TaskUpdate::StateChanged{progress, TaskState::running}));
  } else {
    TELVO_TRY_VOID(commit(*task, TaskUpdate::Progress{progress}));
  }
  if (!last_page) return {};
  TELVO_TRY(task, store.load_task(*page.run_id));
  if (!task || is_final_state(task->state)) return {};
  return commit(*task, TaskUpdate::Completed{std::nullopt, progress,
                                             rejected_any ? TaskState::succeeded_with_warnings : TaskState::succeeded});
}

json::Value page_result(const PageRequest& page, std::uint64_t parsed, std::uint64_t upserted, json::Array rejected,
                        const std::optional<std::string>& next) {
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

json::Value product_page(const Call& call, const PageRequest& page, const formats::HtmlDocument& document) {
  auto facts = acquisition::extract_booth_item_page(document, call.booth());
  if (!facts.has_value()) return call.fail(route_errors::catalog_not_a_library_page());
  std::optional<std::string> library_type = page.library_type;
  if (!library_type) library_type = bdl_store::find_library_type_by_native_product_id(call.library(), facts->product_id);
  auto observation = build_product_observation_from_item_page(*facts, page.html, library_type,
                                                              call.service.clock->now_timestamp(), call.booth());
  if (auto recorded = bdl_store::record_product_observation(call.library(), observation); !recorded.has_value()) {
    return call.store_failed(recorded.error());
  }
  if (auto links = acquisition::extract_description_links(call.library(), document, observation.product_id,
                                                          observation.content_hash, page.fetched_at, call.booth());
      !links.has_value()) {
    return call.store_failed(links.error());
  }
  return success_response(call.request.request_id, page_result(page, 1, 1, json::Array{}, std::nullopt));
}

json::Value library_page(const Call& call, const PageRequest& page, const formats::HtmlDocument& document) {
  auto parsed = acquisition::parse_library_page(document, call.booth());
  if (!parsed) return call.fail(route_errors::catalog_not_a_library_page());
  const std::string hash = acquisition::sha256_hex(page.html);
  std::uint64_t upserted = 0;
  bool rejected_any = false;
  json::Array rejected;
  for (std::size_t i = 0; i < parsed->items.size(); ++i) {
    const auto& item = parsed->items[i];
    auto observation = acquisition::build_catalog_observation_from_item(item, hash, page.fetched_at, page.run_id,
                                                                        page.library_type, call.booth());
    // A store that cannot write fails the page (the products before stay stored, the run is not
    // advanced); only a refusal of the item's data is the item's rejection.
    auto recorded = bdl_store::record_product_observation(call.library(), observation);
    if (!recorded.has_value()) {
      if (bdl_store::is_store_failure(recorded.error())) return call.store_failed(recorded.error());
      rejected.push_back(rejected_item(i, codes::catalog::kInvalidObservation, recorded.error().to_string()));
      rejected_any = true;
      continue;
    }
    ++upserted;
    if (item.downloadables.empty()) continue;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& link : item.downloadables) pairs.emplace_back(link.downloadable_id, link.anchor_text);
    auto stored = bdl_store::upsert_product_downloadables(call.library(), "booth:" + item.product_id,
                                                          bdl_store::collect_numeric_id_pairs(pairs), page.fetched_at,
                                                          page.run_id, page.library_type);
    if (!stored.has_value()) {
      if (bdl_store::is_store_failure(stored.error())) return call.store_failed(stored.error());
      rejected.push_back(rejected_item(i, codes::catalog::kDownloadablesCaptureFailed, stored.error().to_string()));
      rejected_any = true;
    }
  }
  const std::uint64_t count = parsed->items.size();
  if (page.run_id) {
    json::Value progress = library_page_progress_payload(page.page_number, count, upserted, rejected.size(),
                                                         parsed->next_page_url);
    if (auto advanced = advance_run(call, page, std::move(progress), !parsed->next_page_url, rejected_any);
        !advanced.has_value()) {
      return call.store_failed(advanced.error());
    }
  }
  return success_response(call.request.request_id,
                          page_result(page, count, upserted, std::move(rejected), parsed->next_page_url));
}

json::Value ingest_library_page(const Call& call, json::Value params) {
  const json::Value* version = params.get("schemaVersion");
  if (version != nullptr && version->is_string() && version->as_string() == acquisition::kLibrarySyncSchemaVersion) {
    if (!call.route.kind_is("command")) return call.invalid_params();
    return library_sync(call, std::move(params), Sync::ingest_page);
  }
  if (version == nullptr || !version->is_string() || (version->as_string() != "0.1" && version->as_string() != "0.2")) {
    return call.fail(route_errors::catalog_unsupported_schema());
  }
  auto read = call.route.read<PageParams>(std::move(params));
  if (!read) return call.invalid_params();
  PageRequest page{std::move(read->schema_version), std::move(read->html),          std::move(read->source_url),
                   std::move(read->fetched_at),     unless_empty(std::move(read->run_id)),
                   unless_empty(std::move(read->library_type)), read->page_number.value.value_or(1)};
  // A run id must be a catalog sync run id, and a task it already names must be a legacy run:
  // a page must never advance any other task.
  if (page.run_id) {
    if (!acquisition::valid_sync_run_id(acquisition::kLibrarySyncSchemaVersion, *page.run_id).has_value()) {
      return call.invalid_params();
    }
    auto existing = call.service.store->load_task(*page.run_id);
    if (!existing.has_value()) return call.store_failed(existing.error());
    if (*existing) {
      auto legacy = is_legacy_run(*call.service.store, **existing);
      if (!legacy.has_value()) return call.store_failed(legacy.error());
      if (!*legacy) return call.invalid_params();
    }
  }
  const formats::HtmlDocument document(page.html);
  if (acquisition::looks_like_item_page(document)) return product_page(call, page, document);
  return library_page(call, page, document);
}

// ---- enrichment -----------------------------------------------------------------------------

bool has_product_id_form(std::string_view id) {
  constexpr std::string_view prefix = "booth:";
  if (!id.starts_with(prefix) || id.size() <= prefix.size() || id.size() > prefix.size() + 20) return false;
  for (char c : id.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

json::Value enrichment_queue(const Call& call, const CatalogEnrichmentQueue& params, std::string_view now) {
  if (params.schema_version != "0.1" || params.limit < 1 || params.limit > 60) return call.invalid_params();
  auto ids = bdl_store::list_catalog_enrichment_queue(call.library(), params.limit, now);
  if (!ids.has_value()) return call.store_failed(ids.error());
  json::Array list;
  for (auto& id : *ids) list.emplace_back(std::move(id));
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("productIds", json::Value(std::move(list)));
  return success_response(call.request.request_id, json::Value(std::move(out)));
}

json::Value begin_enrichment(const Call& call, const CatalogEnrichmentBegin& params, std::string_view now) {
  if (params.schema_version != "0.1" || !has_product_id_form(params.product_id)) return call.invalid_params();
  auto claimed = bdl_store::mark_catalog_enrichment_attempted(call.library(), params.product_id, now);
  if (!claimed.has_value()) return call.store_failed(claimed.error());
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("productId", json::Value(params.product_id));
  out.insert("claimed", json::Value(*claimed));
  return success_response(call.request.request_id, json::Value(std::move(out)));
}

bool valid_fetched_at(std::string_view text) {
  // The reader takes a leap second; an observation time never names one.
  if (!core::parse_utc_timestamp_ms(text)) return false;
  return !(text.size() >= 19 && text.substr(17, 2) == "60");
}

json::Value observe_product(const Call& call, const CatalogEnrichmentObserve& params) {
  if (params.schema_version != "0.1" || !has_product_id_form(params.product_id) || params.body.empty() ||
      params.body.size() > acquisition::kMaxProductJsonBytes || !valid_fetched_at(params.fetched_at) ||
      (params.format != "html" && params.format != "json")) {
    return call.invalid_params();
  }
  const std::string native = params.product_id.substr(6);
  if (!kelm::match_formatted_catalog_key(params.source_url, "https://" + call.booth().main_host, native,
                                         params.format == "json")) {
    return call.invalid_params();
  }
  auto facts = params.format == "json" ? acquisition::extract_booth_product_json(params.body)
                                       : acquisition::extract_booth_item_page(params.body, call.booth());
  if (!facts.has_value()) return call.fail(route_errors::catalog_invalid_product());
  if (facts->product_id != native) return call.fail(route_errors::catalog_product_mismatch());
  auto observation = build_product_observation_from_item_page(*facts, params.body, std::nullopt, params.fetched_at,
                                                              call.booth());
  observation.source_url = params.source_url;
  observation.processor_version = "catalog-enrichment/0.1-" + params.format;
  if (auto recorded = bdl_store::record_product_observation(call.library(), observation); !recorded.has_value()) {
    return call.store_failed(recorded.error());
  }
  bdl_store::BdlResult<void> links;
  if (params.format == "html") {
    links = acquisition::extract_description_links(call.library(), params.body, observation.product_id,
                                                   observation.content_hash, params.fetched_at, call.booth());
  } else if (facts->body) {
    links = acquisition::record_description_links_for_product(call.library(), *facts->body, observation.product_id,
                                                              observation.content_hash, params.fetched_at, call.booth());
  }
  if (!links.has_value()) return call.store_failed(links.error());
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("productId", json::Value(observation.product_id));
  return success_response(call.request.request_id, json::Value(std::move(out)));
}

CatalogServices catalog_services_of(const RouteFacilities& f) {
  const auto warehouse = f.part<WarehouseFacilities>();
  const auto startup = f.part<StartupTasks>();
  return CatalogServices{f.library,
                         f.store,
                         f.clock,
                         f.runtime_events,
                         startup ? startup->active_ids : std::set<std::string, std::less<>>{},
                         acquisition::default_booth_settings(),
                         warehouse != nullptr,
                         warehouse ? warehouse->library_downloads : nullptr};
}

class CatalogFamily final : public RouteModule {
 public:
  explicit CatalogFamily(const RouteFacilities& f)
      : services_(catalog_services_of(f)), serving_(serves(f, Serving::catalog)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("catalog.");
    // Page ingest parses whole pages, and a sync run's pages are taken in the order sent.
    bind.lane(Lane::page);
    bind.gate(this, &CatalogFamily::available, route_errors::catalog_unavailable());
    bind.invalid_params(route_errors::catalog_invalid_params());
    const MethodRules handed_on{.params = ParamsForm::value_or_null};
    bind.method("catalog.list", this, &CatalogFamily::list, {.params = ParamsForm::value});
    bind.method("catalog.detail", this, &CatalogFamily::detail);
    bind.method("catalog.productDownloadables", this, &CatalogFamily::product_downloadables);
    bind.method("catalog.status", this, &CatalogFamily::status);
    bind.method("catalog.searchProducts", this, &CatalogFamily::search, query(handed_on));
    bind.method("catalog.ingestOrdersPage", this, &CatalogFamily::orders, command(handed_on));
    constexpr std::string_view ingest_library_page = method_name(kLibrarySyncMethods, Sync::ingest_page);
    bind.method(ingest_library_page, this, &CatalogFamily::ingest_page, handed_on);
    bind_sync<Sync::begin>(bind, command(handed_on));
    bind_sync<Sync::status>(bind, query(handed_on));
    bind_sync<Sync::finish>(bind, command(handed_on));
    // The enrichment records are read after the clock, as the queue and the claim use it.
    bind.method("catalog.enrichmentQueue", this, &CatalogFamily::enrichment_queue, query(handed_on));
    MethodRules enrichment_command = command(handed_on);
    enrichment_command.command_id = true;
    bind.method("catalog.beginEnrichment", this, &CatalogFamily::begin_enrichment, enrichment_command);
    bind.method("catalog.observeProduct", this, &CatalogFamily::observe, enrichment_command);
  }

 private:
  template <Sync method>
  void bind_sync(RouteBinder& bind, const MethodRules& rules) {
    constexpr std::string_view name = method_name(kLibrarySyncMethods, method);
    bind.method(name, this, &CatalogFamily::sync<method>, rules);
  }
  static MethodRules query(MethodRules rules) {
    rules.kind = "query";
    return rules;
  }
  static MethodRules command(MethodRules rules) {
    rules.kind = "command";
    return rules;
  }
  bool available() const { return serving_; }
  Call on(const RouteCall& route) const { return Call{services_, route, route.request}; }

  json::Value list(const RouteCall& route, json::Value params) { return catalog_list(on(route), params); }
  json::Value detail(const RouteCall& route, ProductIdParams params) {
    return catalog_detail(on(route), params.product_id, false);
  }
  json::Value product_downloadables(const RouteCall& route, ProductIdParams params) {
    return catalog_detail(on(route), params.product_id, true);
  }
  json::Value status(const RouteCall& route, NoParams) { return catalog_status(on(route)); }
  json::Value search(const RouteCall& route, json::Value params) {
    return search_products(on(route), std::move(params));
  }
  json::Value orders(const RouteCall& route, json::Value params) { return orders_page(on(route), std::move(params)); }
  json::Value ingest_page(const RouteCall& route, json::Value params) {
    return ingest_library_page(on(route), std::move(params));
  }
  template <Sync method>
  json::Value sync(const RouteCall& route, json::Value params) {
    return library_sync(on(route), std::move(params), method);
  }

  json::Value enrichment_queue(const RouteCall& route, json::Value params) {
    const std::string now = services_.clock->now_timestamp();
    auto read = route.read<CatalogEnrichmentQueue>(std::move(params));
    if (!read) return route.invalid_params();
    return provider_host::enrichment_queue(on(route), *read, now);
  }
  json::Value begin_enrichment(const RouteCall& route, json::Value params) {
    const std::string now = services_.clock->now_timestamp();
    auto read = route.read<CatalogEnrichmentBegin>(std::move(params));
    if (!read) return route.invalid_params();
    return provider_host::begin_enrichment(on(route), *read, now);
  }
  json::Value observe(const RouteCall& route, json::Value params) {
    (void)services_.clock->now_timestamp();  // the clock is read before the record, as for the other two
    auto read = route.read<CatalogEnrichmentObserve>(std::move(params));
    if (!read) return route.invalid_params();
    return observe_product(on(route), *read);
  }

  CatalogServices services_;
  bool serving_;
};

}  // namespace

RouteModulePtr make_catalog_family(const RouteFacilities& facilities) {
  return std::make_unique<CatalogFamily>(facilities);
}

}  // namespace telvo::provider_host
