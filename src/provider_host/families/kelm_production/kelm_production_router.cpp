#include "provider_host/families/kelm_production/kelm_production_router.hpp"

#include <algorithm>

#include "core/json_record.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/release_store.hpp"
#include "orchestrator/kelm_production/turntable_frames.hpp"
#include "provider_host/families/kelm_production/kelm_params.hpp"
#include "provider_host/families/kelm_production/kelm_share_routes.hpp"
#include "provider_host/host/frame_protocol.hpp"
#include "provider_host/routing/error_codes.hpp"

namespace telvo::provider_host {

namespace {

constexpr std::string_view kPrefix = "kelm.production.";

Unexpected<core::AppErrorV1> refuse(std::string message) {
  return unexpected(orchestrator::build_kelm_production_error("params_invalid", std::move(message)));
}

std::vector<KelmMethod> build_table() {
  const KelmHandler q = answer_kelm_production_query;
  const KelmHandler rq = answer_kelm_recipe_query;
  const KelmHandler lane = answer_kelm_lane_command;
  const KelmHandler store = answer_kelm_store_command;
  const KelmHandler rc = answer_kelm_recipe_command;
  return {
      {"get", true, {"runId"}, {}, q},
      {"list", true, {}, {}, q},
      {"plan", true, {"runId", "selection"}, {}, q},
      {"listFits", true, {}, {}, q},
      {"getRecipe", true, {"recipeId"}, {}, rq},
      {"listRecipes", true, {}, {}, rq},
      {"recipeImage", true, {"recipeId"}, {}, rq},
      {"rollbackPlan", true, {"runId"}, {}, q},
      {"revisionPlan", true, {"runId", "revisionId"}, {}, q},
      {"previewImage", true, {"runId", "path"}, {}, q},
      {"planLighting", true, {"runId"}, {}, q},
      {"recipeSharePlan", true, {"recipeId"}, {}, rq},
      {"recipeApplyPlan", true, {"runId", "recipeId"}, {"avatarGlobalObjectId", "materialChoices"}, rq},
      {"faceTrackingPlan", true, {"runId", "menuId"}, {}, q},
      {"planOutfitRemoval", true, {"runId", "sourceId"}, {}, q},
      {"planTextureMemory", true, {"runId", "platform", "targetRank"}, {}, q},
      {"recipeMaterialPlan", true, {"recipeId"}, {"materialChoices"}, q},
      {"previewRecipeShare", true, {"text"}, {}, rq},
      {"open", false, {"runId"}, {}, lane},
      {"prepare", false, {"sources", "editorPath"}, {}, lane},
      {"prepareRecipe", false, {"recipeId", "editorPath"}, {"materialChoices"}, lane},
      {"reinspect", false, {"runId"}, {}, lane},
      {"assemble", false, {"runId", "planDigest", "selection"}, {"recipeDifferencesConfirmed"}, lane},
      {"applyRecipe", false, {"runId", "recipeId", "planDigest", "choice"},
       {"avatarGlobalObjectId", "materialChoices", "recipeDifferencesConfirmed"}, lane},
      {"sdkFix", false, {"runId", "fixes"}, {}, lane},
      {"setOptimizer", false, {"runId", "enabled"}, {}, lane},
      {"changeSources", false, {"runId", "sources"}, {}, lane},
      {"rollback", false, {"runId", "planDigest"}, {"target"}, lane},
      {"restoreRevision", false, {"runId", "revisionId", "planDigest"}, {}, lane},
      {"applyLighting", false, {"runId", "planDigest", "materials"}, {}, lane},
      {"applyTextureMemory", false, {"runId", "platform", "targetRank", "planDigest", "textures"}, {}, lane},
      {"faceTrackingPatch", false, {"runId", "menuId", "planDigest", "confirmTrustedCode"}, {}, lane},
      {"removeOutfit", false, {"runId", "sourceId", "planDigest", "confirmed"}, {}, lane},
      {"closeEditor", false, {"runId", "confirmed"}, {}, lane},
      {"delete", false, {"runId"}, {}, lane},
      {"saveFit", false, {"runId", "sourceId", "name", "changesDigest"}, {}, store},
      {"renameFit", false, {"fitId", "name"}, {}, store},
      {"deleteFit", false, {"fitId"}, {}, store},
      {"saveRecipe", false, {"runId", "title"}, {}, rc},
      {"renameRecipe", false, {"recipeId", "expectedRevision", "title"}, {}, rc},
      {"deleteRecipe", false, {"recipeId", "expectedRevision"}, {}, rc},
      {"importRecipe", false, {"text"}, {}, rc},
      {"exportRecipe", false, {"recipeId", "planDigest", "sources"}, {}, rc},
      {"setCapacity", false, {"capacity"}, {}, store},
  };
}

bool contains(const std::vector<std::string_view>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool keys_match(const KelmMethod& method, const json::Object& params) {
  for (const json::Member& member : params) {
    if (member.key != "schemaVersion" && !contains(method.required, member.key) &&
        !contains(method.optional, member.key)) {
      return false;
    }
  }
  for (std::string_view key : method.required) {
    if (!params.contains(key)) return false;
  }
  const json::Value* version = params.find("schemaVersion");
  return version != nullptr && version->is_string() && version->as_string() == "0.1";
}

// The methods whose "planDigest" is a reviewed plan's 64-digit digest.
bool reviews_plan_digest(std::string_view verb) {
  static constexpr std::string_view kVerbs[] = {"assemble",        "rollback",         "applyRecipe",
                                                "removeOutfit",    "applyLighting",    "restoreRevision",
                                                "faceTrackingPatch", "applyTextureMemory"};
  return std::find(std::begin(kVerbs), std::end(kVerbs), verb) != std::end(kVerbs);
}

ShareRouteServices share_route_services(KelmProductionRoutes& routes) {
  ShareRouteServices services;
  services.store_dir = routes.service().root();
  services.is_run_busy = [&routes](std::string_view run_id) {
    auto busy = is_run_busy(routes, run_id);
    // A broken lock answers busy: nothing is exported past it.
    return !busy.has_value() || *busy;
  };
  services.build_release_state = [&routes](std::string_view run_id) {
    orchestrator::KelmProductionService& service = routes.service();
    return orchestrator::build_release_state(
        service, [&service](const std::filesystem::path& root) { return service.unity_adapter().is_project_locked_by_unity(root); },
        run_id);
  };
  services.read_turntable_frame = [&routes](std::string_view run_id, std::uint32_t index) {
    return orchestrator::read_turntable_frame(routes.service(), run_id, index);
  };
  return services;
}

// Steps 8 to 12: the parameters several methods share, in the table's order.
KelmParam<void> check_shared_params(const KelmMethod& method, KelmRequest& request) {
  const json::Object& params = request.params;
  TELVO_TRY(request.material_choices, read_material_choices(params));
  TELVO_TRY(request.recipe_differences_confirmed, read_recipe_differences_confirmed(params));
  if (method.verb == "closeEditor") TELVO_TRY_VOID(require_close_confirmed(params));
  if (params.contains("avatarGlobalObjectId")) {
    TELVO_TRY(std::string id, read_avatar_global_object_id(params));
    request.avatar_global_object_id = std::move(id);
  }
  if (params.contains("revisionId")) {
    TELVO_TRY(std::string id, read_revision_id(params));
    request.revision_id = std::move(id);
  }
  if (reviews_plan_digest(method.verb)) {
    TELVO_TRY(std::string digest, read_plan_digest(params));
    request.plan_digest = std::move(digest);
  }
  if (method.verb == "saveFit") {
    TELVO_TRY(std::string digest, read_changes_digest(params));
    request.changes_digest = std::move(digest);
  }
  if (method.verb == "renameFit" || method.verb == "deleteFit") {
    TELVO_TRY(std::string id, read_fit_id(params));
    request.fit_id = std::move(id);
  }
  if (method.verb == "saveFit" || method.verb == "renameFit") {
    TELVO_TRY(std::string name, read_fit_name(params));
    request.fit_name = std::move(name);
  }
  return {};
}

}  // namespace

const std::vector<KelmMethod>& kelm_production_methods() {
  static const std::vector<KelmMethod> table = build_table();
  return table;
}

const KelmMethod* find_kelm_production_method(std::string_view method) {
  if (!method.starts_with(kPrefix)) return nullptr;
  const std::string_view verb = method.substr(kPrefix.size());
  for (const KelmMethod& entry : kelm_production_methods()) {
    if (entry.verb == verb) return &entry;
  }
  return nullptr;
}

bool is_kelm_production_query(std::string_view method) {
  const KelmMethod* found = find_kelm_production_method(method);
  return found != nullptr && found->query;
}

KelmValueResult route_kelm_production_method(KelmProductionRoutes& routes, std::string_view method,
                                             const json::Value& payload) {
  if (auto shared = route_share_image_method(share_route_services(routes), method, payload)) return std::move(*shared);
  if (auto release = routes.later().release->route_kelm_release_method(routes, method, payload)) {
    return std::move(*release);
  }
  const bool query = is_kelm_production_query(method);
  const json::Value* kind = payload.get("kind");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != (query ? "query" : "command")) {
    return refuse("Production method kind does not match its operation.");
  }
  const json::Value* params = payload.get("params");
  if (params == nullptr || !params->is_object()) return refuse("Missing params.");
  const KelmMethod* found = find_kelm_production_method(method);
  if (found == nullptr) {
    return unexpected(orchestrator::build_kelm_production_error("method_invalid", "Unknown production method."));
  }
  if (!keys_match(*found, params->as_object())) return refuse("Unknown keys or unsupported production version.");
  KelmRequest request{std::string(method), payload, params->as_object(), {}, false, {}, {}, {}, {}, {}, {}};
  TELVO_TRY_VOID(check_shared_params(*found, request));
  return found->handler(routes, request);
}

json::Value handle_kelm_production_request(KelmProductionRoutes* routes, std::string_view request_id,
                                           std::string_view correlation_id, std::string_view method,
                                           const json::Value& payload) {
  if (routes == nullptr) {
    return error_response(request_id, correlation_id, codes::kelm_production::kUnavailable,
                          "errors.kelmProduction.unavailable", "unavailable");
  }
  KelmValueResult answer = route_kelm_production_method(*routes, method, payload);
  if (answer.has_value()) return success_response(request_id, std::move(answer).value());
  const core::AppErrorV1& error = answer.error();
  const json::Value category = core::cant_fail(json::to_value(error.category), "an enum always writes");
  std::vector<EnvelopeParam> params;
  if (error.params) params = error_params_as_pairs(*error.params);
  return error_response(request_id, correlation_id, error.code, error.message_key, category.as_string(),
                        std::move(params));
}

}  // namespace telvo::provider_host
