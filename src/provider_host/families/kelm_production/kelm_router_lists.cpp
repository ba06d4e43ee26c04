#include "provider_host/families/kelm_production/kelm_router_lists.hpp"

#include <algorithm>

#include "core/json_codec.hpp"

namespace telvo::provider_host {

TELVO_JSON_RECORD(LaneEntry, "LaneEntry", refuse_unknown,
                  field<&R::task_id>("taskId"),
                  field<&R::run_id>("runId"),
                  field<&R::operation>("operation"))

TELVO_JSON_RECORD(RunListEntry, "RunListEntry", refuse_unknown,
                  field<&R::run_id>("runId"),
                  field<&R::phase>("phase"),
                  field<&R::source_names>("sourceNames"),
                  field<&R::project_gone>("projectGone").defaulted().omit_when_false(),
                  field<&R::recipe_id>("recipeId").null_refused().omit_when_absent())

TELVO_JSON_RECORD(SavedFitEntry, "SavedFitEntry", refuse_unknown,
                  field<&R::fit_id>("fitId"),
                  field<&R::name>("name"),
                  field<&R::created_at>("createdAt"),
                  field<&R::updated_at>("updatedAt"),
                  field<&R::garment>("garment"),
                  field<&R::avatar>("avatar"),
                  field<&R::object_count>("objectCount"))

TELVO_JSON_RECORD(FitChangesEntry, "FitChangesEntry", refuse_unknown,
                  field<&R::source_id>("sourceId"),
                  field<&R::moved>("moved"),
                  field<&R::missing>("missing"),
                  field<&R::changes_digest>("changesDigest"))

std::vector<LaneEntry> list_lane_entries(const std::vector<std::string>& task_ids,
                                         const std::vector<LaneEntry>& entries) {
  std::vector<LaneEntry> listed;
  for (const std::string& id : task_ids) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const LaneEntry& e) { return e.task_id == id; });
    if (it != entries.end()) listed.push_back(*it);
  }
  return listed;
}

std::vector<std::string> live_lane_task_ids(const orchestrator::TaskLaneSnapshot& lane) {
  std::vector<std::string> ids;
  ids.reserve(lane.running.size() + lane.queued.size());
  ids.insert(ids.end(), lane.running.begin(), lane.running.end());
  ids.insert(ids.end(), lane.queued.begin(), lane.queued.end());
  return ids;
}

void admit_lane_entry(std::vector<LaneEntry>& entries, const std::vector<std::string>& live_task_ids,
                      LaneEntry admitted) {
  std::erase_if(entries, [&](const LaneEntry& e) {
    return std::find(live_task_ids.begin(), live_task_ids.end(), e.task_id) == live_task_ids.end();
  });
  entries.push_back(std::move(admitted));
}

}  // namespace telvo::provider_host
