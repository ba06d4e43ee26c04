#include "provider_host/families/downloads.hpp"

#include "bdl_store/completed_downloads.hpp"
#include "core/json_codec.hpp"
#include "core/json_record.hpp"
#include "provider_host/families/shared/acquisition_route_errors.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

class DownloadsFamily final : public RouteModule {
 public:
  explicit DownloadsFamily(const RouteFacilities& facilities)
      : library_(facilities.library), serving_(serves(facilities, Serving::downloads)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("downloads.");
    bind.gate(this, &DownloadsFamily::available, route_errors::downloads_unavailable());
    bind.invalid_params(route_errors::downloads_invalid_params());
    bind.method("downloads.listCompleted", this, &DownloadsFamily::list_completed,
                {.params = ParamsForm::object_or_absent});
  }

 private:
  bool available() const { return serving_; }

  OperationAnswer list_completed(const RouteCall& call, NoParams) {
    auto rows = bdl_store::list_completed_downloads(*library_);
    if (!rows.has_value()) return call.refuse(store_failure_of(route_errors::downloads_store_failed(), rows.error()));
    auto written = json::to_value(*rows);
    if (!written.has_value()) return call.refuse(route_errors::downloads_store_failed());
    json::Object result;
    result.insert("downloads", std::move(written).value());
    return OperationResult{json::Value(std::move(result))};
  }

  std::shared_ptr<bdl_store::BdlStore> library_;
  bool serving_;
};

}  // namespace

RouteModulePtr make_downloads_family(const RouteFacilities& facilities) {
  return std::make_unique<DownloadsFamily>(facilities);
}

}  // namespace telvo::provider_host
