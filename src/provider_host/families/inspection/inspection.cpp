// The "inspection." family over the inspection evidence store: list (avatar and overall-status
// filters, newest first, pages), get, and requestRun, which submits an avatar inspection run
// (unity_bridge/avatar_inspection_run.hpp) to the acquisition runtime while avatar inspection runs
// are served (the inspection_run rule, provider_host/routing/serving_rules.hpp). Every other
// "inspection." name, and every name without job stores, is "unavailable".
//
// Runs on the frame loop's thread; the store takes no lock.
#include <optional>
#include <string>
#include <utility>

#include "orchestrator/document_listings.hpp"
#include "orchestrator/documents/inspection_evidence.hpp"
#include "orchestrator/listing_orders.hpp"
#include "provider_host/families/shared/document_params.hpp"
#include "provider_host/families/shared/job_listing_params.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/task_receipt.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "unity_bridge/avatar_inspection_run.hpp"

namespace telvo::provider_host {

namespace {

RouteError inspection_error(std::string_view code, std::string key, std::string category = "validation") {
  return RouteError{std::string(code), "errors.inspection." + std::move(key), std::move(category)};
}

RouteError unavailable() {
  return inspection_error(codes::inspection::kUnavailable, "unavailable", "unavailable");
}

json::Object with_schema_version(json::Object answer) {
  answer.insert("schemaVersion", json::Value("0.1"));
  return answer;
}

// {avatarRef?, overallStatus?, limit?, offset?}: avatarRef a text when present; overallStatus
// "pass", "warn" or "fail" when a text, no filter when any other value.
struct InspectionListParams {
  std::optional<std::string> avatar_ref;
  TextOrNone overall_status;
  ListPageParams page;
};

Result<void, std::string> check_overall_status(const InspectionListParams& p) {
  const std::optional<std::string>& status = p.overall_status.value;
  if (status && *status != "pass" && *status != "warn" && *status != "fail") {
    return unexpected(std::string("overallStatus must be pass, warn or fail"));
  }
  return {};
}

TELVO_JSON_RECORD(InspectionListParams, "InspectionListParams", refuse_unknown,
                  field<&R::avatar_ref>("avatarRef").null_refused(),
                  field<&R::overall_status>("overallStatus").defaulted(), flatten<&R::page>(),
                  check<&check_overall_status>())

// {inspectionId}: an id no file name can hold is the request's fault, not the store's.
struct StoredInspectionIdParams {
  std::string inspection_id;
};
TELVO_JSON_RECORD(StoredInspectionIdParams, "StoredInspectionIdParams", refuse_unknown,
                  field<&R::inspection_id>("inspectionId").with<DocumentIdText>())

class InspectionFamily final : public RouteModule {
 public:
  explicit InspectionFamily(const RouteFacilities& f) {
    if (auto stores = f.part<JobStoreFolders>()) {
      inspections_ = orchestrator::JobDocumentStore{stores->inspections, f.diagnostics};
    }
    runtime_ = f.runtimes.acquisition;
    runs_ = f.part<JobRunContext>();
    clock_ = f.clock;
    serving_ = serves(f, Serving::inspection);
    runs_served_ = serves(f, Serving::inspection_run);
  }

  void bind(RouteBinder& bind) override {
    bind.route_prefix("inspection.");
    bind.gate(this, &InspectionFamily::available, unavailable());
    bind.invalid_params(inspection_error(codes::inspection::kInvalidParams, "invalidParams"));
    const MethodRules lenient{.params = ParamsForm::lenient};
    bind.method("inspection.list", this, &InspectionFamily::list, lenient);
    bind.method("inspection.get", this, &InspectionFamily::get, lenient);
    bind.method("inspection.requestRun", this, &InspectionFamily::request_run, lenient);
    bind.fallback(this, &InspectionFamily::other_method);
  }

 private:
  bool available() const { return serving_; }

  RouteAnswer other_method(const RouteCall& call) const { return call.refuse(unavailable()); }

  static Unexpected<Refusal> store_failed() {
    return RouteCall::refuse(inspection_error(codes::inspection::kStoreFailed, "storeFailed", "internal"));
  }

  RouteAnswer list(const RouteCall&, InspectionListParams params) const {
    orchestrator::InspectionListFilter filter;
    filter.avatar_ref = std::move(params.avatar_ref);
    filter.overall_status = std::move(params.overall_status.value);
    const ListPage page = list_page_of(params.page);
    auto documents = orchestrator::list_inspection_documents(*inspections_);
    if (!documents.has_value()) return store_failed();
    std::vector<json::Value> summaries;
    for (const json::Value* document : orchestrator::filter_inspection_documents(*documents, filter)) {
      summaries.push_back(summarize_document(*document, {"inspectionId", "avatarRef", "overallStatus", "performedAt"}));
    }
    orchestrator::sort_inspection_summaries(summaries);
    return json::Value(with_schema_version(list_answer(std::move(summaries), page)));
  }

  RouteAnswer get(const RouteCall& call, StoredInspectionIdParams params) const {
    auto document = orchestrator::read_inspection_document(*inspections_, params.inspection_id);
    if (!document.has_value()) return store_failed();
    if (!*document) return call.refuse(inspection_error(codes::inspection::kNotFound, "notFound"));
    json::Object out;
    out.insert("inspectionId", json::Value(params.inspection_id));
    out.insert("inspectionDocument", std::move(**document));
    return json::Value(with_schema_version(std::move(out)));
  }

  // {"avatarGlobalObjectId": non-empty text, "avatarRef": {"ref": non-empty text, "label"?: text
  // or null, anything else}} and nothing more.
  static bool run_params_valid(const json::Value& params) {
    if (!only_keys(params, {"avatarGlobalObjectId", "avatarRef"})) return false;
    const auto avatar = optional_text(params, "avatarGlobalObjectId");
    const json::Value* ref = params.get("avatarRef");
    if (!avatar || avatar->empty() || ref == nullptr || !ref->is_object()) return false;
    const auto ref_text = optional_text(*ref, "ref");
    const json::Value* label = ref->get("label");
    return ref_text && !ref_text->empty() && (label == nullptr || label->is_null() || label->is_string());
  }

  // Reads its params itself: whether runs are served is answered before them.
  RouteAnswer request_run(const RouteCall& call, json::Value params) const {
    if (!runs_served_) return call.refuse(unavailable());
    if (!call.request.payload.get("params") || !run_params_valid(params)) return call.refuse_params();
    auto accepted = unity_bridge::submit_avatar_inspection_run(
        *runtime_,
        {*inspections_, runs_->bridge_runner, runs_->project_root, runs_->editor_version, *params.get("avatarRef"),
         params.get("avatarGlobalObjectId")->as_string(), call.request.correlation_id, clock_});
    if (!accepted.has_value()) {
      return call.refuse(submission_refusal(
          accepted.error(), inspection_error(codes::inspection::kStoreFailed, "storeFailed", "internal")));
    }
    return task_receipt("0.1", "inspection.requestRun", accepted->task_id, call.request.correlation_id);
  }

  std::optional<orchestrator::JobDocumentStore> inspections_;
  std::shared_ptr<orchestrator::TaskRuntime> runtime_;
  std::shared_ptr<const JobRunContext> runs_;
  std::shared_ptr<core::Clock> clock_;
  bool serving_ = false;
  bool runs_served_ = false;
};

}  // namespace

RouteModulePtr make_inspection_family(const RouteFacilities& facilities) {
  return std::make_unique<InspectionFamily>(facilities);
}

}  // namespace telvo::provider_host
