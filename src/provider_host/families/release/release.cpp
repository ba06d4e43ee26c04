// The "release." family: the two handoff methods, each checked and answered by the release
// handoff (provider_host/families/release/release_handoff.hpp), which answers "unavailable"
// without the job store and its project root (the release rule,
// provider_host/routing/serving_rules.hpp); any other "release." name is "unknown method". Each
// method is bound to a handler that hands the handoff its ReleaseHandoffMethod.
#include "provider_host/families/release/release_handoff.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

namespace {

using Method = ReleaseHandoffMethod;

class ReleaseFamily final : public RouteModule {
 public:
  explicit ReleaseFamily(const RouteFacilities& f)
      : services_(serves(f, Serving::release) ? f.part<ReleaseHandoffServices>() : nullptr) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("release.");
    // Never answered by the binder (the handoff reads `params` itself), but every method has one.
    bind.invalid_params(RouteError{"telvo.release_handoff.invalid_params", "errors.releaseHandoff.invalidParams",
                                   "validation"});
    // The handoff checks the whole request itself, in its own order.
    const MethodRules own_checks{.params = ParamsForm::value_or_null};
    bind.method(release_handoff_method_name(Method::handoff), this, &ReleaseFamily::open<Method::handoff>, own_checks);
    bind.method(release_handoff_method_name(Method::inspection), this, &ReleaseFamily::open<Method::inspection>,
                own_checks);
  }

 private:
  template <Method method>
  json::Value open(const RouteCall& call, json::Value) {
    const RouteRequest& request = call.request;
    auto context = prepare_release_handoff(services_.get(), request.payload, request.request_id,
                                           request.correlation_id, method);
    if (!context.has_value()) return std::move(context.error());
    return submit_release_handoff_task(*context, request.request_id);
  }

  std::shared_ptr<const ReleaseHandoffServices> services_;
};

}  // namespace

RouteModulePtr make_release_family(const RouteFacilities& facilities) {
  return std::make_unique<ReleaseFamily>(facilities);
}

}  // namespace telvo::provider_host
