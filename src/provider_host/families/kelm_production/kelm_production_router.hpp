// The entry of every "kelm.production." request: the share image routes and the release routes
// are offered it first; then the method table (44 methods: 18 queries, 26 commands) with its
// check order: kind, params object, table look-up, exact keys and schema version "0.1", material
// choices, recipe-difference confirmation, the editor-close confirmation, avatar identity, then
// revision id, 64-digit plan digest, fit changes digest, fit id and fit name, and finally the
// method's handler. Queries answer at once; commands that change a line become tasks on the
// Unity lane; the fit, capacity and saved-recipe commands answer within the request.
//
// Threads: the dispatcher's thread, a read worker for "kelm.production.list" and
// "kelm.production.recipeMaterialPlan", or the document lane's worker for the two share image
// methods (host/page_lane.hpp). No state of its own: the routes' locks guard the lane.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "provider_host/families/kelm_production/kelm_routes_state.hpp"

namespace telvo::provider_host {

// A request after the router's shared checks: what the handlers read.
struct KelmRequest {
  std::string method;  // the full method name
  const json::Value& payload;
  const json::Object& params;
  std::map<std::string, std::string> material_choices;
  bool recipe_differences_confirmed = false;
  std::optional<std::string> avatar_global_object_id;
  std::optional<std::string> revision_id;
  std::optional<std::string> plan_digest;  // the 64-digit form, for the methods that review a plan
  std::optional<std::string> changes_digest;
  std::optional<std::string> fit_id;
  std::optional<std::string> fit_name;
};

using KelmHandler = std::function<KelmValueResult(KelmProductionRoutes&, const KelmRequest&)>;

struct KelmMethod {
  std::string_view verb;  // after "kelm.production."
  bool query = false;
  std::vector<std::string_view> required;  // besides "schemaVersion"
  std::vector<std::string_view> optional;  // "target" and "avatarGlobalObjectId" count here
  KelmHandler handler;
};

// The 44 methods in table order.
const std::vector<KelmMethod>& kelm_production_methods();
const KelmMethod* find_kelm_production_method(std::string_view method);
// The 18 query methods, by full name.
bool is_kelm_production_query(std::string_view method);

KelmValueResult route_kelm_production_method(KelmProductionRoutes& routes, std::string_view method,
                                             const json::Value& payload);

// The response payload. Without routes: "telvo.kelm_production.unavailable" (category
// "unavailable", no parameters) for every method.
json::Value handle_kelm_production_request(KelmProductionRoutes* routes, std::string_view request_id,
                                           std::string_view correlation_id, std::string_view method,
                                           const json::Value& payload);

// The handlers, one per part of the table.
KelmValueResult answer_kelm_production_query(KelmProductionRoutes& routes, const KelmRequest& request);
KelmValueResult answer_kelm_recipe_query(KelmProductionRoutes& routes, const KelmRequest& request);
KelmValueResult answer_kelm_lane_command(KelmProductionRoutes& routes, const KelmRequest& request);
KelmValueResult answer_kelm_store_command(KelmProductionRoutes& routes, const KelmRequest& request);
KelmValueResult answer_kelm_recipe_command(KelmProductionRoutes& routes, const KelmRequest& request);

}  // namespace telvo::provider_host
