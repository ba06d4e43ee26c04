// The Kelm production part: with a warehouse, the Kelm production service beside it, its Unity
// lane on the acquisition runtime, the one Unity adapter (which shares its store folder and finds
// Unity Hub with the environment detection's settings) and the operations the routes' installed
// methods run. Built on the start-up thread, after the warehouse
// part, in the order of the family list.
#include <filesystem>
#include <memory>

#include "kelm/unity_adapter/adapter_factory.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_fits/saved_fits.hpp"
#include "orchestrator/kelm_recipe/recipe_engine_services.hpp"
#include "platform/process_runner.hpp"
#include "provider_host/families/kelm_production/check_methods.hpp"
#include "provider_host/families/kelm_production/kelm_production_queries.hpp"
#include "provider_host/families/kelm_production/kelm_routes_state.hpp"
#include "provider_host/families/kelm_production/recipe_methods.hpp"
#include "provider_host/families/kelm_production/release_methods.hpp"
#include "provider_host/families/kelm_production/scene_methods.hpp"
#include "provider_host/families/shared/environment_services.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

Result<void, HostError> add_kelm_production_part(RoutePartContext& context) {
  const HostInputs& inputs = context.inputs;
  RouteFacilities& f = context.facilities;
  if (!inputs.warehouse || !f.runtimes.acquisition) return {};
  orchestrator::KelmEngineSeams seams;
  seams.recipes = std::make_shared<orchestrator::SavedRecipeEngineServices>();
  seams.fits = std::make_shared<orchestrator::SavedFitServices>();
  const std::filesystem::path kelm_store = acquisition_base_folder(inputs.warehouse->root) / "kelm-production";
  kelm::KelmAdapterStartup adapter;
  adapter.warehouse_root = inputs.warehouse->root;
  adapter.store_dir = kelm_store;
  if (inputs.project_command_sources) adapter.editor_roots = inputs.project_command_sources->editor_roots;
  adapter.library = inputs.bdl_store;
  adapter.clock = f.clock;
  adapter.process_runner = std::make_shared<platform::SystemProcessRunner>(inputs.job);
  adapter.job = inputs.job;
  // Unity Hub is found as the environment detection finds it (its defaults without settings).
  if (inputs.environment) adapter.hub_detection = environment_probe_inputs(*inputs.environment);
  auto service = std::make_shared<orchestrator::KelmProductionService>(
      kelm_store, kelm::make_system_kelm_adapter(std::move(adapter)), f.clock, std::move(seams));
  std::shared_ptr<KelmProductionRoutes> routes = apply_stored_unity_lane_capacity(std::move(service), f.runtimes.acquisition);
  routes->installed_for_setup().checks = make_kelm_check_operations();
  routes->installed_for_setup().recipes = make_kelm_recipe_operations();
  routes->installed_for_setup().scene = make_kelm_scene_operations();
  routes->installed_for_setup().release = make_kelm_release_operations();
  // A line's task of an earlier process has no worker here; it ends as its line shows it.
  close_interrupted_line_tasks(*routes);
  f.parts.add<KelmProductionRoutes>(std::move(routes));
  return {};
}

}  // namespace telvo::provider_host
