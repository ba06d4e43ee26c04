// The read side of the Kelm routes: the interrupted-work check that every line view passes
// through, the start-up close of the tasks it finds interrupted, and the PNG image object of
// preview and still replies.
//
// Any thread; nothing is written but the interrupted tasks' ends.
#pragma once

#include <string_view>

#include "core/json_value.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::provider_host {

class KelmProductionRoutes;

// The line as the front end should see it: a line that claims live work (an in-flight phase, or a
// running last step) with no admitted, queued or running work and no live task is shown with
// phase "inspect_required" (when its phase was in flight) and its running last step
// "interrupted". A fresh copy from the store is preferred when it no longer claims live work.
// The store is not changed.
orchestrator::ProductionRun check_run_needs_reinspect(const orchestrator::ProductionRun& run,
                                                      KelmProductionRoutes& routes);

// Ends each line's task that an earlier process left active: no worker of this process runs it,
// and no lane holds it, so it would stay active for ever. It finishes as cancelled, its result
// the line as check_run_needs_reinspect shows it ({schemaVersion "0.1", operation
// "kelm.production", runId, phase, and recovery when the line has one}). The lane tasks that no
// line names (found by their command records) end the same way, for the line their record names
// ({schemaVersion, operation, runId} alone when that line is gone). Start-up only, before any
// request is served; a task that cannot be finished stays as it was.
void close_interrupted_line_tasks(KelmProductionRoutes& routes);

// {"mediaType": "image/png", "data": standard base64 of the bytes}.
json::Object png_image_object(std::string_view bytes);

}  // namespace telvo::provider_host
