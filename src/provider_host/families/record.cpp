// The "record." family over the job build-record store: list (recipe and status filters; a
// non-empty text matches no record; buildId order, pages) and get. Every other "record." name,
// and every name without job stores, is "unavailable".
//
// Runs on the frame loop's thread; the store takes no lock.
#include <string>
#include <utility>

#include "orchestrator/document_listings.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/listing_orders.hpp"
#include "provider_host/families/shared/document_params.hpp"
#include "provider_host/families/shared/job_listing_params.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

namespace {

RouteError record_error(std::string_view code, std::string key, std::string category = "validation") {
  return RouteError{std::string(code), "errors.record." + std::move(key), std::move(category)};
}

RouteError unavailable() { return record_error(codes::record::kUnavailable, "unavailable", "unavailable"); }

// {buildId}: an id no file name can hold is the request's fault, not the store's.
struct StoredBuildIdParams {
  std::string build_id;
};
TELVO_JSON_RECORD(StoredBuildIdParams, "StoredBuildIdParams", skip_unknown,
                  field<&R::build_id>("buildId").with<DocumentIdText>())

class RecordFamily final : public RouteModule {
 public:
  explicit RecordFamily(const RouteFacilities& f) : serving_(serves(f, Serving::record)) {
    if (auto stores = f.part<JobStoreFolders>()) {
      records_ = orchestrator::JobDocumentStore{stores->records, f.diagnostics};
    }
  }

  void bind(RouteBinder& bind) override {
    bind.route_prefix("record.");
    bind.gate(this, &RecordFamily::available, unavailable());
    bind.invalid_params(record_error(codes::record::kInvalidParams, "invalidParams"));
    bind.method("record.list", this, &RecordFamily::list, {.params = ParamsForm::lenient});
    bind.method("record.get", this, &RecordFamily::get);
    bind.fallback(this, &RecordFamily::other_method);
  }

 private:
  bool available() const { return serving_; }

  RouteAnswer other_method(const RouteCall& call) const { return call.refuse(unavailable()); }

  static Unexpected<Refusal> store_failed() {
    return RouteCall::refuse(record_error(codes::record::kStoreFailed, "storeFailed", "internal"));
  }

  RouteAnswer list(const RouteCall&, JobListingParams params) const {
    const ListPage page = list_page_of(params.page);
    // The text search of records finds nothing: a non-empty text keeps no record.
    const std::optional<std::string>& text = params.text.value;
    orchestrator::BuildRecordListFilter filter;
    filter.recipe_id = std::move(params.recipe_id.value);
    filter.status = std::move(params.status.value);
    auto documents = orchestrator::list_build_record_documents(*records_);
    if (!documents.has_value()) return store_failed();
    std::vector<json::Value> summaries;
    if (!text || text->empty()) {
      for (const json::Value* document : orchestrator::filter_build_record_documents(*documents, filter)) {
        summaries.push_back(summarize_document(*document, {"buildId", "planId", "status", "finishedAt"}));
      }
    }
    orchestrator::sort_build_record_summaries(summaries);
    return json::Value(list_answer(std::move(summaries), page));
  }

  RouteAnswer get(const RouteCall& call, StoredBuildIdParams params) const {
    auto document = orchestrator::read_build_record_document(*records_, params.build_id);
    if (!document.has_value()) return store_failed();
    if (!*document) return call.refuse(record_error(codes::record::kNotFound, "notFound"));
    json::Object out;
    out.insert("buildId", json::Value(params.build_id));
    out.insert("recordDocument", std::move(**document));
    return json::Value(std::move(out));
  }

  bool serving_;
  std::optional<orchestrator::JobDocumentStore> records_;
};

}  // namespace

RouteModulePtr make_record_family(const RouteFacilities& facilities) {
  return std::make_unique<RecordFamily>(facilities);
}

}  // namespace telvo::provider_host
