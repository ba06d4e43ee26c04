// Dependency queries over the library database's dependency observations: the observations of
// one product (`dependencies.listByProduct`) and the products that declare a dependency of a
// given name, with product facts and install advice (`dependencies.lookup`). Read-only; no
// state between calls. The host builds one executor when the library database is open; calls
// run on the dispatching thread and each store read takes the store's lock for that read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "acquisition/booth_pages/booth_settings.hpp"
#include "acquisition/records/dependency_records.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

class DependencyQueries {
 public:
  virtual ~DependencyQueries() = default;
  virtual bool is_available() const = 0;
  // `limit` 1 to 200, `offset` 0 or more, as the route has checked them.
  virtual Result<DependenciesLookupResultV05, core::AppErrorV1> lookup_dependency_product(
      std::string_view name, std::uint32_t limit, std::uint64_t offset,
      std::optional<DependencyKind> dep_kind) const = 0;
  // None when the library has no such product.
  virtual Result<std::optional<DependenciesListByProductResultV05>, core::AppErrorV1>
  list_dependencies_by_product(std::string_view product_id) const = 0;
};

// Every failure is the one catalog-unavailable error ("telvo.catalog.unavailable"); nothing
// partial is returned.
class DependencyQueriesExecutor final : public DependencyQueries {
 public:
  explicit DependencyQueriesExecutor(std::shared_ptr<bdl_store::BdlStore> store,
                                     BoothSettings settings = default_booth_settings());

  bool is_available() const override { return true; }
  Result<DependenciesLookupResultV05, core::AppErrorV1> lookup_dependency_product(
      std::string_view name, std::uint32_t limit, std::uint64_t offset,
      std::optional<DependencyKind> dep_kind) const override;
  Result<std::optional<DependenciesListByProductResultV05>, core::AppErrorV1>
  list_dependencies_by_product(std::string_view product_id) const override;

 private:
  std::shared_ptr<bdl_store::BdlStore> store_;
  BoothSettings settings_;
};

// The catalog-unavailable error of the executor.
core::AppErrorV1 dependency_queries_unavailable_error();

// Whether the host of `url` (after "://", before "/?#", after the last "@", before ":", ASCII
// lower-cased) is `host` or a sub-domain of it.
bool url_host_is_marketplace(std::string_view url, std::string_view host);

}  // namespace telvo::acquisition
