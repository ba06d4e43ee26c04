// The two share image methods of the "kelm.production." family, bound by it: exportShareImage (a
// command) and readShareImage (a query) run on the document lane, where their pictures are
// decoded, scaled and encoded (kelm_share_routes.hpp). They answer every fault of
// their request (its kind, its params, any member) with "params_invalid" and the detail "The
// shared image could not be processed.".
//
// The methods keep nothing but the function that gives them their services; they run on the
// document lane's thread.
#pragma once

#include <functional>

#include "provider_host/families/kelm_production/kelm_params.hpp"
#include "provider_host/families/kelm_production/kelm_share_routes.hpp"
#include "provider_host/families/kelm_production/installed_methods.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

class KelmShareImageMethods {
 public:
  explicit KelmShareImageMethods(std::function<ShareRouteServices()> services) : services_(std::move(services)) {}

  // Registers the two methods (within the family's "kelm.production." routes).
  void bind(RouteBinder& bind);

 private:
  KelmValueResult export_image(const RouteCall& call, KelmShareExportParams p) const;
  KelmValueResult read_image(const RouteCall& call, KelmShareReadParams p) const;

  std::function<ShareRouteServices()> services_;
};

}  // namespace telvo::provider_host
