#include "orchestrator/kelm_checks/lighting_plan.hpp"

#include <map>
#include <set>
#include <utility>

#include "core/ascii.hpp"
#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "orchestrator/kelm_checks/project_asset_paths.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"

namespace telvo::orchestrator {

namespace {

using Pair = std::pair<std::string, std::string>;

core::AppErrorV1 malformed_uses() {
  return build_kelm_production_error(kelm_codes::result_invalid, "Material use facts are malformed.");
}

bool is_body_renderer(std::string_view renderer) {
  const std::size_t slash = renderer.rfind('/');
  return core::ascii_iequals(slash == std::string_view::npos ? renderer : renderer.substr(slash + 1), "body");
}

const MaterialLightLimits* liltoon_limits(const MaterialLimitsMap& limits, const std::string& material) {
  const auto it = limits.find(material);
  return it != limits.end() && it->second.liltoon ? &it->second : nullptr;
}

template <typename T>
json::Value value_of(const T& record) {
  return core::cant_fail(json::to_value(record), "the lighting records hold texts only");
}

}  // namespace

Result<std::vector<MaterialUseFact>, core::AppErrorV1> parse_material_use_facts(const ProductionRun& run) {
  const json::Value* facts = run.result.is_object() ? run.result.get("facts") : nullptr;
  const json::Value* uses = facts != nullptr && facts->is_object() ? facts->get("materialUse") : nullptr;
  if (uses == nullptr) {
    return unexpected(build_kelm_production_error(
        kelm_codes::inspect_required, "This run's check has no material use facts. Reinspect the work project."));
  }
  if (!uses->is_array() || uses->as_array().size() > kMaxMaterialUses) return unexpected(malformed_uses());
  std::vector<MaterialUseFact> out;
  out.reserve(uses->as_array().size());
  for (const json::Value& use : uses->as_array()) {
    const json::Value* owner = use.get("owner");
    const json::Value* renderer = use.get("renderer");
    const json::Value* material = use.get("material");
    if (owner == nullptr || renderer == nullptr || material == nullptr || !owner->is_string() ||
        !renderer->is_string() || !material->is_string() || owner->as_string().empty() ||
        !is_project_material_path(material->as_string())) {
      return unexpected(malformed_uses());
    }
    out.push_back(MaterialUseFact{owner->as_string(), renderer->as_string(), material->as_string()});
  }
  return out;
}

LightingPlan plan_lighting_entries(std::span<const MaterialUseFact> facts, const MaterialLimitsMap& limits) {
  std::map<std::string, Pair> avatar;         // material -> its pair, absent limits defaulted
  std::map<std::string, std::string> outfit;  // material -> first outfit owner
  for (const MaterialUseFact& fact : facts) {
    const MaterialLightLimits* l = liltoon_limits(limits, fact.material);
    if (l == nullptr) continue;
    if (fact.owner == "avatar") {
      avatar.try_emplace(fact.material, Pair{l->min.value_or("0.05"), l->max.value_or("1")});
    } else {
      outfit.try_emplace(fact.material, fact.owner);
    }
  }
  std::set<Pair> body;
  for (const MaterialUseFact& fact : facts) {
    if (fact.owner != "avatar" || !is_body_renderer(fact.renderer)) continue;
    if (const auto it = avatar.find(fact.material); it != avatar.end()) body.insert(it->second);
  }

  LightingPlan plan;
  if (body.size() == 1) {
    plan.reference = LightingLimits{body.begin()->first, body.begin()->second};
  } else if (!body.empty()) {
    plan.reference_reason = "tie";
  } else if (avatar.empty()) {
    plan.reference_reason = "no_avatar_liltoon";
  } else {
    std::map<Pair, std::size_t> votes;
    for (const auto& [material, pair] : avatar) ++votes[pair];
    std::size_t best = 0;
    std::size_t winners = 0;
    const Pair* winner = nullptr;
    for (const auto& [pair, count] : votes) {
      if (count > best) {
        best = count;
        winners = 1;
        winner = &pair;
      } else if (count == best) {
        ++winners;
      }
    }
    if (winners == 1) {
      plan.reference = LightingLimits{winner->first, winner->second};
    } else {
      plan.reference_reason = "tie";
    }
  }

  for (const auto& [material, owner] : outfit) {
    if (avatar.contains(material)) {
      plan.skipped.push_back(LightingSkip{material, "shared_with_avatar"});
      continue;
    }
    if (!plan.reference) continue;
    const MaterialLightLimits& l = limits.at(material);
    if (!l.min || !l.max) continue;
    if (light_limits_equal(*l.min, plan.reference->min) && light_limits_equal(*l.max, plan.reference->max)) continue;
    plan.entries.push_back(LightingEntry{material, owner, LightingLimits{*l.min, *l.max}, *plan.reference});
  }
  return plan;
}

Result<std::string, core::AppErrorV1> compute_lighting_plan_digest(const ProductionRun& run,
                                                                   std::string_view fingerprint,
                                                                   const LightingPlan& plan) {
  auto root = json::to_value(run.project_root);
  if (!root) return unexpected(build_kelm_store_failed_from_json_error(std::move(root).error()));
  json::Array entries;
  entries.reserve(plan.entries.size());
  for (const LightingEntry& entry : plan.entries) entries.push_back(value_of(entry));
  json::Array skipped;
  skipped.reserve(plan.skipped.size());
  for (const LightingSkip& skip : plan.skipped) skipped.push_back(value_of(skip));
  json::Object document;
  document.reserve(8);
  document.insert("operation", json::Value("lighting"));
  document.insert("runId", json::Value(run.run_id));
  document.insert("revision", json::Value(run.revision));
  document.insert("projectRoot", std::move(*root));
  document.insert("projectFingerprint", json::Value(fingerprint));
  document.insert("reference", plan.reference ? value_of(*plan.reference) : json::Value());
  document.insert("entries", json::Value(std::move(entries)));
  document.insert("skipped", json::Value(std::move(skipped)));
  return hex_lower(sha256_digest_bytes(encode_json_value_compact(json::Value(std::move(document)))));
}

Result<LightingPlan, core::AppErrorV1> build_lighting_plan(KelmProductionAccess& access, const ProductionRun& run) {
  if (run.phase != "succeeded") {
    return unexpected(
        build_kelm_production_error(kelm_codes::result_not_ready, "Assemble the Avatar before aligning material lighting."));
  }
  TELVO_TRY(const std::vector<MaterialUseFact> facts, parse_material_use_facts(run));
  TELVO_TRY(const FingerprintCheck check, check_project_fingerprint(access, run));
  if (!check.matches) {
    return unexpected(build_kelm_production_error(
        kelm_codes::project_drift, "The work project changed since its last check. Reinspect it before planning lighting."));
  }
  TELVO_TRY(const MaterialLimitsMap limits, read_material_light_limits(run.project_root, facts));
  LightingPlan plan = plan_lighting_entries(facts, limits);
  TELVO_TRY(plan.plan_digest, compute_lighting_plan_digest(run, check.current, plan));
  return plan;
}

Result<json::Value, core::AppErrorV1> plan_lighting(KelmProductionAccess& access, std::string_view run_id) {
  TELVO_TRY(const ProductionRun run, access.load_production_run(run_id));
  TELVO_TRY(LightingPlan plan, build_lighting_plan(access, run));
  json::Array entries;
  for (const LightingEntry& entry : plan.entries) entries.push_back(value_of(entry));
  json::Array skipped;
  for (const LightingSkip& skip : plan.skipped) skipped.push_back(value_of(skip));
  json::Object answer;
  answer.reserve(7);
  answer.insert("schemaVersion", json::Value("0.1"));
  answer.insert("runId", json::Value(run.run_id));
  answer.insert("planDigest", json::Value(plan.plan_digest));
  answer.insert("reference", plan.reference ? value_of(*plan.reference) : json::Value());
  answer.insert("referenceReason", plan.reference_reason ? json::Value(*plan.reference_reason) : json::Value());
  answer.insert("entries", json::Value(std::move(entries)));
  answer.insert("skipped", json::Value(std::move(skipped)));
  return json::Value(std::move(answer));
}

}  // namespace telvo::orchestrator
