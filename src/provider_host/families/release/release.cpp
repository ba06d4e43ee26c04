// The "release." family: the two handoff methods, each checked by the release handoff's checks
// (provider_host/families/release/release_handoff.hpp), which answer "unavailable" without the
// job store and its project root (the release rule, provider_host/routing/serving_rules.hpp), and
// submitted as the handoff's task (unity_bridge/release_handoff_task.hpp); any other "release."
// name is "unknown method". Each method is bound to a handler that hands the checks and the task
// its ReleaseHandoffMethod.
//
// Runs on the frame loop's thread; the task on its worker thread.
#include "core/json_codec.hpp"
#include "provider_host/families/release/release_handoff.hpp"
#include "provider_host/families/shared/document_params.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/task_receipt.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "provider_host/routing/route_params.hpp"
#include "unity_bridge/release_handoff_task.hpp"

namespace telvo::provider_host {

namespace {

using Method = unity_bridge::ReleaseHandoffMethod;

// The build record's id: a params object of that one member, a text the document store takes as
// an id (as `record.get` reads it), so that a mistyped id is invalid, not "unavailable".
struct ReleaseBuildParams {
  std::string build_id;
};

Result<void, std::string> check_release_build_params(const ReleaseBuildParams& p) {
  return non_empty(p.build_id, "buildId");
}

TELVO_JSON_RECORD(ReleaseBuildParams, "ReleaseBuildParams", refuse_unknown,
                  field<&R::build_id>("buildId").with<DocumentIdText>(), check<&check_release_build_params>())

class ReleaseFamily final : public RouteModule {
 public:
  explicit ReleaseFamily(const RouteFacilities& f)
      : services_(serves(f, Serving::release) ? f.part<ReleaseHandoffServices>() : nullptr) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("release.");
    bind.invalid_params(release_handoff_invalid_params());
    // The params are read before anything is checked: a malformed request is invalid even
    // while the family is not served.
    bind.method(unity_bridge::release_handoff_method_name(Method::handoff), this,
                &ReleaseFamily::open<Method::handoff>);
    bind.method(unity_bridge::release_handoff_method_name(Method::inspection), this,
                &ReleaseFamily::open<Method::inspection>);
  }

 private:
  template <Method method>
  RouteAnswer open(const RouteCall& call, ReleaseBuildParams params) {
    const std::string& correlation_id = call.request.correlation_id;
    TELVO_TRY(unity_bridge::ReleaseHandoffInputs inputs,
              prepare_release_handoff(services_.get(), params.build_id, correlation_id, method));
    auto accepted = unity_bridge::submit_release_handoff_task(*services_->runtime, std::move(inputs));
    if (!accepted.has_value()) return call.refuse(submission_refusal(accepted.error(), release_handoff_unavailable()));
    return task_receipt("0.2", unity_bridge::release_handoff_method_name(method), accepted->task_id, correlation_id);
  }

  std::shared_ptr<const ReleaseHandoffServices> services_;
};

}  // namespace

RouteModulePtr make_release_family(const RouteFacilities& facilities) {
  return std::make_unique<ReleaseFamily>(facilities);
}

}  // namespace telvo::provider_host
