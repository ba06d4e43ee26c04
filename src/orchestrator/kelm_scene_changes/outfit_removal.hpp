// Removing one owned outfit from an assembled line. The plan (`plan_outfit_removal`, the answer
// of "kelm.production.planOutfitRemoval") hands out the stored removal inventory of the outfit
// with a digest that binds the line's revision, fingerprints, selection and that inventory; the
// removal (`remove_outfit`, the body of "kelm.production.removeOutfit") runs only for a confirmed
// plan that is still current: a snapshot and a version protect the project, Unity deletes exactly
// the reviewed objects, a new inspection proves everything else was kept
// (`verify_outfit_removal_result`), and any failure after the snapshot restores project and line.
//
// Threads: the plan on the query's thread (read-only); the removal on its task thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/removal_records.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

struct FlowProtection;

// {schemaVersion, runId, planDigest, removal}. Changes nothing.
Result<json::Value, core::AppErrorV1> plan_outfit_removal(KelmProductionService& service, std::string_view run_id,
                                                          std::string_view source_id);
// The same plan of a loaded line whose project is known unchanged: the selection, the stored
// report (moved out of the line's facts) and the avatar checked, the inventory picked and bound
// into the digest. Pure.
Result<json::Value, core::AppErrorV1> build_outfit_removal_plan(ProductionRun run, std::string_view source_id);

// The steps "snapshot", "outfit_removal" and "inspect" (the last left running); on success the
// outfit and its applied fits leave the line. The snapshot's and the version's ids are handed
// back in `protection` as soon as they exist.
Result<void, core::AppErrorV1> outfit_removal_steps(KelmProductionService& service, ProductionRun& run,
                                                    const TaskHandle& task, const OutfitRemoval& removal,
                                                    std::string_view source_id, const ProductionRun& before,
                                                    FlowProtection& protection);

// "outfit_removal_unverified" unless the re-inspected line kept exactly the other outfits, their
// instances and the other owned avatars.
Result<void, core::AppErrorV1> verify_outfit_removal_result(const ProductionRun& before, const ProductionRun& after,
                                                            std::string_view removed_source_id);

Result<void, core::AppErrorV1> remove_outfit(KelmProductionService& service, std::string_view run_id,
                                             std::string_view source_id, std::string_view plan_digest, bool confirmed,
                                             const TaskHandle& task);

}  // namespace telvo::orchestrator
