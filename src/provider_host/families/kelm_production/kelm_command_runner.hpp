// A Kelm production command as the router captured it, and the task body that runs it on the
// Unity lane: the operation of its method with the captured inputs and the task, whose outcome
// becomes the task's (KelmCommandResult {schemaVersion, operation "kelm.production", runId} for
// the methods without a value of their own; no value when the task's cancellation was asked
// for, except for open and closeEditor, whose values are kept).
//
// Threads: the task's worker thread, once the lane admitted it; no lock of its own.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/texture_records.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::provider_host {

class KelmProductionRoutes;

struct KelmProductionCommand {
  std::string method;
  std::string run_id;
  std::optional<std::string> plan_digest;
  std::vector<std::string> fixes;
  std::vector<std::string> textures;
  std::vector<std::string> materials;
  std::vector<orchestrator::SourceChoice> sources;
  std::optional<orchestrator::AssemblySelection> selection;
  std::optional<std::string> menu_id;
  std::optional<std::string> source_id;
  std::optional<std::string> recipe_id;
  orchestrator::RecipeApplyChoice choice = orchestrator::RecipeApplyChoice::recipe_wins;
  std::optional<std::string> avatar_global_object_id;
  std::optional<std::string> revision_id;
  std::map<std::string, std::string> material_choices;
  std::optional<orchestrator::TexturePlatform> platform;
  std::optional<orchestrator::TextureRank> target_rank;
  bool recipe_differences_confirmed = false;
  std::optional<bool> enabled;
  bool pre_patch = false;  // rollback to the state before the creator patch
  std::shared_ptr<KelmProductionRoutes> routes;
};

orchestrator::TaskBodyOutcome run_kelm_production_command(KelmProductionCommand command,
                                                          const orchestrator::TaskHandle& task);

// {schemaVersion "0.1", operation "kelm.production", runId}.
json::Value kelm_command_result(std::string_view run_id);

}  // namespace telvo::provider_host
