#include "orchestrator/kelm_checks/recorded_lighting.hpp"

#include <set>
#include <string>

#include "orchestrator/field_checks.hpp"
#include "orchestrator/kelm_checks/light_limit_files.hpp"
#include "orchestrator/kelm_checks/lighting_plan.hpp"
#include "orchestrator/kelm_checks/project_asset_paths.hpp"
#include "orchestrator/kelm_engine/engine_errors.hpp"
#include "orchestrator/kelm_engine/prepare_flow.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

std::vector<MaterialLighting> capture_material_lighting(const ProductionRun& run) {
  auto facts = parse_material_use_facts(run);
  if (!facts) return {};
  auto limits = read_material_light_limits(run.project_root, *facts);
  if (!limits) return {};
  std::vector<MaterialLighting> out;
  std::set<std::string_view> seen;
  for (const MaterialUseFact& fact : *facts) {
    if (!seen.insert(fact.material).second) continue;
    const MaterialLightLimits& l = limits->at(fact.material);
    if (l.liltoon && l.min && l.max) out.push_back(MaterialLighting{fact.material, *l.min, *l.max});
  }
  return out;
}

Result<void, core::AppErrorV1> write_back_recorded_lighting(KelmProductionService& service, ProductionRun& run,
                                                            std::span<const MaterialLighting> lighting,
                                                            const TaskHandle& task) {
  std::vector<LightingEntry> entries;
  entries.reserve(lighting.size());
  for (const MaterialLighting& recorded : lighting) {
    if (!is_project_material_path(recorded.material) || !is_bounded_number_text(recorded.min) ||
        !is_bounded_number_text(recorded.max)) {
      return unexpected(build_kelm_production_error(kelm_codes::material_invalid,
                                                    "A recorded lighting value is malformed: " + recorded.material));
    }
    TELVO_TRY(const std::filesystem::path canonical, resolve_project_material_path(run.project_root, recorded.material));
    TELVO_TRY(const std::string bytes, read_material_file(canonical, recorded.material));
    auto min = parse_light_limit_token(bytes, kLightMinLimit);
    auto max = parse_light_limit_token(bytes, kLightMaxLimit);
    if (!min || !max) {
      return unexpected(build_kelm_production_error(
          kelm_codes::material_invalid, recorded.material + " must carry exactly one " + std::string(kLightMinLimit) + " and one " +
                                  std::string(kLightMaxLimit) + " line."));
    }
    entries.push_back(LightingEntry{recorded.material, "", LightingLimits{std::move(*min), std::move(*max)},
                                    LightingLimits{recorded.min, recorded.max}});
  }
  TELVO_TRY_VOID(write_material_light_limits(run.project_root, entries));
  if (task.task_cancellation_requested()) return unexpected(kelm_task_cancelled_error());
  TELVO_TRY_VOID(inspect_run_in_unity(service, run, task));
  TELVO_TRY_VOID(require_not_cancelled(task));
  return verify_material_light_limits(run.project_root, entries);
}

}  // namespace telvo::orchestrator
