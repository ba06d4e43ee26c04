// Answers one request through a single route family built from the given facilities, as the
// host's route table does: the tests of one family reach its methods, gate and fallback without
// starting a host.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "core/json_value.hpp"
#include "provider_host/host/dispatch.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host::test {

using FamilyFactory = std::function<RouteModulePtr(const RouteFacilities&)>;

// The response payload of the family's answer.
inline json::Value answer_by_family(const FamilyFactory& make, const RouteFacilities& facilities,
                                    const RouteRequest& request) {
  auto table = RouteTable::build({RouteFamily{"under test", make}}, facilities);
  if (!table.has_value()) {
    ADD_FAILURE() << table.error();
    return json::Value();
  }
  return table->dispatch(request).payload;
}

}  // namespace telvo::provider_host::test
