#include "provider_host/families/recipe_draft.hpp"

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
    bind_store_request<Draft::get>(bind, query);
    bind_store_request<Draft::list>(bind, query);
    bind_store_request<Draft::save>(bind, command);
    bind_store_request<Draft::add_selection>(bind, command);
    bind.method("recipeDraft.legacyCensus", this, &RecipeDraftFamily::legacy_census, query);
    bind.method("recipeDraft.migrateLegacy", this, &RecipeDraftFamily::migrate_legacy, command);
    bind.method("recipeDraft.selectionStatus", this, &RecipeDraftFamily::selection_status, query);
    bind.method("recipeDraft.materialsForLine", this, &RecipeDraftFamily::materials_for_line, query);
    bind.fallback(this, &RecipeDraftFamily::other);
  }

 private:
  template <Draft method>
  void bind_store_request(RouteBinder& bind, const MethodRules& rules) {
    constexpr std::string_view name = method_name(kRecipeDraftMethods, method);
    bind.method(name, this, &RecipeDraftFamily::store_request<method>, rules);
  }

  bool available() const { return serving_; }

  static RouteAnswer answer(Result<json::Value, acquisition::DraftFailure> result) {
    if (!result.has_value()) return RouteCall::refuse(draft_error(acquisition::to_string(result.error())));
    return std::move(result).value();
  }

  template <Draft method>
  RouteAnswer store_request(const RouteCall&, json::Value params) const {
    return answer(acquisition::run_recipe_draft_request(*drafts_, method, params));
  }
  RouteAnswer legacy_census(const RouteCall&, json::Value params) const {
    return answer(acquisition::handle_recipe_draft_legacy_census(*drafts_, recipes_folder_, params));
  }
  RouteAnswer migrate_legacy(const RouteCall&, json::Value params) const {
    return answer(acquisition::handle_recipe_draft_migrate_legacy(*drafts_, recipes_folder_, params));
  }
  RouteAnswer selection_status(const RouteCall& call, json::Value params) const {
    if (!library_) return call.refuse(draft_error("unavailable"));
    auto result = acquisition::handle_recipe_draft_selection_status(*library_, warehouse_root_, *drafts_, params);
    if (!result.has_value()) return call.refuse(draft_error(result.error()));
    return std::move(result).value();
  }
  RouteAnswer materials_for_line(const RouteCall& call, json::Value params) const {
    if (!library_) return call.refuse(draft_error("unavailable"));
    return answer(acquisition::handle_recipe_draft_materials_for_line(*library_, *drafts_, params));
  }
  // Other names are commands the draft store would refuse with "invalid_params", which is the
  // family's invalid-params answer.
  RouteAnswer other(const RouteCall& call) const { return call.refuse_params(); }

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
