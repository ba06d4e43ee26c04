// "production.confirmPlan" and "production.recover": the user's decision on a stored plan or on
// a failed material execution. Everything the run needs is resolved and checked first (a refused
// decision writes nothing); the command is then accepted as a production task, entered in the
// running map with its cancellation flag, and carried out by run_material_execution on a thread
// of its own. The answer ({contractVersion, task}) does not wait for the run.
//
// Runs on the thread that answers the request; holds the "running" lock only for the insert.
#pragma once

#include <string_view>

#include "core/json_value.hpp"
#include "provider_host/families/shared/production_commands.hpp"

namespace telvo::provider_host {

json::Value handle_production_decision(const ProductionContext& context, const RouteRequest& request,
                                       const json::Value& params, std::string_view command_id, bool recover);

}  // namespace telvo::provider_host
