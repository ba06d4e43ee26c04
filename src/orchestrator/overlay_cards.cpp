#include "orchestrator/overlay_cards.hpp"

#include "core/json_codec.hpp"

namespace telvo::orchestrator {

TELVO_JSON_RECORD(OverlayTaskCard, "OverlayTaskCard", refuse_unknown,
                  field<&R::task_id>("taskId"),
                  field<&R::state>("state"),
                  field<&R::correlation_id>("correlationId"))

TELVO_JSON_RECORD(OverlayDownloadProgress, "OverlayDownloadProgress", refuse_unknown,
                  field<&R::download_id>("downloadId"),
                  field<&R::state>("state"),
                  field<&R::updated_at>("updatedAt"))

TELVO_JSON_RECORD(OverlayDownloadCard, "OverlayDownloadCard", refuse_unknown,
                  field<&R::active_downloads>("activeDownloads"))

TELVO_JSON_RECORD(OverlayPlanSummary, "OverlayPlanSummary", refuse_unknown,
                  field<&R::plan_id>("planId"),
                  field<&R::plan_status>("planStatus"),
                  field<&R::created_at>("createdAt"),
                  field<&R::recipe_id>("recipeId"))

TELVO_JSON_RECORD(OverlayRecordSummary, "OverlayRecordSummary", refuse_unknown,
                  field<&R::build_id>("buildId"),
                  field<&R::plan_id>("planId"),
                  field<&R::status>("status"),
                  field<&R::finished_at>("finishedAt"))

TELVO_JSON_RECORD(OverlayProductionCard, "OverlayProductionCard", refuse_unknown,
                  field<&R::current_plan>("currentPlan"),
                  field<&R::latest_record>("latestRecord"))

TELVO_JSON_ENUM(EnvironmentZone, "play", "create")
TELVO_JSON_ENUM(DetectionPresence, "detected", "not_detected", "detection_failed")

TELVO_JSON_RECORD(EnvironmentCheckItemV1, "EnvironmentCheckItemV1", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::check_id>("checkId"),
                  field<&R::zone>("zone"),
                  field<&R::presence>("presence"),
                  field<&R::error_code>("errorCode"),
                  field<&R::facts>("facts"))

namespace {

std::string_view text_member(const json::Value& document, std::string_view key) {
  const json::Value* v = document.get(key);
  return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

}  // namespace

std::vector<OverlayTaskCard> collect_overlay_task_cards(const std::vector<StoredTask>& tasks) {
  std::vector<OverlayTaskCard> cards;
  cards.reserve(tasks.size());
  for (const StoredTask& t : tasks) cards.push_back(OverlayTaskCard{t.task_id, t.state, t.correlation_id});
  return cards;
}

OverlayDownloadCard collect_overlay_download_cards(const std::vector<StoredTask>& tasks) {
  OverlayDownloadCard card;
  for (const StoredTask& t : tasks) {
    if (!t.task_id.starts_with("dl-") || !is_active_state(t.state)) continue;
    card.active_downloads.push_back(OverlayDownloadProgress{t.correlation_id, t.state, t.updated_at});
  }
  return card;
}

const json::Value* choose_newest_document(const std::vector<json::Value>& documents, std::string_view key) {
  const json::Value* newest = nullptr;
  std::string_view newest_text;
  for (const json::Value& d : documents) {
    std::string_view text = text_member(d, key);
    if (newest == nullptr || text >= newest_text) {
      newest = &d;
      newest_text = text;
    }
  }
  return newest;
}

OverlayProductionCard collect_overlay_production_card(const std::vector<json::Value>& plan_documents,
                                                      const std::vector<json::Value>& record_documents) {
  OverlayProductionCard card;
  if (const json::Value* plan = choose_newest_document(plan_documents, "createdAt")) {
    card.current_plan = OverlayPlanSummary{std::string(text_member(*plan, "planId")),
                                           std::string(text_member(*plan, "status")),
                                           std::string(text_member(*plan, "createdAt")),
                                           std::string(text_member(*plan, "recipeId"))};
  }
  if (const json::Value* record = choose_newest_document(record_documents, "finishedAt")) {
    card.latest_record = OverlayRecordSummary{std::string(text_member(*record, "buildId")),
                                              std::string(text_member(*record, "planId")),
                                              std::string(text_member(*record, "status")),
                                              std::string(text_member(*record, "finishedAt"))};
  }
  return card;
}

}  // namespace telvo::orchestrator
