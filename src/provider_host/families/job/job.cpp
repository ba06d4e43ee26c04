// The "job." family: "job.execute" submits an approved-plan job run, the family's one service
// (unity_bridge/job_run/approved_plan_job_run.hpp), as a plain task of the acquisition runtime
// and answers with its task id at once. While job runs are not served (the job stores, a
// warehouse and a project root: the job_run rule, provider_host/routing/serving_rules.hpp) every
// "job." method is "unavailable"; so is every name other than "job.execute" (the family's
// fallback), byte for byte, whatever is served.
//
// Runs on the frame loop's thread; the run happens on the task's worker thread.
#include "core/json_codec.hpp"
#include "core/time.hpp"
#include "provider_host/families/shared/document_params.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/task_receipt.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "provider_host/routing/route_params.hpp"
#include "unity_bridge/job_run/approved_plan_job_run.hpp"

namespace telvo::provider_host {

namespace {

// The run's method; its name is also the receipt's operation.
constexpr std::string_view kExecute = "job.execute";

RouteError unavailable(std::string_view code, std::string_view family) {
  return RouteError{std::string(code), "errors." + std::string(family) + ".unavailable", "unavailable"};
}

RouteError plan_invalid_params() {
  return RouteError{std::string(codes::plan::kInvalidParams), "errors.plan.invalidParams", "validation"};
}

// The approved plan's id, a text the document store takes as an id (as `plan.approve` reads it);
// other members are ignored.
struct JobExecuteParams {
  std::string plan_id;
};

Result<void, std::string> check_job_execute_params(const JobExecuteParams& p) { return non_empty(p.plan_id, "planId"); }

TELVO_JSON_RECORD(JobExecuteParams, "JobExecuteParams", skip_unknown,
                  field<&R::plan_id>("planId").with<DocumentIdText>(), check<&check_job_execute_params>())

class JobFamily final : public RouteModule {
 public:
  explicit JobFamily(const RouteFacilities& f)
      : stores_(job_stores_of(f)), runtime_(f.runtimes.acquisition), runs_(f.part<JobRunContext>()), clock_(f.clock),
        diagnostics_(f.diagnostics), serving_(serves(f, Serving::job_run)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("job.");
    bind.gate(this, &JobFamily::available, unavailable(codes::job::kUnavailable, "job"));
    // Any kind.
    bind.method(kExecute, this, &JobFamily::execute, {.invalid = plan_invalid_params()});
    bind.fallback(this, &JobFamily::other_method);
  }

 private:
  bool available() const { return serving_; }

  // Every other "job." name.
  RouteAnswer other_method(const RouteCall& call) const {
    return call.refuse(unavailable(codes::job::kUnavailable, "job"));
  }

  RouteAnswer execute(const RouteCall& call, JobExecuteParams params) const {
    auto accepted = unity_bridge::submit_approved_plan_job_run(
        *runtime_, {runs_->editor_selection, runs_->project_root, std::move(params.plan_id),
                    call.request.correlation_id, orchestrator::JobDocumentStore{stores_->recipes, diagnostics_},
                    orchestrator::JobDocumentStore{stores_->plans, diagnostics_},
                    orchestrator::JobDocumentStore{stores_->records, diagnostics_},
                    orchestrator::JobDocumentStore{stores_->evidence, diagnostics_}, runs_->bridge_runner, clock_});
    if (!accepted.has_value()) {
      return call.refuse(submission_refusal(
          accepted.error(), RouteError{std::string(codes::plan::kStoreFailed), "errors.plan.storeFailed", "internal"}));
    }
    return task_receipt("0.5", kExecute, accepted->task_id, call.request.correlation_id);
  }

  std::optional<JobStoreFolders> stores_;
  std::shared_ptr<orchestrator::TaskRuntime> runtime_;
  std::shared_ptr<const JobRunContext> runs_;
  std::shared_ptr<core::Clock> clock_;
  core::DiagnosticSink diagnostics_;
  bool serving_;
};

}  // namespace

RouteModulePtr make_job_family(const RouteFacilities& facilities) { return std::make_unique<JobFamily>(facilities); }

}  // namespace telvo::provider_host
