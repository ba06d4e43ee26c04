// The "recipeDraft." family: recipe selection drafts beside the warehouse. Each method must carry
// its kind ("query" for get, list, legacyCensus, selectionStatus and materialsForLine; "command"
// for every other name, unknown names included), hands its params (or null) to the draft
// operation, and answers a failure reason R as "telvo.recipe_draft." R with the one message key
// "errors.recipe.draftFailed". The draft store's four methods are each bound to a handler that
// hands the store the method's value; the other names reach the store as `other`, which it
// refuses. Without a warehouse every name is "unavailable", and the legacy
// census and migration are "unavailable" without the job pipeline's recipes too (the
// recipe_draft and recipe_draft_legacy rules, provider_host/routing/serving_rules.hpp).
//
// Runs on the frame loop's thread; the draft store serialises its own operations.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "acquisition/recipe_drafts/recipe_draft_legacy.hpp"
#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "acquisition/recipe_drafts/selection_status.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/host_inputs.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

namespace {

using Draft = acquisition::RecipeDraftMethod;

RouteError draft_error(std::string_view reason) {
  std::string category = "validation";
  if (reason == "unavailable") category = "unavailable";
  if (reason == "store_failed") category = "internal";
  return RouteError{"telvo.recipe_draft." + std::string(reason), "errors.recipe.draftFailed", std::move(category)};
}

class RecipeDraftFamily final : public RouteModule {
 public:
  explicit RecipeDraftFamily(const RouteFacilities& f) : serving_(serves(f, Serving::recipe_draft)) {
    if (const auto warehouse = f.part<WarehouseFacilities>()) {
      drafts_ = warehouse->recipe_drafts;
      warehouse_root_ = warehouse->settings.root;
    }
    library_ = f.library;
    // The job pipeline's recipes store, which the legacy drafts are read from.
    if (serves(f, Serving::recipe_draft_legacy)) recipes_folder_ = f.part<JobStoreFolders>()->recipes;
  }

  void bind(RouteBinder& bind) override {
    bind.route_prefix("recipeDraft.");
    bind.gate(this, &RecipeDraftFamily::available, draft_error("unavailable"));
    bind.invalid_params(draft_error("invalid_params"));
    const MethodRules query{.params = ParamsForm::value_or_null, .kind = "query"};
    const MethodRules command{.params = ParamsForm::value_or_null, .kind = "command"};
    bind.method("recipeDraft.get", this, &RecipeDraftFamily::store_request<Draft::get>, query);
    bind.method("recipeDraft.list", this, &RecipeDraftFamily::store_request<Draft::list>, query);
    bind.method("recipeDraft.save", this, &RecipeDraftFamily::store_request<Draft::save>, command);
    bind.method("recipeDraft.addSelection", this, &RecipeDraftFamily::store_request<Draft::add_selection>, command);
    bind.method("recipeDraft.legacyCensus", this, &RecipeDraftFamily::legacy_census, query);
    bind.method("recipeDraft.migrateLegacy", this, &RecipeDraftFamily::migrate_legacy, command);
    bind.method("recipeDraft.selectionStatus", this, &RecipeDraftFamily::selection_status, query);
    bind.method("recipeDraft.materialsForLine", this, &RecipeDraftFamily::materials_for_line, query);
    bind.fallback(this, &RecipeDraftFamily::other);
  }

 private:
  bool available() const { return serving_; }

  static json::Value answer(const RouteCall& call, Result<json::Value, acquisition::DraftFailure> result) {
    if (!result.has_value()) return call.fail(draft_error(acquisition::to_string(result.error())));
    return success_response(call.request.request_id, std::move(result).value());
  }

  template <Draft method>
  json::Value store_request(const RouteCall& call, json::Value params) const {
    return answer(call, acquisition::run_recipe_draft_request(*drafts_, method, params));
  }
  json::Value legacy_census(const RouteCall& call, json::Value params) const {
    return answer(call, acquisition::handle_recipe_draft_legacy_census(*drafts_, recipes_folder_, params));
  }
  json::Value migrate_legacy(const RouteCall& call, json::Value params) const {
    return answer(call, acquisition::handle_recipe_draft_migrate_legacy(*drafts_, recipes_folder_, params));
  }
  json::Value selection_status(const RouteCall& call, json::Value params) const {
    if (!library_) return call.fail(draft_error("unavailable"));
    auto result = acquisition::handle_recipe_draft_selection_status(*library_, warehouse_root_, *drafts_, params);
    if (!result.has_value()) return call.fail(draft_error(result.error()));
    return success_response(call.request.request_id, std::move(result).value());
  }
  json::Value materials_for_line(const RouteCall& call, json::Value params) const {
    if (!library_) return call.fail(draft_error("unavailable"));
    return answer(call, acquisition::handle_recipe_draft_materials_for_line(*library_, *drafts_, params));
  }
  // Other names are commands of the draft store, which refuses them.
  json::Value other(const RouteCall& call) const {
    if (!call.kind_is("command")) return call.invalid_params();
    const json::Value* params = call.request.payload.get("params");
    return answer(call, acquisition::run_recipe_draft_request(*drafts_, Draft::other,
                                                              params != nullptr ? *params : json::Value()));
  }

  bool serving_;
  std::shared_ptr<acquisition::RecipeDraftStore> drafts_;
  std::filesystem::path warehouse_root_;
  std::shared_ptr<bdl_store::BdlStore> library_;
  std::optional<std::filesystem::path> recipes_folder_;
};

}  // namespace

RouteModulePtr make_recipe_draft_family(const RouteFacilities& facilities) {
  return std::make_unique<RecipeDraftFamily>(facilities);
}

}  // namespace telvo::provider_host
