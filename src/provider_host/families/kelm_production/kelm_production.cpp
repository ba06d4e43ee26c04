// The "kelm.production." route family: every method goes to the Kelm production entry, which
// keeps its own check order and answers "unavailable" without the production service.
#include "provider_host/families/kelm_production/kelm_production_router.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

namespace {

class KelmProductionFamily final : public RouteModule {
 public:
  explicit KelmProductionFamily(const RouteFacilities& facilities)
      : routes_(facilities.part<KelmProductionRoutes>()) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("kelm.production.");
    bind.fallback(this, &KelmProductionFamily::answer);
  }

 private:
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
