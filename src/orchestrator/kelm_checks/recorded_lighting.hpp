// The lighting that versions and recipes remember as a list of `MaterialLighting`: capturing the
// current limits of a line's lilToon materials, and writing a recorded list back into the work
// project, followed by Unity's recheck and a verification of the files. Every recorded element
// and its material file is checked before the first write.
//
// Runs on the thread of the flow that holds the run; the write-back's caller opens the run step
// and holds the project snapshot around it.
#pragma once

#include <span>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::orchestrator {

class KelmProductionService;
class TaskHandle;

// The limits of each lilToon material the facts name that holds both lines, in order of first
// use; empty when the facts or a material cannot be read. Never fails.
std::vector<MaterialLighting> capture_material_lighting(const ProductionRun& run);

Result<void, core::AppErrorV1> write_back_recorded_lighting(KelmProductionService& service, ProductionRun& run,
                                                            std::span<const MaterialLighting> lighting,
                                                            const TaskHandle& task);

}  // namespace telvo::orchestrator
