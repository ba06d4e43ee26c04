// The "project." family: four queries answered at once (registered projects, one project's
// inspection, a project's pending-mutation state, the environment-managers snapshot) and two
// commands run as tasks on the project service's runtime (a project's note, the two phases of
// an import copy). A refusal inside a task is a rejected record in its result; the task succeeds.
//
// The route runs on the frame loop's thread; the bodies on their own task threads. Note tasks of
// one project path run one after the other.
#pragma once

#include <optional>
#include <string>

#include "core/json_value.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

// Unavailable without the project service.
RouteModulePtr make_project_family(const RouteFacilities& facilities);

struct SetNoteParams {
  std::string project_path;
  std::optional<std::string> note;  // none clears the note
};

struct ImportCopyParams {
  std::string source_path;
  std::string target_parent_directory;
  std::string target_project_name;
  std::optional<std::string> confirmed_plan_digest;  // present exactly in the apply phase
  std::string correlation_id;
};

// {schemaVersion "0.2", operation "project.setNote", result: NoteStoredV01 or NoteRejected}
json::Value run_set_note_task(ProjectService& service, const SetNoteParams& params);
// {schemaVersion "0.2", operation "project.import-copy", result: plan, receipt or rejection}
json::Value run_import_copy_task(const ProjectService& service, const ImportCopyParams& params);

}  // namespace telvo::provider_host
