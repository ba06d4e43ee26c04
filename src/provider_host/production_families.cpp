// The job document families "plan.", "job.", "record." and "inspection.": their routes are not
// built yet. Without job execution (an explicit editor and a project root) every method they take
// is answered with the family's "unavailable"; with it "unknown method", except that every "job."
// method other than "job.execute" stays "unavailable".
#include "provider_host/error_codes.hpp"
#include "provider_host/route_facilities.hpp"
#include "provider_host/route_module.hpp"

namespace telvo::provider_host {

namespace {

RouteError unavailable(std::string_view code, std::string_view family) {
  return RouteError{std::string(code), "errors." + std::string(family) + ".unavailable", "unavailable"};
}

class JobDocumentFamily final : public RouteModule {
 public:
  JobDocumentFamily(const RouteFacilities& facilities, std::string_view prefix, RouteError unavailable)
      : configured_(facilities.job_execution), prefix_(prefix), unavailable_(std::move(unavailable)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix(prefix_);
    bind.gate(this, &JobDocumentFamily::configured, unavailable_);
  }

 private:
  bool configured() const { return configured_; }

  bool configured_;
  std::string_view prefix_;
  RouteError unavailable_;
};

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

RouteModulePtr make_plan_family(const RouteFacilities& facilities) {
  return std::make_unique<JobDocumentFamily>(facilities, "plan.", unavailable(codes::plan::kUnavailable, "plan"));
}

RouteModulePtr make_job_family(const RouteFacilities& facilities) { return std::make_unique<JobFamily>(facilities); }

RouteModulePtr make_record_family(const RouteFacilities& facilities) {
  return std::make_unique<JobDocumentFamily>(facilities, "record.", unavailable(codes::record::kUnavailable, "record"));
}

RouteModulePtr make_inspection_family(const RouteFacilities& facilities) {
  return std::make_unique<JobDocumentFamily>(facilities, "inspection.",
                                             unavailable(codes::inspection::kUnavailable, "inspection"));
}

}  // namespace telvo::provider_host
