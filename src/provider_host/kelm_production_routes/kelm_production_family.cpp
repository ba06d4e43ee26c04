// The "kelm.production." route family: every method goes to the Kelm production entry, which
// keeps its own check order; without the production service every method is "unavailable".
// The list and the recipe material plan run on the read workers, the share images on the
// document lane, and every other request waits for the document lane's pending requests.
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "provider_host/error_codes.hpp"
#include "provider_host/kelm_production_routes/kelm_production_router.hpp"
#include "provider_host/route_facilities.hpp"
#include "provider_host/route_module.hpp"
#include "provider_host/route_services.hpp"

namespace telvo::provider_host {

namespace {

RouteError params_invalid(std::string detail) {
  return route_error_of(orchestrator::build_kelm_production_error("params_invalid", std::move(detail)));
}

class KelmProductionFamily final : public RouteModule {
 public:
  explicit KelmProductionFamily(const RouteFacilities& facilities)
      : routes_(facilities.kelm_production ? facilities.kelm_production->routes : nullptr) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("kelm.production.");
    bind.gate(this, &KelmProductionFamily::available,
              RouteError{std::string(codes::kelm_production::kUnavailable), "errors.kelmProduction.unavailable",
                         "unavailable"});
    bind.invalid_params(params_invalid("Unknown keys or unsupported production version."));
    bind.kind_refusal(params_invalid("Production method kind does not match its operation."));
    bind.after_document_lane();
    const MethodRules handed_on{.params = ParamsForm::value_or_null};
    MethodRules read = handed_on;
    read.kind = "query";
    read.lane = Lane::read_workers;
    bind.method("kelm.production.list", this, &KelmProductionFamily::answer_method, read);
    bind.method("kelm.production.recipeMaterialPlan", this, &KelmProductionFamily::answer_method, read);
    MethodRules document = handed_on;
    document.lane = Lane::document;
    bind.method("kelm.production.exportShareImage", this, &KelmProductionFamily::answer_method, document);
    bind.method("kelm.production.readShareImage", this, &KelmProductionFamily::answer_method, document);
    bind.fallback(this, &KelmProductionFamily::answer);
  }

 private:
  bool available() const { return routes_ != nullptr; }

  json::Value answer_method(const RouteCall& call, const json::Value&) const { return answer(call); }

  json::Value answer(const RouteCall& call) const {
    const RouteRequest& request = call.request;
    return handle_kelm_production_request(routes_.get(), request.request_id, request.correlation_id, request.method,
                                          request.payload);
  }

  std::shared_ptr<KelmProductionRoutes> routes_;
};

}  // namespace

RouteModulePtr make_kelm_production_family(const RouteFacilities& facilities) {
  return std::make_unique<KelmProductionFamily>(facilities);
}

}  // namespace telvo::provider_host
