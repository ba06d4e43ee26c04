// The "plan." family over the approved-plan store: list (filters, Unicode lower-case title
// search, planId order, pages), get and approve. Without job stores every "plan." method is
// "unavailable"; with them, other "plan." names are "unknown method".
//
// Runs on the frame loop's thread; the store takes no lock.
#include <string>
#include <utility>

#include "core/unicode_case.hpp"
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

RouteError plan_error(std::string_view code, std::string key, std::string category = "validation") {
  return RouteError{std::string(code), "errors.plan." + std::move(key), std::move(category)};
}

// {planId}: an id no file name can hold is the request's fault, not the store's.
struct StoredPlanIdParams {
  std::string plan_id;
};
TELVO_JSON_RECORD(StoredPlanIdParams, "StoredPlanIdParams", skip_unknown,
                  field<&R::plan_id>("planId").with<DocumentIdText>())

class PlanFamily final : public RouteModule {
 public:
  explicit PlanFamily(const RouteFacilities& f) : serving_(serves(f, Serving::plan)) {
    if (auto stores = f.part<JobStoreFolders>()) plans_ = orchestrator::JobDocumentStore{stores->plans, f.diagnostics};
  }

  void bind(RouteBinder& bind) override {
    bind.route_prefix("plan.");
    bind.gate(this, &PlanFamily::available, plan_error(codes::plan::kUnavailable, "unavailable", "unavailable"));
    bind.invalid_params(plan_error(codes::plan::kInvalidParams, "invalidParams"));
    bind.method("plan.list", this, &PlanFamily::list, {.params = ParamsForm::lenient});
    bind.method("plan.get", this, &PlanFamily::get);
    bind.method("plan.approve", this, &PlanFamily::approve);
  }

 private:
  bool available() const { return serving_; }

  static Unexpected<Refusal> store_failed() {
    return RouteCall::refuse(plan_error(codes::plan::kStoreFailed, "storeFailed", "internal"));
  }

  RouteAnswer list(const RouteCall&, JobListingParams params) const {
    const ListPage page = list_page_of(params.page);
    orchestrator::PlanListFilter filter;
    if (params.text.value && !params.text.value->empty()) filter.text = core::to_full_lower_case(*params.text.value);
    filter.recipe_id = std::move(params.recipe_id.value);
    filter.status = std::move(params.status.value);
    auto documents = orchestrator::list_plan_documents(*plans_);
    if (!documents.has_value()) return store_failed();
    std::vector<json::Value> summaries;
    for (const json::Value* document : orchestrator::filter_plan_documents(*documents, filter)) {
      summaries.push_back(summarize_document(*document, {"planId", "recipeId", "status", "approvedAt"}));
    }
    orchestrator::sort_plan_summaries(summaries);
    return json::Value(list_answer(std::move(summaries), page));
  }

  RouteAnswer get(const RouteCall& call, StoredPlanIdParams params) const {
    auto document = orchestrator::read_approved_plan_document(*plans_, params.plan_id);
    if (!document.has_value()) return store_failed();
    if (!*document) return call.refuse(plan_error(codes::plan::kNotFound, "notFound"));
    const json::Value* status = (*document)->is_object() ? (*document)->get("status") : nullptr;
    json::Object out;
    out.insert("planId", json::Value(params.plan_id));
    out.insert("planStatus", status != nullptr ? *status : json::Value());
    out.insert("planDocument", std::move(**document));
    return json::Value(std::move(out));
  }

  RouteAnswer approve(const RouteCall& call, StoredPlanIdParams params) const {
    auto approved = orchestrator::approve_plan_document(*plans_, params.plan_id);
    if (!approved.has_value()) {
      if (approved.error().kind == orchestrator::DocumentStoreErrorKind::invalid_input) {
        return call.refuse(plan_error(codes::plan::kNotApprovable, "notApprovable", "conflict"));
      }
      // A plan that does not exist is not found, as for plan.get, not a broken store.
      if (approved.error().kind == orchestrator::DocumentStoreErrorKind::not_found) {
        return call.refuse(plan_error(codes::plan::kNotFound, "notFound"));
      }
      return store_failed();
    }
    json::Object out;
    out.insert("planId", json::Value(params.plan_id));
    out.insert("planStatus", json::Value("approved"));
    return json::Value(std::move(out));
  }

  bool serving_;
  std::optional<orchestrator::JobDocumentStore> plans_;
};

}  // namespace

RouteModulePtr make_plan_family(const RouteFacilities& facilities) { return std::make_unique<PlanFamily>(facilities); }

}  // namespace telvo::provider_host
