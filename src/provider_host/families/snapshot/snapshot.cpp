// Long because it holds four methods and the error values of the overlay and environment checks.
#include "provider_host/families/snapshot/snapshot.hpp"

#include <optional>
#include <string>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "core/utf16.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/environment/environment_snapshot.hpp"
#include "orchestrator/overlay_cards.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/snapshot/capability_table.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

using orchestrator::StoreResult;

RouteError overlay_invalid_params() {
  return RouteError{std::string(codes::overlay::kInvalidParams), "errors.overlay.invalidParams", "validation"};
}
RouteError overlay_unavailable() {
  return RouteError{std::string(codes::overlay::kUnavailable), "errors.overlay.unavailable", "unavailable"};
}
RouteError overlay_store_failed() {
  return RouteError{std::string(codes::overlay::kStoreFailed), "errors.overlay.storeFailed", "internal"};
}
RouteError environment_invalid_params() {
  return RouteError{std::string(codes::environment::kInvalidParams), "errors.environment.invalidParams",
                    "validation"};
}

// `environment.verifyEditor`'s parameters: exactly one member, `path`, a non-empty text.
struct EditorPathParams {
  std::string path;
};

Result<void, std::string> check_editor_path(const EditorPathParams& p) { return non_empty(p.path, "path"); }

TELVO_JSON_RECORD(EditorPathParams, "EditorPathParams", refuse_unknown, field<&R::path>("path"),
                  check<&check_editor_path>())

class SnapshotFamily final : public RouteModule {
 public:
  explicit SnapshotFamily(const RouteFacilities& f)
      : store_(f.store),
        clock_(f.clock),
        capabilities_(capability_services_of(f)),
        environment_reader_(f.part<orchestrator::EnvironmentReader>()),
        job_store_(serves(f, Serving::overlay) ? job_stores_of(f) : std::nullopt),
        diagnostics_(f.diagnostics) {}

  void bind(RouteBinder& bind) override {
    bind.route_own_methods();
    // The router reads no `kind` and, but for the two below, no parameters.
    const MethodRules any{.params = ParamsForm::lenient};
    bind.method("application.getSnapshot", this, &SnapshotFamily::application_snapshot, any);
    bind.method("environment.getSnapshot", this, &SnapshotFamily::environment_snapshot, any);
    // Reads every stored task and job document: on the read workers. A non-empty params object
    // is refused; absent, empty or not an object is taken.
    bind.method("overlay.getSnapshot", this, &SnapshotFamily::overlay_snapshot,
                {.params = ParamsForm::lenient, .invalid = overlay_invalid_params(), .lane = Lane::read_workers});
    bind.method("environment.verifyEditor", this, &SnapshotFamily::verify_editor,
                {.invalid = environment_invalid_params()});
  }

 private:
  StoreResult<DispatchOutcome> application_snapshot(const RouteCall& call) {
    TELVO_TRY(std::uint64_t revision, store_->read_max_task_event_id());
    json::Object capabilities;
    capabilities.insert("revision", json::Value(std::uint64_t{0}));
    capabilities.insert("operations", build_capability_table(capabilities_));
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("revision", json::Value(revision));
    out.insert("capabilities", json::Value(std::move(capabilities)));
    return answer_of(call, RouteAnswer(json::Value(std::move(out))));
  }

  StoreResult<DispatchOutcome> environment_snapshot(const RouteCall& call) {
    // The revision first: a store failure leaves the machine unread.
    TELVO_TRY(std::uint64_t revision, store_->read_max_task_event_id());
    orchestrator::EnvironmentSnapshot snapshot;
    if (environment_reader_) {
      snapshot = orchestrator::read_environment_snapshot(*environment_reader_);
    } else {
      snapshot.captured_at = clock_->now_timestamp();
    }
    json::Array items;
    items.reserve(snapshot.items.size());
    for (const auto& item : snapshot.items) items.push_back(json::to_value(item).value_or(json::Value()));
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("revision", json::Value(revision));
    out.insert("capturedAt", json::Value(std::move(snapshot.captured_at)));
    out.insert("items", json::Value(std::move(items)));
    return answer_of(call, RouteAnswer(json::Value(std::move(out))));
  }

  StoreResult<DispatchOutcome> overlay_snapshot(const RouteCall& call, NoParams) {
    if (!job_store_) return answer_of(call, RouteAnswer(call.refuse(overlay_unavailable())));
    TELVO_TRY(auto tasks, store_->list_all_tasks());
    json::Array task_cards;
    for (const auto& card : orchestrator::collect_overlay_task_cards(tasks)) {
      task_cards.push_back(json::to_value(card).value_or(json::Value()));
    }
    json::Value download_card =
        json::to_value(orchestrator::collect_overlay_download_cards(tasks)).value_or(json::Value());
    auto plans = orchestrator::list_plan_documents(orchestrator::JobDocumentStore{job_store_->plans, diagnostics_});
    auto records =
        orchestrator::list_build_record_documents(orchestrator::JobDocumentStore{job_store_->records, diagnostics_});
    if (!plans.has_value() || !records.has_value()) {
      return answer_of(call, RouteAnswer(call.refuse(overlay_store_failed())));
    }
    json::Value production_card =
        json::to_value(orchestrator::collect_overlay_production_card(*plans, *records)).value_or(json::Value());
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("tasks", json::Value(std::move(task_cards)));
    out.insert("productionCard", std::move(production_card));
    out.insert("downloadCard", std::move(download_card));
    return answer_of(call, RouteAnswer(json::Value(std::move(out))));
  }

  RouteAnswer verify_editor(const RouteCall&, EditorPathParams p) {
    return editor_verification_json(orchestrator::verify_editor_install(core::path_from_utf8(p.path)));
  }

  std::shared_ptr<orchestrator::SqliteTaskStore> store_;
  std::shared_ptr<core::Clock> clock_;
  CapabilityServices capabilities_;
  std::shared_ptr<const orchestrator::EnvironmentReader> environment_reader_;
  std::optional<JobStoreFolders> job_store_;
  core::DiagnosticSink diagnostics_;
};

}  // namespace

json::Value editor_verification_json(
    const Result<orchestrator::EditorVerification, orchestrator::EditorVerifyError>& outcome) {
  json::Object out;
  if (outcome.has_value()) {
    const orchestrator::EditorVerification& v = *outcome;
    out.insert("verdict", json::Value("verified"));
    out.insert("editorRoot", json::Value(v.editor_root));
    out.insert("exePath", json::Value(v.executable));
    out.insert("version", json::Value(v.version));
    out.insert("classification", json::Value(std::string(json::enum_name(v.classification.classification))));
    out.insert("guidanceCode", json::Value(v.classification.code));
    out.insert("chinaDistribution", json::Value(v.china_distribution));
  } else {
    const orchestrator::EditorVerifyError& e = outcome.error();
    out.insert("verdict", json::Value("refused"));
    out.insert("exePath", e.executable ? json::Value(*e.executable) : json::Value());
    out.insert("code", json::Value(e.code));
    out.insert("detail", json::Value(e.message));
  }
  out.insert("schemaVersion", json::Value("0.1"));
  return json::Value(std::move(out));
}

RouteModulePtr make_snapshot_family(const RouteFacilities& facilities) {
  return std::make_unique<SnapshotFamily>(facilities);
}

}  // namespace telvo::provider_host
