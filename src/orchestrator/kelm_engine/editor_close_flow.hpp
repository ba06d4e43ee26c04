// Saving and closing the interactive Unity editor that holds a line's work project
// (`close_run_editor`, the body of "kelm.production.closeEditor"): under a restore point taken
// just before (fingerprinted without the project-open refusal, since the editor holds the project
// on purpose), the adapter's close job asks the editor to save and quit; the receipt is kept on
// the line and returned as the task's result. After a clean close the line returns to its phase,
// or asks for a new check when the saved project differs from its last one.
//
// Threads: the task thread of the flow.
#pragma once

#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::orchestrator {

// The receipt as a JSON object, or {schemaVersion, runId, outcome "already_closed", editorClosed}
// when Unity does not hold the project.
Result<json::Value, core::AppErrorV1> close_run_editor(KelmProductionService& service, std::string_view run_id,
                                                       bool confirmed, const TaskHandle& task);
// Nothing was saved and the reason says the editor wrote nothing.
bool close_result_left_project_unchanged(const EditorCloseResult& receipt);

}  // namespace telvo::orchestrator
