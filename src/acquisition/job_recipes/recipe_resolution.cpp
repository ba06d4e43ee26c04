#include "acquisition/job_recipes/recipe_resolution.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "acquisition/warehouse/warehouse_error_codes.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/documents/production_evidence.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::acquisition {

namespace {

using bdl_store::ArtifactMode;
using bdl_store::ArtifactState;
using bdl_store::CopyRole;
using bdl_store::WarehouseArtifactFact;

constexpr std::string_view kMissingWarehouseDetail = "Local Resolution found no entry or no clean artifact for this asset";
constexpr std::string_view kProviderSourcedDetail = "provider-sourced asset has no import record on this machine";

core::AppErrorV1 task_error(std::string code, std::string key, core::ErrorCategory category,
                            std::string_view correlation_id) {
  return core::new_app_error(std::move(code), category, std::move(key), std::string(correlation_id));
}

core::AppErrorV1 with_detail(core::AppErrorV1 error, std::string detail) {
  return core::app_error_with_param(std::move(error), "detail", std::move(detail));
}

// A member of an object; none for any other value or a missing key.
const json::Value* object_member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.get(key) : nullptr;
}

// The member's text; `fallback` when it is missing or not a text.
std::string text_member(const json::Value& value, std::string_view key, std::string_view fallback = "") {
  const json::Value* m = object_member(value, key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string(fallback);
}

const json::Array* array_member(const json::Value& value, std::string_view key) {
  const json::Value* m = object_member(value, key);
  return m != nullptr && m->is_array() ? &m->as_array() : nullptr;
}

std::string_view role_text(CopyRole role) { return role == CopyRole::GeneratedVpm ? "generated_vpm" : "original"; }

json::Value found_source(const WarehouseArtifactFact& artifact, const std::string& item_id, bool fallback_used) {
  json::Object out;
  out.insert("sourceKind", json::Value(std::string(role_text(artifact.role))));
  out.insert("artifactSha256", json::Value(artifact.artifact_sha256));
  out.insert("warehouseItemId", json::Value(item_id));
  out.insert("fallbackUsed", json::Value(fallback_used));
  return json::Value(std::move(out));
}

json::Value missing_source(std::string source_kind, std::optional<std::string> item_id, const std::string& evidence_id) {
  json::Object out;
  out.insert("sourceKind", json::Value(std::move(source_kind)));
  out.insert("artifactSha256", json::Value());
  out.insert("warehouseItemId", item_id ? json::Value(std::move(*item_id)) : json::Value());
  out.insert("fallbackUsed", json::Value(false));
  out.insert("missing", json::Value(true));
  out.insert("evidenceId", json::Value(evidence_id));
  return json::Value(std::move(out));
}

// The artifact a warehouse entry gives, with whether the original stood in for a generated copy;
// none when the entry has no usable artifact.
struct ChosenArtifact {
  const WarehouseArtifactFact* artifact = nullptr;
  bool fallback_used = false;
};

Result<ChosenArtifact, bdl_store::BdlError> choose_artifact(bdl_store::BdlStore& library,
                                                           const bdl_store::WarehouseEntryDetail& entry) {
  const WarehouseArtifactFact* original = nullptr;
  for (const WarehouseArtifactFact& artifact : entry.artifacts) {
    if (artifact.role == CopyRole::Original) {
      original = &artifact;
      break;
    }
  }
  const bool generate = entry.effective_artifact_mode == ArtifactMode::GenerateVpm;
  for (const WarehouseArtifactFact& artifact : entry.artifacts) {
    if (artifact.role != CopyRole::GeneratedVpm || artifact.state != ArtifactState::Clean) continue;
    TELVO_TRY(const bool superseded,
              bdl_store::is_generated_copy_superseded(library, entry.warehouse_item_id, artifact.artifact_sha256));
    if (superseded) continue;
    return ChosenArtifact{generate ? &artifact : original, false};
  }
  return ChosenArtifact{original, generate};
}

// The recipe's instances by their text `id`, the first of each id kept.
class InstanceIndex {
 public:
  explicit InstanceIndex(const json::Value& recipe) {
    const json::Array* instances = array_member(recipe, "instances");
    if (instances == nullptr) return;
    by_id_.reserve(instances->size());
    for (const json::Value& instance : *instances) {
      const json::Value* id = object_member(instance, "id");
      if (id != nullptr && id->is_string()) by_id_.emplace(id->as_string(), &instance);
    }
  }

  const json::Value* find(const std::string& instance_id) const {
    const auto found = by_id_.find(instance_id);
    return found != by_id_.end() ? found->second : nullptr;
  }

 private:
  std::unordered_map<std::string_view, const json::Value*> by_id_;
};

// The warehouse item an asset names, when its source reference names one as a text.
const json::Value* warehouse_item_of(const json::Value& asset) {
  const json::Value* source_ref = object_member(asset, "sourceRef");
  const json::Value* item = source_ref != nullptr ? object_member(*source_ref, "warehouseItemId") : nullptr;
  return item != nullptr && item->is_string() ? item : nullptr;
}

struct Resolution {
  std::string resolution_id;
  std::map<std::string, json::Value> sources;  // by asset id; a later asset replaces an earlier one
  std::vector<std::string> evidence_ids;
};

class Resolver {
 public:
  Resolver(const RecipeResolveServices& services, std::string_view correlation_id)
      : services_(services), correlation_id_(correlation_id) {}

  // The assets in order; the evidence of the missing ones is stored as one group when the walk
  // ends, also when a library failure ends it early.
  Result<void, core::AppErrorV1> resolve_assets(const json::Value& recipe, ArtifactMode default_mode,
                                                Resolution& out) {
    auto walked = walk_assets(recipe, default_mode, out);
    store_evidence(out);
    return walked;
  }

 private:
  Result<void, core::AppErrorV1> walk_assets(const json::Value& recipe, ArtifactMode default_mode, Resolution& out) {
    const json::Array* assets = array_member(recipe, "assets");
    if (assets == nullptr) return {};
    // The entries of every warehouse asset, read together; a failure surfaces at the asset
    // whose entry it left unread.
    std::vector<std::string> item_ids;
    for (const json::Value& asset : *assets) {
      if (const json::Value* item = warehouse_item_of(asset)) item_ids.push_back(item->as_string());
    }
    bdl_store::WarehouseEntryDetails entries =
        bdl_store::get_warehouse_entry_details(*services_.library, item_ids, default_mode);
    std::size_t next_entry = 0;
    for (const json::Value& asset : *assets) {
      const std::string asset_id = text_member(asset, "id");
      const json::Value* source_ref = object_member(asset, "sourceRef");
      if (source_ref == nullptr) continue;
      if (const json::Value* item = warehouse_item_of(asset)) {
        const std::string& item_id = item->as_string();
        const std::string role = text_member(*source_ref, "role", "original");
        if (next_entry == entries.details.size()) {
          return unexpected(warehouse_store_failed_error(correlation_id_, *entries.failure));
        }
        const std::optional<bdl_store::WarehouseEntryDetail>& entry = entries.details[next_entry++];
        if (entry) {
          auto chosen = choose_artifact(*services_.library, *entry);
          if (!chosen.has_value()) return unexpected(warehouse_store_failed_error(correlation_id_, chosen.error()));
          if (chosen->artifact != nullptr) {
            out.sources[asset_id] = found_source(*chosen->artifact, item_id, chosen->fallback_used);
            continue;
          }
        }
        const std::string evidence_id = record_missing("warehouse:" + item_id, kMissingWarehouseDetail, out);
        out.sources[asset_id] = missing_source(role, item_id, evidence_id);
      } else {
        const std::string ref = "provider:" + text_member(*source_ref, "provider", "unknown") + ":" +
                                text_member(*source_ref, "productId", "unknown");
        const std::string evidence_id = record_missing(ref, kProviderSourcedDetail, out);
        out.sources[asset_id] = missing_source("original", std::nullopt, evidence_id);
      }
    }
    return {};
  }

  // One missing-asset record, stored with the others when the walk ends; its id marks the asset
  // whether or not it is stored then.
  std::string record_missing(std::string ref, std::string_view detail, const Resolution& out) {
    std::string evidence_id = orchestrator::new_uuid_v7_text();
    pending_.push_back(orchestrator::new_production_evidence(
        evidence_id, orchestrator::ProductionEvidenceKind::missing_asset, orchestrator::EvidenceSubject{std::move(ref), {}},
        services_.clock->now_timestamp(), std::string(detail),
        orchestrator::EvidenceSourceRef{out.resolution_id, std::nullopt}));
    return evidence_id;
  }

  // A record that cannot be stored is neither listed nor counted.
  void store_evidence(Resolution& out) {
    if (pending_.empty()) return;
    const auto stored = orchestrator::store_production_evidence(services_.evidence, pending_);
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (stored[i].has_value()) out.evidence_ids.push_back(std::move(pending_[i].evidence_id));
    }
    pending_.clear();
  }

  const RecipeResolveServices& services_;
  std::string_view correlation_id_;
  std::vector<orchestrator::ProductionEvidenceV01> pending_;
};

// The job of one relation: its kind, `inputs` with the asset, its resolved source and what the
// kind adds.
json::Value job_of(const json::Value& relation, const std::string& kind, const std::string& asset_id,
                   const json::Value& source, const json::Value* instance) {
  json::Object inputs;
  inputs.insert("assetId", json::Value(asset_id));
  inputs.insert("resolvedSource", source);
  auto copy = [&relation, &inputs](std::string_view key) {
    if (const json::Value* m = object_member(relation, key)) inputs.insert(std::string(key), *m);
  };
  if (kind == "set_object_active" || kind == "exclude_object") {
    copy("selector");
    copy("active");
    copy("targetInstanceId");
  } else if (kind == "attach_to_bone") {
    copy("bone");
    copy("localTransform");
    if (instance != nullptr) {
      const json::Value* entrypoint = object_member(*instance, "entrypoint");
      if (const json::Value* selector = entrypoint != nullptr ? object_member(*entrypoint, "selectorId") : nullptr) {
        inputs.insert("selectorId", *selector);
      }
    }
  }
  json::Object job;
  job.insert("jobId", json::Value(orchestrator::new_uuid_v7_text()));
  job.insert("kind", json::Value(kind));
  job.insert("inputs", json::Value(std::move(inputs)));
  return json::Value(std::move(job));
}

// The body of the resolve task: the resolution's result or failure is the task's.
orchestrator::TaskBodyOutcome run_recipe_resolve_task(const RecipeResolveServices& services, std::string_view recipe_id,
                                                      std::string_view correlation_id) {
  auto result = resolve_recipe_to_draft_plan(services, recipe_id, correlation_id);
  if (!result.has_value()) return unexpected(std::move(result).error());
  return std::optional<json::Value>(std::move(result).value());
}

}  // namespace

core::AppErrorV1 warehouse_store_failed_error(std::string_view correlation_id, const bdl_store::BdlError& error) {
  return with_detail(task_error(std::string(kWarehouseStoreFailed), "errors.warehouse.storeFailed",
                                core::ErrorCategory::internal, correlation_id),
                     error.to_string());
}

Result<json::Value, core::AppErrorV1> resolve_recipe_to_draft_plan(const RecipeResolveServices& services,
                                                                   std::string_view recipe_id,
                                                                   std::string_view correlation_id) {
  // 1. The stored recipe.
  auto stored = orchestrator::read_stored_recipe_document(services.recipes, recipe_id);
  if (!stored.has_value()) {
    return unexpected(with_detail(task_error("telvo.recipe.store_failed", "errors.recipe.storeFailed",
                                             core::ErrorCategory::internal, correlation_id),
                                  orchestrator::display_recipe_store_error(stored.error())));
  }
  if (!*stored) {
    return unexpected(
        task_error("telvo.recipe.not_found", "errors.recipe.notFound", core::ErrorCategory::validation, correlation_id));
  }
  const orchestrator::StoredRecipeDocument document = std::move(**stored);
  const json::Value& recipe = document.recipe;
  // 2. The effective default mode.
  auto global = bdl_store::read_warehouse_global_default_mode(*services.library);
  if (!global.has_value()) return unexpected(warehouse_store_failed_error(correlation_id, global.error()));
  const ArtifactMode default_mode = global->value_or(services.default_mode);
  // 3., 4. Assets.
  Resolution resolution;
  resolution.resolution_id = orchestrator::new_uuid_v7_text();
  Resolver resolver(services, correlation_id);
  TELVO_TRY_VOID(resolver.resolve_assets(recipe, default_mode, resolution));
  // 5. Relations.
  std::vector<json::Value> jobs;
  std::vector<json::Value> skipped;
  const InstanceIndex instances(recipe);
  if (const json::Array* relations = array_member(recipe, "relations")) {
    for (const json::Value& relation : *relations) {
      const std::string kind = text_member(relation, "kind");
      const std::string relation_id = text_member(relation, "id");
      const json::Value* instance = instances.find(text_member(relation, "assetInstanceId"));
      const std::string asset_id = instance != nullptr ? text_member(*instance, "assetId") : std::string();
      const auto kept = resolution.sources.find(asset_id);
      const json::Value* missing = kept != resolution.sources.end() ? kept->second.get("missing") : nullptr;
      if (kept == resolution.sources.end() || (missing != nullptr && missing->is_bool() && missing->as_bool())) {
        skipped.emplace_back(relation_id);
        continue;
      }
      jobs.push_back(job_of(relation, kind, asset_id, kept->second, instance));
    }
  }
  // 6. Target.
  json::Object target;
  const json::Value* target_value = object_member(recipe, "target");
  const json::Value* avatar = target_value != nullptr ? object_member(*target_value, "avatarInstanceId") : nullptr;
  target.insert("avatarInstanceId", avatar != nullptr ? *avatar : json::Value());
  json::Value target_source;
  if (avatar != nullptr && avatar->is_string()) {
    const json::Value* instance = instances.find(avatar->as_string());
    const std::string asset_id = instance != nullptr ? text_member(*instance, "assetId") : std::string();
    if (auto kept = resolution.sources.find(asset_id); kept != resolution.sources.end()) target_source = kept->second;
  }
  target.insert("resolvedSource", std::move(target_source));
  // 7. The draft plan.
  const std::string plan_id = orchestrator::new_uuid_v7_text();
  const std::string now = services.clock->now_timestamp();
  const json::Value* own_id = object_member(recipe, "recipeId");
  json::Object fingerprint;
  fingerprint.insert("expectedProjectFingerprint", json::Value("not_verified_at_resolution"));
  json::Object plan;
  plan.insert("schemaVersion", json::Value(std::string(orchestrator::kJobDocumentSchemaVersion)));
  plan.insert("planId", json::Value(plan_id));
  plan.insert("recipeId", own_id != nullptr ? *own_id : json::Value(std::string(recipe_id)));
  plan.insert("recipeRevision", json::Value(document.revision));
  plan.insert("localResolutionId", json::Value(resolution.resolution_id));
  plan.insert("environmentId", json::Value(orchestrator::new_uuid_v7_text()));
  plan.insert("createdAt", json::Value(now));
  plan.insert("approvedAt", json::Value(now));
  plan.insert("fingerprint", json::Value(std::move(fingerprint)));
  plan.insert("target", json::Value(std::move(target)));
  plan.insert("jobs", json::Value(std::move(jobs)));
  plan.insert("status", json::Value("draft"));
  json::Value plan_value(std::move(plan));
  plan_value.as_object().insert("planHash", json::Value(orchestrator::compute_plan_hash(plan_value)));
  if (auto published = orchestrator::publish_plan_document(services.plans, plan_id, plan_value); !published) {
    return unexpected(with_detail(task_error("telvo.plan.store_failed", "errors.plan.storeFailed",
                                             core::ErrorCategory::internal, correlation_id),
                                  published.error().to_string()));
  }
  // 8. The result.
  json::Object out;
  out.insert("planId", json::Value(plan_id));
  out.insert("planStatus", json::Value("draft"));
  out.insert("localResolutionId", json::Value(resolution.resolution_id));
  out.insert("missingCount", json::Value(static_cast<std::uint64_t>(resolution.evidence_ids.size())));
  std::vector<json::Value> evidence_ids;
  for (std::string& id : resolution.evidence_ids) evidence_ids.emplace_back(std::move(id));
  out.insert("evidenceIds", json::Value(std::move(evidence_ids)));
  out.insert("skippedJobIds", json::Value(std::move(skipped)));
  return json::Value(std::move(out));
}

Result<orchestrator::CommandAcceptedV1, core::AppErrorV1> submit_recipe_resolve_task(orchestrator::TaskRuntime& runtime,
                                                                                     RecipeResolveServices services,
                                                                                     std::string recipe_id,
                                                                                     std::string correlation_id) {
  orchestrator::TaskSpec spec;
  spec.correlation_id = correlation_id;
  spec.body = [services = std::move(services), recipe_id = std::move(recipe_id),
               correlation_id = std::move(correlation_id)](const orchestrator::TaskHandle&) {
    return run_recipe_resolve_task(services, recipe_id, correlation_id);
  };
  return runtime.submit_task_plain(std::move(spec));
}

}  // namespace telvo::acquisition
