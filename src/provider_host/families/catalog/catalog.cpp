// The catalog family's binding: it reads each method's params, makes the checks that shape its
// refusals, calls the BOOTH page, sync, enrichment or catalog store function that does the work
// and shapes the answer.
#include "provider_host/families/catalog/catalog.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "acquisition/booth_pages/booth_search.hpp"
#include "acquisition/booth_pages/booth_settings.hpp"
#include "acquisition/booth_pages/catalog_sync.hpp"
#include "acquisition/booth_pages/description_dependencies.hpp"
#include "acquisition/booth_pages/item_page_observation.hpp"
#include "acquisition/booth_pages/library_page_ingest.hpp"
#include "acquisition/booth_pages/order_page.hpp"
#include "acquisition/library_views/library_reconcile.hpp"
#include "bdl_store/booth_product_key.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/catalog_enrichment.hpp"
#include "bdl_store/catalog_params.hpp"
#include "bdl_store/catalog_queries.hpp"
#include "bdl_store/catalog_results.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/time.hpp"
#include "kelm/unity_adapter/collector_helpers.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/catalog/catalog_enrichment_params.hpp"
#include "provider_host/families/shared/acquisition_route_errors.hpp"
#include "provider_host/families/shared/library_download_runner.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/task_snapshot.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/protocol/route_request.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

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

  static Unexpected<Refusal> store_failed() { return RouteCall::refuse(route_errors::catalog_store_failed()); }
  static Unexpected<Refusal> store_failed(const bdl_store::BdlError& cause) {
    return RouteCall::refuse(store_failure_of(route_errors::catalog_store_failed(), cause));
  }
  // The task journal's refusal (a page that starts its run) is every family's, not the catalog's.
  static Unexpected<Refusal> store_failed(const orchestrator::TaskStoreError& cause) {
    if (cause.is<orchestrator::TaskStoreError::JournalRecoveryRequired>()) {
      return RouteCall::refuse(route_error_of(orchestrator::journal_recovery_required_error()));
    }
    return RouteCall::refuse(store_failure_of(route_errors::catalog_store_failed(), cause));
  }
  bdl_store::BdlStore& library() const { return *service.library; }
  const acquisition::BoothSettings& booth() const { return service.booth; }
  // {"schemaVersion":"0.6","operation": the method, "result": result}, through operation_response.
  template <typename T>
  OperationAnswer operation(const T& result) const {
    auto written = json::to_value(result);
    if (!written.has_value()) return store_failed();
    return OperationResult{std::move(written).value()};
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

// The list's params as bdl_store::read_catalog_list_params reads them, for their description: it
// also refuses an empty `text`, a status or library type it does not know and a `limit` outside
// 1..200, and reads an empty `libraryType` as none.
struct CatalogListParams {
  std::optional<std::string> text;
  std::optional<std::string> availability_status;
  std::optional<std::string> library_type;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

TELVO_JSON_RECORD(CatalogListParams, "CatalogListParams", refuse_unknown, field<&R::text>("text"),
                  field<&R::availability_status>("availabilityStatus"), field<&R::library_type>("libraryType"),
                  field<&R::limit>("limit").null_refused(), field<&R::offset>("offset").null_refused())

// ---- read routes ----------------------------------------------------------------------------

OperationAnswer catalog_list(const Call& call, const bdl_store::CatalogListQuery& query) {
  auto page = bdl_store::list_catalog_products(call.library(), query);
  if (!page.has_value()) return call.store_failed(page.error());
  bdl_store::CatalogListResult result{static_cast<std::int64_t>(page->total), std::move(page->entries)};
  return call.operation(result);
}

OperationAnswer catalog_detail(const Call& call, const std::string& id) {
  auto detail = bdl_store::get_catalog_product_detail(call.library(), id);
  if (!detail.has_value()) return call.store_failed(detail.error());
  if (!*detail) return RouteCall::refuse(route_errors::catalog_product_not_found());
  return call.operation(bdl_store::CatalogDetailResult{std::move(**detail)});
}

RouteAnswer catalog_product_downloadables(const Call& call, const std::string& id) {
  auto detail = bdl_store::get_catalog_product_detail(call.library(), id);
  if (!detail.has_value()) return call.store_failed(detail.error());
  if (!*detail) return RouteCall::refuse(route_errors::catalog_product_not_found());
  auto items = bdl_store::list_product_downloadables(call.library(), id);
  if (!items.has_value()) return call.store_failed(items.error());
  auto written = json::to_value(bdl_store::collect_catalog_route_items(*items));
  if (!written.has_value()) return call.store_failed();
  json::Object result;
  result.insert("productId", json::Value(id));
  result.insert("items", std::move(written).value());
  return operation_value("0.7", "catalog.productDownloadables", json::Value(std::move(result)));
}

OperationAnswer catalog_status(const Call& call) {
  auto status = bdl_store::read_catalog_revision(call.library());
  if (!status.has_value()) return call.store_failed(status.error());
  return call.operation(*status);
}

// ---- search and orders pages ----------------------------------------------------------------

RouteAnswer search_products(const Call& call, json::Value params) {
  auto found = acquisition::handle_booth_search(params, call.booth());
  if (!found.has_value()) return RouteCall::refuse(catalog_search_error(found.error()));
  return std::move(found).value();
}

RouteAnswer orders_page(const Call& call, json::Value params) {
  auto result = acquisition::handle_orders_page_request(call.library(), params, call.booth());
  if (!result.has_value()) return RouteCall::refuse(catalog_sync_error(result.error()));
  return std::move(result).value();
}

// ---- library sync (schema 0.3) --------------------------------------------------------------

// The sync service reads the parameters; a run this process found active at start-up is
// inspected.
RouteAnswer library_sync(const Call& call, json::Value params, Sync method) {
  bool inspect = false;
  if (const json::Value* run = params.get("runId"); run != nullptr && run->is_string()) {
    inspect = call.service.startup_active_ids.contains(run->as_string());
  }
  const std::string now = call.service.clock->now_timestamp();
  auto answer = acquisition::handle_library_sync_request(*call.service.store, call.library(), method,
                                                         std::move(params), now, inspect,
                                                         runtime_event_sink(*call.service.runtime_events), call.booth());
  if (!answer.has_value()) return RouteCall::refuse(catalog_sync_error(answer.error()));
  if (method == Sync::finish) {
    const json::Value* state = answer->get("state");
    const bool succeeded = state != nullptr && state->is_string() &&
                           (state->as_string() == "succeeded" || state->as_string() == "succeeded_with_warnings");
    // Without a warehouse no copies are stored, so there is nothing to reconcile.
    if (succeeded && call.service.warehouse && call.service.library_downloads) {
      const json::Value* run = answer->get("runId");
      const std::string run_id = run != nullptr && run->is_string() ? run->as_string() : call.request.correlation_id;
      auto reconcile = acquisition::submit_library_reconcile(*call.service.library_downloads, "sync:" + run_id);
      if (!reconcile.has_value()) {
        if (auto refusal = orchestrator::task_journal_refusal_of_code(reconcile.error())) {
          return RouteCall::refuse(route_error_of(*refusal));
        }
        return call.store_failed();
      }
    }
  }
  return std::move(answer).value();
}

// ---- library and product pages (schemas 0.1 and 0.2) ----------------------------------------

std::optional<std::string> unless_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// What the family answers for a page the ingest did not take.
Unexpected<Refusal> page_refusal(const acquisition::PageIngestError& error) {
  if (const auto* refusal = std::get_if<acquisition::PageRefusal>(&error)) {
    if (*refusal == acquisition::PageRefusal::run_not_allowed) return RouteCall::refuse_params();
    return RouteCall::refuse(route_errors::catalog_not_a_library_page());
  }
  if (const auto* library = std::get_if<bdl_store::BdlError>(&error)) return Call::store_failed(*library);
  return Call::store_failed(std::get<orchestrator::TaskStoreError>(error));
}

// The schema version is judged before the page is read (a wrong one is not invalid params), and a
// page of the sync schema goes to the sync service as it is.
RouteAnswer ingest_library_page(const Call& call, json::Value params) {
  const json::Value* version = params.get("schemaVersion");
  if (version != nullptr && version->is_string() && version->as_string() == acquisition::kLibrarySyncSchemaVersion) {
    if (!call.route.kind_is("command")) return RouteCall::refuse_params();
    return library_sync(call, std::move(params), Sync::ingest_page);
  }
  if (version == nullptr || !version->is_string() || (version->as_string() != "0.1" && version->as_string() != "0.2")) {
    return RouteCall::refuse(route_errors::catalog_unsupported_schema());
  }
  auto read = call.route.read<PageParams>(std::move(params));
  if (!read) return RouteCall::refuse_params();
  const acquisition::LibraryPageRequest page{.schema_version = std::move(read->schema_version),
                                             .html = std::move(read->html),
                                             .source_url = std::move(read->source_url),
                                             .fetched_at = std::move(read->fetched_at),
                                             .run_id = unless_empty(std::move(read->run_id)),
                                             .library_type = unless_empty(std::move(read->library_type)),
                                             .page_number = read->page_number.value.value_or(1)};
  auto ingested = acquisition::ingest_library_page(*call.service.store, call.library(), page, *call.service.clock,
                                                   runtime_event_sink(*call.service.runtime_events), call.booth());
  if (!ingested.has_value()) return page_refusal(ingested.error());
  return std::move(ingested).value();
}

// ---- enrichment -----------------------------------------------------------------------------

RouteAnswer enrichment_queue(const Call& call, const CatalogEnrichmentQueue& params, std::string_view now) {
  if (params.schema_version != "0.1" || params.limit < 1 || params.limit > 60) return RouteCall::refuse_params();
  auto ids = bdl_store::list_catalog_enrichment_queue(call.library(), params.limit, now);
  if (!ids.has_value()) return call.store_failed(ids.error());
  json::Array list;
  for (auto& id : *ids) list.emplace_back(std::move(id));
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("productIds", json::Value(std::move(list)));
  return json::Value(std::move(out));
}

RouteAnswer begin_enrichment(const Call& call, const CatalogEnrichmentBegin& params, std::string_view now) {
  if (params.schema_version != "0.1" || !bdl_store::is_booth_product_key(params.product_id)) {
    return RouteCall::refuse_params();
  }
  auto claimed = bdl_store::mark_catalog_enrichment_attempted(call.library(), params.product_id, now);
  if (!claimed.has_value()) return call.store_failed(claimed.error());
  json::Object out;
  out.insert("schemaVersion", json::Value("0.1"));
  out.insert("productId", json::Value(params.product_id));
  out.insert("claimed", json::Value(*claimed));
  return json::Value(std::move(out));
}

bool valid_fetched_at(std::string_view text) {
  // The reader takes a leap second; an observation time never names one.
  if (!core::parse_utc_timestamp_ms(text)) return false;
  return !(text.size() >= 19 && text.substr(17, 2) == "60");
}

RouteAnswer observe_product(const Call& call, const CatalogEnrichmentObserve& params) {
  if (params.schema_version != "0.1" || !bdl_store::is_booth_product_key(params.product_id) || params.body.empty() ||
      params.body.size() > acquisition::kMaxProductJsonBytes || !valid_fetched_at(params.fetched_at) ||
      (params.format != "html" && params.format != "json")) {
    return RouteCall::refuse_params();
  }
  const std::string native = params.product_id.substr(6);
  if (!kelm::match_formatted_catalog_key(params.source_url, "https://" + call.booth().main_host, native,
                                         params.format == "json")) {
    return RouteCall::refuse_params();
  }
  auto facts = params.format == "json" ? acquisition::extract_booth_product_json(params.body)
                                       : acquisition::extract_booth_item_page(params.body, call.booth());
  if (!facts.has_value()) return RouteCall::refuse(route_errors::catalog_invalid_product());
  if (facts->product_id != native) return RouteCall::refuse(route_errors::catalog_product_mismatch());
  auto observation = acquisition::build_product_observation_from_item_page(*facts, params.body, std::nullopt,
                                                                           params.fetched_at, call.booth());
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
  return json::Value(std::move(out));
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
    const ParamsReader<bdl_store::CatalogListQuery> list_query{[](json::Value params) {
      auto query = bdl_store::read_catalog_list_params(params);
      return query.has_value() ? std::optional(std::move(query).value()) : std::nullopt;
    }};
    bind.method_read_by<CatalogListParams>("catalog.list", this, &CatalogFamily::list, list_query);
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
    // The enrichment records are read from any value, their array form too.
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

  OperationAnswer list(const RouteCall& route, bdl_store::CatalogListQuery query) {
    return catalog_list(on(route), query);
  }
  OperationAnswer detail(const RouteCall& route, ProductIdParams params) {
    return catalog_detail(on(route), params.product_id);
  }
  RouteAnswer product_downloadables(const RouteCall& route, ProductIdParams params) {
    return catalog_product_downloadables(on(route), params.product_id);
  }
  OperationAnswer status(const RouteCall& route, NoParams) { return catalog_status(on(route)); }
  RouteAnswer search(const RouteCall& route, json::Value params) {
    return search_products(on(route), std::move(params));
  }
  RouteAnswer orders(const RouteCall& route, json::Value params) { return orders_page(on(route), std::move(params)); }
  RouteAnswer ingest_page(const RouteCall& route, json::Value params) {
    return ingest_library_page(on(route), std::move(params));
  }
  template <Sync method>
  RouteAnswer sync(const RouteCall& route, json::Value params) {
    return library_sync(on(route), std::move(params), method);
  }

  RouteAnswer enrichment_queue(const RouteCall& route, CatalogEnrichmentQueue params) {
    return provider_host::enrichment_queue(on(route), params, services_.clock->now_timestamp());
  }
  RouteAnswer begin_enrichment(const RouteCall& route, CatalogEnrichmentBegin params) {
    return provider_host::begin_enrichment(on(route), params, services_.clock->now_timestamp());
  }
  RouteAnswer observe(const RouteCall& route, CatalogEnrichmentObserve params) {
    return observe_product(on(route), params);
  }

  CatalogServices services_;
  bool serving_;
};

}  // namespace

RouteModulePtr make_catalog_family(const RouteFacilities& facilities) {
  return std::make_unique<CatalogFamily>(facilities);
}

}  // namespace telvo::provider_host
