#include "provider_host/families/kelm_production/share_image_methods.hpp"

namespace telvo::provider_host {

void KelmShareImageMethods::bind(RouteBinder& bind) {
  MethodRules rules{.kind = "command", .lane = Lane::document};
  rules.invalid = route_error_of(share_params_error());
  bind.method(kExportShareImageMethod, this, &KelmShareImageMethods::export_image, rules);
  rules.kind = "query";
  bind.method(kReadShareImageMethod, this, &KelmShareImageMethods::read_image, rules);
}

KelmValueResult KelmShareImageMethods::export_image(const RouteCall&, KelmShareExportParams p) const {
  ShareExport share{std::move(p.run_id), p.index, std::move(p.format), std::nullopt};
  if (p.code.is_string()) share.code = p.code.as_string();
  return export_share_image(services_(), share);
}

KelmValueResult KelmShareImageMethods::read_image(const RouteCall&, KelmShareReadParams p) const {
  return read_share_image(services_(), p.input_id);
}

}  // namespace telvo::provider_host
