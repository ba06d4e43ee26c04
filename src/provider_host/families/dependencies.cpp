#include "provider_host/families/dependencies.hpp"

#include "acquisition/booth_pages/dependency_queries.hpp"
#include "bdl_store/booth_product_key.hpp"
#include "core/json_codec.hpp"
#include "provider_host/families/shared/acquisition_route_errors.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

constexpr std::int64_t kDefaultLimit = 50;

Result<void, std::string> check_lookup(const DependencyLookupParams& p) {
  TELVO_TRY_VOID(non_empty(p.name, "name"));
  if (p.limit && (*p.limit < 1 || *p.limit > 200)) return unexpected(std::string("limit"));
  if (p.offset && *p.offset < 0) return unexpected(std::string("offset"));
  return {};
}

Result<void, std::string> check_list_by_product(const DependencyListByProductParams& p) {
  if (!bdl_store::is_booth_product_key(p.product_id)) return unexpected(std::string("productId"));
  return {};
}

}  // namespace

TELVO_JSON_RECORD(DependencyLookupParams, "DependencyLookupParams", refuse_unknown,
                  field<&R::name>("name"),
                  field<&R::dep_kind>("depKind").with<EnumName<acquisition::DependencyKind>>(),
                  field<&R::limit>("limit"),
                  field<&R::offset>("offset"),
                  check<&check_lookup>())

TELVO_JSON_RECORD(DependencyListByProductParams, "DependencyListByProductParams", refuse_unknown,
                  field<&R::product_id>("productId"),
                  check<&check_list_by_product>())

namespace {

class DependenciesFamily final : public RouteModule {
 public:
  explicit DependenciesFamily(const RouteFacilities& facilities) {
    if (serves(facilities, Serving::dependencies)) queries_ = facilities.part<WarehouseFacilities>()->dependencies;
  }

  void bind(RouteBinder& bind) override {
    bind.route_prefix("dependencies.");
    bind.gate(this, &DependenciesFamily::available, route_errors::catalog_unavailable());
    bind.invalid_params(route_errors::catalog_invalid_params());
    bind.method("dependencies.lookup", this, &DependenciesFamily::lookup);
    bind.method("dependencies.listByProduct", this, &DependenciesFamily::list_by_product);
  }

 private:
  // The rule's needs, then the queries' own answer, asked on every request.
  bool available() const { return queries_ && queries_->is_available(); }

  OperationAnswer lookup(const RouteCall& call, DependencyLookupParams params) {
    auto found = queries_->lookup_dependency_product(params.name,
                                                     static_cast<std::uint32_t>(params.limit.value_or(kDefaultLimit)),
                                                     static_cast<std::uint64_t>(params.offset.value_or(0)),
                                                     params.dep_kind);
    if (!found.has_value()) return query_error(call, found.error());
    return envelope(call, *found);
  }

  OperationAnswer list_by_product(const RouteCall& call, DependencyListByProductParams params) {
    auto found = queries_->list_dependencies_by_product(params.product_id);
    if (!found.has_value()) return query_error(call, found.error());
    if (!*found) return call.refuse(route_errors::catalog_product_not_found());
    return envelope(call, **found);
  }

  static Unexpected<Refusal> query_error(const RouteCall& call, const core::AppErrorV1& error) {
    RouteError refusal{error.code, error.message_key, std::string(json::enum_name(error.category))};
    refusal.retryable = error.retryable;
    return call.refuse(refusal);
  }

  template <typename T>
  static OperationAnswer envelope(const RouteCall& call, const T& result) {
    auto written = json::to_value(result);
    if (!written.has_value()) return call.refuse(route_errors::catalog_store_failed());
    return OperationResult{std::move(written).value()};
  }

  std::shared_ptr<const acquisition::DependencyQueries> queries_;
};

}  // namespace

RouteModulePtr make_dependencies_family(const RouteFacilities& facilities) {
  return std::make_unique<DependenciesFamily>(facilities);
}

}  // namespace telvo::provider_host
