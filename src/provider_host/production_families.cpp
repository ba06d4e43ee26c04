// The "job." family: not built yet. Without job execution (an explicit editor and a project
// root) every method it takes is "unavailable"; with it "job.execute" is "unknown method" and
// every other "job." method stays "unavailable".
#include "provider_host/error_codes.hpp"
#include "provider_host/route_facilities.hpp"
#include "provider_host/route_module.hpp"

namespace telvo::provider_host {

namespace {

RouteError unavailable(std::string_view code, std::string_view family) {
  return RouteError{std::string(code), "errors." + std::string(family) + ".unavailable", "unavailable"};
}

class JobFamily final : public RouteModule {
 public:
  explicit JobFamily(const RouteFacilities& facilities) : configured_(facilities.job_execution) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("job.");
    bind.gate(this, &JobFamily::configured, unavailable(codes::job::kUnavailable, "job"));
    bind.fallback(this, &JobFamily::other_method);
  }

 private:
  bool configured() const { return configured_; }
  // "job.execute" is the family's one method, not built yet.
  json::Value other_method(const RouteCall& call) const {
    if (call.request.method == "job.execute") {
      return unknown_method_response(call.request.request_id, call.request.correlation_id);
    }
    return call.fail(unavailable(codes::job::kUnavailable, "job"));
  }

  bool configured_;
};

}  // namespace

RouteModulePtr make_job_family(const RouteFacilities& facilities) { return std::make_unique<JobFamily>(facilities); }

}  // namespace telvo::provider_host
