// Answers one request through a single route family built from the given facilities, as the
// host's route table does: the tests of one family reach its methods, gate and fallback without
// starting a host; and reads an answer back as the value or the error it carries.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "core/app_error.hpp"
#include "core/json_codec.hpp"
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
  return table->dispatch(request, table->resolve(request.method)).payload;
}

// The family's answer as the value or the error it carries (code, category, message key and
// parameters).
inline Result<json::Value, core::AppErrorV1> result_of_answer(const json::Value& answer) {
  const json::Value* ok = answer.get("ok");
  if (ok != nullptr && ok->is_bool() && ok->as_bool()) return *answer.get("value");
  const json::Value& error = *answer.get("error");
  core::AppErrorV1 out = core::new_app_error(
      error.get("code")->as_string(), json::from_value<core::ErrorCategory>(*error.get("category")).value(),
      error.get("messageKey")->as_string(), error.get("correlationId")->as_string());
  if (const json::Value* params = error.get("params")) {
    for (const json::Member& member : params->as_object()) {
      out = core::app_error_with_param(std::move(out), member.key, json::from_value<core::ParamValue>(member.value).value());
    }
  }
  return unexpected(std::move(out));
}

}  // namespace telvo::provider_host::test
