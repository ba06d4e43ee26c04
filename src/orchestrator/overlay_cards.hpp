// The overlay snapshot's cards (every task, the active downloads, the current plan and the latest
// build record) and the rules that choose them from the task store and the job store's documents;
// and the environment check record of the environment snapshot.
//
// Pure functions over values the caller holds; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "orchestrator/tasks/task_records.hpp"

namespace telvo::orchestrator {

struct OverlayTaskCard {
  std::string task_id;
  TaskState state = TaskState::queued;
  std::string correlation_id;
  friend bool operator==(const OverlayTaskCard&, const OverlayTaskCard&) = default;
};
TELVO_JSON_DECLARE_RECORD(OverlayTaskCard);

struct OverlayDownloadProgress {
  std::string download_id;  // the task's correlation id
  TaskState state = TaskState::queued;
  std::string updated_at;
  friend bool operator==(const OverlayDownloadProgress&, const OverlayDownloadProgress&) = default;
};
TELVO_JSON_DECLARE_RECORD(OverlayDownloadProgress);

struct OverlayDownloadCard {
  std::vector<OverlayDownloadProgress> active_downloads;
  friend bool operator==(const OverlayDownloadCard&, const OverlayDownloadCard&) = default;
};
TELVO_JSON_DECLARE_RECORD(OverlayDownloadCard);

struct OverlayPlanSummary {
  std::string plan_id;
  std::string plan_status;
  std::string created_at;
  std::string recipe_id;
  friend bool operator==(const OverlayPlanSummary&, const OverlayPlanSummary&) = default;
};
TELVO_JSON_DECLARE_RECORD(OverlayPlanSummary);

struct OverlayRecordSummary {
  std::string build_id;
  std::string plan_id;
  std::string status;
  std::string finished_at;
  friend bool operator==(const OverlayRecordSummary&, const OverlayRecordSummary&) = default;
};
TELVO_JSON_DECLARE_RECORD(OverlayRecordSummary);

struct OverlayProductionCard {
  std::optional<OverlayPlanSummary> current_plan;
  std::optional<OverlayRecordSummary> latest_record;
  friend bool operator==(const OverlayProductionCard&, const OverlayProductionCard&) = default;
};
TELVO_JSON_DECLARE_RECORD(OverlayProductionCard);

// One card per task, in store order; nothing filtered.
std::vector<OverlayTaskCard> collect_overlay_task_cards(const std::vector<StoredTask>& tasks);

// Tasks whose id begins "dl-" and whose state is active, in store order.
OverlayDownloadCard collect_overlay_download_cards(const std::vector<StoredTask>& tasks);

// The document with the greatest text under `key` (byte order; a missing or non-text value counts
// as ""); of equal ones the one listed last. None for an empty list.
const json::Value* choose_newest_document(const std::vector<json::Value>& documents, std::string_view key);

// The newest plan by `createdAt` and the newest build record by `finishedAt`, summarised; each
// member is "" when the document lacks it as a text.
OverlayProductionCard collect_overlay_production_card(const std::vector<json::Value>& plan_documents,
                                                      const std::vector<json::Value>& record_documents);

enum class EnvironmentZone : std::uint8_t { play, create };
TELVO_JSON_DECLARE_ENUM(EnvironmentZone);

enum class DetectionPresence : std::uint8_t { detected, not_detected, detection_failed };
TELVO_JSON_DECLARE_ENUM(DetectionPresence);

// The outcome of one environment check; `facts` as the check built them.
struct EnvironmentCheckItemV1 {
  std::uint8_t schema_version = 1;
  std::string check_id;
  EnvironmentZone zone = EnvironmentZone::play;
  DetectionPresence presence = DetectionPresence::detected;
  std::optional<std::string> error_code;
  json::Value facts;
  friend bool operator==(const EnvironmentCheckItemV1&, const EnvironmentCheckItemV1&) = default;
};
TELVO_JSON_DECLARE_RECORD(EnvironmentCheckItemV1);

}  // namespace telvo::orchestrator
