#include "orchestrator/kelm_checks/texture_memory_plan.hpp"

#include <algorithm>
#include <map>
#include <queue>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "orchestrator/kelm_checks/texture_memory_facts.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/run_checks.hpp"

namespace telvo::orchestrator {

namespace {

// A texture's next halving in the size pass: the largest saving first, then the smallest path.
struct Pending {
  std::uint64_t saving;
  const TextureInfo* texture;
};
struct PendingOrder {
  bool operator()(const Pending& a, const Pending& b) const {
    if (a.saving != b.saving) return a.saving < b.saving;
    return a.texture->path > b.texture->path;
  }
};

TexturePlanEntry planned_entry(const TextureInfo& texture, TexturePlatform platform, std::uint32_t max_size,
                               std::string format, std::uint64_t estimate) {
  return TexturePlanEntry{texture, TextureImportChange{texture.path, platform, max_size, std::move(format)}, estimate};
}

}  // namespace

std::string_view target_texture_format(TexturePlatform platform) {
  return platform == TexturePlatform::android ? "ASTC_4x4" : "BC7";
}

std::optional<HalvingCandidate> texture_halving_candidate(const TexturePlanEntry* planned, const TextureInfo& texture) {
  const std::uint32_t max_size = planned != nullptr ? planned->proposed.max_size : texture.max_size;
  const std::string& format = planned != nullptr ? planned->proposed.format : texture.format;
  const std::uint64_t estimate = planned != nullptr ? planned->estimated_bytes : texture.estimated_bytes;
  const std::uint32_t largest = std::max(texture.width, texture.height);
  const std::uint32_t side = std::min(largest, max_size);
  if (side <= kSmallestPlannedSide) return std::nullopt;
  const std::uint32_t proposed_max = side / 2;
  const std::uint32_t divisor = largest / proposed_max;
  const std::uint32_t width = std::max<std::uint32_t>(texture.width / divisor, 1);
  const std::uint32_t height = std::max<std::uint32_t>(texture.height / divisor, 1);
  const auto proposed = estimate_texture_bytes(width, height, texture.mipmap, format, 1);
  if (!proposed) return std::nullopt;
  return HalvingCandidate{format, proposed_max, *proposed, estimate > *proposed ? estimate - *proposed : 0};
}

Result<TextureMemoryPlan, core::AppErrorV1> plan_texture_target(const TextureMemoryReport& report, TextureRank target) {
  if (static_cast<std::size_t>(target) > static_cast<std::size_t>(TextureRank::poor)) {
    return unexpected(build_kelm_production_error(kelm_codes::params_invalid, "Choose Excellent, Good, Medium or Poor."));
  }
  const std::uint64_t limit = texture_rank_limit(report.platform, target);
  const std::string format(target_texture_format(report.platform));
  std::uint64_t total = report.total_bytes;
  std::map<std::string, TexturePlanEntry> entries;

  for (const TextureInfo& texture : report.textures) {
    if (total <= limit) break;
    if (!texture.editable) continue;
    const auto estimate = estimate_texture_bytes(texture.width, texture.height, texture.mipmap, format, 1);
    if (!estimate || *estimate >= texture.estimated_bytes) continue;
    entries.insert_or_assign(texture.path, planned_entry(texture, report.platform, texture.max_size, format, *estimate));
    total = total - texture.estimated_bytes + *estimate;
  }

  std::priority_queue<Pending, std::vector<Pending>, PendingOrder> queue;
  const auto planned_of = [&](const TextureInfo& texture) -> const TexturePlanEntry* {
    const auto it = entries.find(texture.path);
    return it == entries.end() ? nullptr : &it->second;
  };
  if (total > limit) {
    for (const TextureInfo& texture : report.textures) {
      if (!texture.editable) continue;
      if (const auto candidate = texture_halving_candidate(planned_of(texture), texture)) {
        queue.push(Pending{candidate->saving, &texture});
      }
    }
  }
  while (total > limit && !queue.empty() && queue.top().saving > 0) {
    const TextureInfo& texture = *queue.top().texture;
    queue.pop();
    // Each texture is in the queue once, with the candidate of its current entry.
    const HalvingCandidate chosen = *texture_halving_candidate(planned_of(texture), texture);
    entries.insert_or_assign(texture.path, planned_entry(texture, report.platform, chosen.max_size, chosen.format,
                                                         chosen.estimated_bytes));
    total -= chosen.saving;
    if (const auto next = texture_halving_candidate(planned_of(texture), texture)) {
      queue.push(Pending{next->saving, &texture});
    }
  }

  TextureMemoryPlan plan;
  plan.platform = report.platform;
  plan.target_rank = target;
  plan.current = report;
  plan.entries.reserve(entries.size());
  for (auto& entry : entries) plan.entries.push_back(std::move(entry.second));
  plan.estimated_total_bytes = total;
  plan.estimated_rank = report.complete
                            ? rank_texture_memory_bytes(total, report.platform == TexturePlatform::android)
                            : TextureRank::unknown;
  plan.reaches_target = report.complete && total <= limit;
  return plan;
}

Result<MeasuredTexturePlan, core::AppErrorV1> measure_texture_memory(KelmProductionAccess& access,
                                                                     const ProductionRun& run,
                                                                     TexturePlatform platform, TextureRank target) {
  if (run.phase != "succeeded") {
    return unexpected(build_kelm_production_error(kelm_codes::result_not_ready, "Assemble the Avatar before tuning textures."));
  }
  const json::Value* facts = run.result.get("facts");
  const json::Value* measured = facts != nullptr ? facts->get("textureMemory") : nullptr;
  if (measured == nullptr) {
    return unexpected(
        build_kelm_production_error(kelm_codes::inspect_required, "Reinspect the work project to measure texture memory."));
  }
  TELVO_TRY(std::vector<TextureMemoryReport> reports, parse_texture_memory_facts(*measured));
  TELVO_TRY(const FingerprintCheck check, check_project_fingerprint(access, run));
  if (!check.matches) {
    return unexpected(build_kelm_production_error(kelm_codes::project_drift, "Reinspect changed work before planning textures."));
  }
  const auto report = std::find_if(reports.begin(), reports.end(),
                                   [&](const TextureMemoryReport& r) { return r.platform == platform; });
  if (report == reports.end()) {
    return unexpected(
        build_kelm_production_error(kelm_codes::inspect_required, "Inspect an assembled Avatar to measure texture memory."));
  }
  TELVO_TRY(TextureMemoryPlan plan, plan_texture_target(*report, target));
  auto root = json::to_value(run.project_root);
  if (!root) return unexpected(build_kelm_store_failed_from_json_error(std::move(root).error()));
  auto plan_value = json::to_value(plan);
  if (!plan_value) return unexpected(build_kelm_store_failed_from_json_error(std::move(plan_value).error()));
  json::Object document;
  document.reserve(6);
  document.insert("operation", json::Value("texture_memory"));
  document.insert("runId", json::Value(run.run_id));
  document.insert("revision", json::Value(run.revision));
  document.insert("projectRoot", std::move(*root));
  document.insert("projectFingerprint", json::Value(check.current));
  document.insert("plan", std::move(*plan_value));
  std::string digest = hex_lower(sha256_digest_bytes(encode_json_value_compact(json::Value(std::move(document)))));
  return MeasuredTexturePlan{std::move(plan), std::move(digest)};
}

Result<json::Value, core::AppErrorV1> plan_texture_memory(KelmProductionAccess& access, std::string_view run_id,
                                                          TexturePlatform platform, TextureRank target) {
  TELVO_TRY(const ProductionRun run, access.load_production_run(run_id));
  TELVO_TRY(MeasuredTexturePlan measured, measure_texture_memory(access, run, platform, target));
  auto plan = json::to_value(measured.plan);
  if (!plan) return unexpected(build_kelm_store_failed_from_json_error(std::move(plan).error()));
  json::Object answer;
  answer.reserve(4);
  answer.insert("schemaVersion", json::Value("0.1"));
  answer.insert("runId", json::Value(run_id));
  answer.insert("planDigest", json::Value(std::move(measured.digest)));
  answer.insert("plan", std::move(*plan));
  return json::Value(std::move(answer));
}

}  // namespace telvo::orchestrator
