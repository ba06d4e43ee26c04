#include "orchestrator/kelm_production/optimizer_receipts.hpp"

#include <algorithm>
#include <array>

#include "core/utf8.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

Unexpected<core::AppErrorV1> receipt_invalid(std::string_view message) {
  return unexpected(build_kelm_production_error(kelm_codes::receipt_invalid, std::string(message)));
}

bool is_true(const json::Value* v) { return v && v->is_bool() && v->as_bool(); }
bool is_text(const json::Value* v, std::string_view text) { return v && v->is_string() && v->as_string() == text; }

bool gimmick_possible(const json::Value& facts) {
  const json::Value* face_tracking = facts.get("faceTracking");
  if (face_tracking && (is_true(face_tracking->get("manualReplayRequired")) ||
                        is_text(face_tracking->get("state"), "parameters_found"))) {
    return true;
  }
  const json::Value* parameters = facts.get("parameters");
  if (parameters && parameters->is_array() && !parameters->as_array().empty()) return true;
  const json::Value* components = facts.get("components");
  if (!components || !components->is_array()) return false;
  return std::any_of(components->as_array().begin(), components->as_array().end(), [](const json::Value& c) {
    return c.is_string() && !c.as_string().empty() && !c.as_string().starts_with(kModularAvatarPrefix);
  });
}

Result<void, core::AppErrorV1> check_metrics_pair(const json::Object& report, bool measured) {
  TELVO_TRY_VOID(validate_optimizer_report(report.find("before"), measured));
  return validate_optimizer_report(report.find("after"), measured);
}

}  // namespace

void collect_optimizer_warnings(ProductionRun& run) {
  if (!run.result.is_object()) return;
  json::Value* facts = run.result.as_object().find("facts");
  if (!facts || !facts->is_object()) return;
  json::Object& members = facts->as_object();
  const json::Value* existing = members.find("optimizerWarnings");
  const bool warned = existing && existing->is_array() &&
                      std::any_of(existing->as_array().begin(), existing->as_array().end(),
                                  [](const json::Value& w) { return is_text(&w, kOscGimmickWarning); });
  const bool optimizer_on = run.optimizer ? run.optimizer->enabled : warned;
  if (gimmick_possible(*facts) && optimizer_on) {
    members.set("optimizerWarnings", json::Value(json::Array{json::Value(kOscGimmickWarning)}));
  } else {
    members.remove("optimizerWarnings");
  }
}

Result<void, core::AppErrorV1> parse_optimizer_warnings_receipt(json::Object& receipt, bool report_required) {
  if (const json::Value* warnings = receipt.find("optimizerWarnings")) {
    if (!warnings->is_array()) return receipt_invalid("optimizerWarnings must be an array.");
    const json::Array& entries = warnings->as_array();
    if (entries.size() > 8) return receipt_invalid("optimizerWarnings exceeds its bound.");
    bool seen = false;
    for (const json::Value& entry : entries) {
      if (!entry.is_string()) return receipt_invalid("optimizerWarnings entries must be strings.");
      if (entry.as_string() != kOscGimmickWarning || seen) {
        return receipt_invalid("Unsupported or duplicate optimizer warning code.");
      }
      seen = true;
    }
    if (entries.empty()) receipt.remove("optimizerWarnings");
  }
  const json::Value* report_value = receipt.find("optimizerReport");
  if (!report_value) {
    if (report_required) return receipt_invalid("kelm_optimizer receipt is missing optimizerReport.");
    return {};
  }
  if (!report_value->is_object()) return receipt_invalid("optimizerReport must be an object.");
  const json::Object& report = report_value->as_object();
  if (!is_true(report.find("localMeasurementOnly"))) {
    return receipt_invalid("optimizerReport must declare localMeasurementOnly: true.");
  }
  const json::Value* enabled = report.find("enabled");
  if (!enabled || !enabled->is_bool()) return receipt_invalid("optimizerReport.enabled must be a boolean.");
  const json::Value* measured_at = report.find("measuredAt");
  if (!measured_at || !measured_at->is_string()) return receipt_invalid("optimizerReport.measuredAt must be a string.");
  const json::Value* detail = report.find("detail");
  if (!detail || !detail->is_string()) return receipt_invalid("optimizerReport.detail must be a string.");
  const std::string& measured_text = measured_at->as_string();
  const std::string& detail_text = detail->as_string();
  if (measured_text.size() > 64 || measured_text.find('\0') != std::string::npos ||
      core::count_code_points(detail_text) > 600 || detail_text.find('\0') != std::string::npos) {
    return receipt_invalid("optimizerReport text fields exceed bounds.");
  }
  const json::Value* state = report.find("state");
  if (!state || !state->is_string()) return receipt_invalid("optimizerReport.state must be a string.");
  const std::string& state_text = state->as_string();
  if (state_text == "measured") {
    if (measured_text.empty()) return receipt_invalid("Measured optimizerReport requires measuredAt.");
    return check_metrics_pair(report, true);
  }
  if (state_text == "failed") return check_metrics_pair(report, false);
  if (state_text == "not_run") {
    if (report_required) return receipt_invalid("kelm_optimizer must report measured or failed.");
    TELVO_TRY_VOID(check_metrics_pair(report, false));
    receipt.remove("optimizerReport");
    return {};
  }
  return receipt_invalid("Unsupported optimizerReport.state.");
}

Result<void, core::AppErrorV1> validate_optimizer_report(const json::Value* metrics, bool measured) {
  if (!metrics || !metrics->is_object()) return receipt_invalid("optimizerReport metrics must be an object.");
  const json::Value* platform = metrics->get("platform");
  if (!platform || !platform->is_string()) return receipt_invalid("optimizerReport platform must be a string.");
  const std::string& platform_text = platform->as_string();
  const bool known_platform = platform_text == "pc" || platform_text == "android";
  if (measured && !known_platform) {
    return receipt_invalid("Measured optimizerReport requires pc or android platform.");
  }
  if (!measured && !known_platform && !platform_text.empty()) {
    return receipt_invalid("Unsupported optimizerReport platform.");
  }
  const json::Value* overall = metrics->get("overall");
  if (!overall || !overall->is_string()) return receipt_invalid("optimizerReport overall must be a string.");
  static constexpr std::array<std::string_view, 7> kRatings = {"", "None", "Excellent", "Good",
                                                               "Medium", "Poor", "VeryPoor"};
  if (std::find(kRatings.begin(), kRatings.end(), overall->as_string()) == kRatings.end()) {
    return receipt_invalid("Unsupported optimizerReport overall rating.");
  }
  const json::Value* stats = metrics->get("stats");
  if (!stats || !stats->is_array()) return receipt_invalid("optimizerReport stats must be an array.");
  if (stats->as_array().size() > 64) return receipt_invalid("optimizerReport stats exceed bound.");
  for (std::string_view key :
       {"triangles", "materialSlots", "meshes", "skinnedMeshes", "textureBytes", "meshBytes", "physBones"}) {
    const json::Value* count = metrics->get(key);
    if (!count || !count->is_unsigned()) {
      return receipt_invalid("optimizerReport numeric metric must be a non-negative integer.");
    }
  }
  for (std::string_view key : {"textureComplete", "meshComplete", "physBonesKnown"}) {
    const json::Value* flag = metrics->get(key);
    if (!flag || !flag->is_bool()) return receipt_invalid("optimizerReport completeness flag must be a boolean.");
  }
  return {};
}

}  // namespace telvo::orchestrator
