// Applying a reviewed texture plan ("kelm.production.applyTextureMemory"): the plan is recomputed
// and must still have the reviewed digest, the named textures must be entries of it and the
// project unchanged; then, as run steps, the project is protected with a snapshot and a version of
// the line, the chosen import settings go to Unity ("kelm_texture_import"), Unity rechecks the
// project and the new measurement must hold the planned settings (and, for the whole plan that was
// to reach its target, the target). On a failure after the snapshot the project, the inspection
// state and the run's revision are put back and the version is dropped (kept when the restore
// failed).
//
// Threads: the task thread of the command.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/texture_plan_records.hpp"

namespace telvo::orchestrator {

class KelmProductionService;
class TaskHandle;

Result<void, core::AppErrorV1> apply_texture_memory_plan(KelmProductionService& service, std::string_view run_id,
                                                         TexturePlatform platform, TextureRank target,
                                                         std::string_view plan_digest,
                                                         std::span<const std::string> textures,
                                                         const TaskHandle& task);

}  // namespace telvo::orchestrator
