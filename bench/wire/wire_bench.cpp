// Writing answers: our record writers plus the compact writer into one reused buffer, against
// nlohmann ordered_json (insertion order, like ours) building and dumping the same structs with
// the same keys. Workloads: "task.list" of 10,000 tasks (10% failed with parameters), a
// 200-entry "catalog.list" page, "warehouse.listEntries" of 5,000 cards, and the run view of a
// large run (200 prefab candidates with parameter budgets, 50 revisions), and the checkpoint text
// of a 500-file library download batch. A smoke run: 200 tasks, 100 cards, a run of 20
// candidates and 5 revisions, 20 checkpoint files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/records/download_records.hpp"
#include "bdl_store/catalog_records.hpp"
#include "bench_smoke.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/app_error.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/sqlite_task_store.hpp"
#include "provider_host/families/kelm_production/kelm_run_view.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace {

namespace json = telvo::json;
namespace bdl = telvo::bdl_store;
namespace orch = telvo::orchestrator;
using telvo::core::AppErrorV1;
using telvo::core::ParamValue;
using OJ = nlohmann::ordered_json;

template <typename T>
json::Value written(const T& record) {
  auto v = json::to_value(record);
  return v ? std::move(*v) : json::Value();
}

OJ opt(const std::optional<std::string>& s) { return s ? OJ(*s) : OJ(nullptr); }

// ---- task.list ------------------------------------------------------------------------------

std::vector<orch::StoredTask> make_tasks() {
  std::vector<orch::StoredTask> tasks(telvo::bench::smoke_or<std::size_t>(10000, 200));
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    orch::StoredTask& t = tasks[i];
    t.task_id = "dl-" + std::to_string(100000 + i);
    t.correlation_id = "corr-" + std::to_string(i);
    t.state = i % 10 == 0 ? orch::TaskState::failed : orch::TaskState::succeeded;
    t.revision = i % 7 + 1;
    t.created_at = "2026-12-14T04:20:22.123Z";
    t.updated_at = "2026-12-14T04:21:22.123Z";
    if (i % 10 == 0) {
      AppErrorV1 e;
      e.code = "telvo.library.download_failed";
      e.category = telvo::core::ErrorCategory::external_failure;
      e.message_key = "errors.library.downloadFailed";
      e.correlation_id = t.correlation_id;
      e.params = telvo::core::ParamMap{{"attempt", ParamValue(3)}, {"reason", ParamValue("connection reset")}};
      t.error = e;
    }
  }
  return tasks;
}

json::Value task_snapshot(const orch::StoredTask& t) {
  json::Object o;
  o.reserve(9);
  o.insert("contractVersion", json::Value("0.1"));
  o.insert("taskId", json::Value(t.task_id));
  o.insert("revision", json::Value(t.revision));
  o.insert("correlationId", json::Value(t.correlation_id));
  o.insert("state", json::Value(orch::task_state_name(t.state)));
  o.insert("cancellationRequested", json::Value(t.cancel_requested));
  o.insert("recoveryDisposition", json::Value("none"));
  if (t.error) o.insert("error", written(*t.error));
  return json::Value(std::move(o));
}

OJ task_snapshot_oj(const orch::StoredTask& t) {
  OJ o;
  o["contractVersion"] = "0.1";
  o["taskId"] = t.task_id;
  o["revision"] = t.revision;
  o["correlationId"] = t.correlation_id;
  o["state"] = std::string(orch::task_state_name(t.state));
  o["cancellationRequested"] = t.cancel_requested;
  o["recoveryDisposition"] = "none";
  if (t.error) {
    const AppErrorV1& e = *t.error;
    OJ err;
    err["schemaVersion"] = 1;
    err["code"] = e.code;
    err["category"] = std::string(json::enum_name(e.category));
    err["messageKey"] = e.message_key;
    OJ params = OJ::object();
    for (const auto& [k, v] : *e.params) {
      if (v.is_text()) params[k] = v.as_text();
      else if (v.is_bool()) params[k] = v.as_bool();
      else params[k] = v.as_number();
    }
    err["params"] = std::move(params);
    err["recoverable"] = e.recoverable;
    err["retryable"] = e.retryable;
    err["correlationId"] = e.correlation_id;
    o["error"] = std::move(err);
  }
  return o;
}

// ---- catalog.list and warehouse.listEntries -------------------------------------------------

std::vector<bdl::CatalogProductSummary> make_products() {
  std::vector<bdl::CatalogProductSummary> products(200);
  for (std::size_t i = 0; i < products.size(); ++i) {
    bdl::CatalogProductSummary& p = products[i];
    p.product_id = "booth:" + std::to_string(4000000 + i);
    p.title = "Outfit for avatar number " + std::to_string(i);
    p.library_type = "bought";
    p.imported_artifacts = static_cast<std::uint32_t>(i % 3);
    p.shop_name = "Shop " + std::to_string(i % 17);
    p.price = bdl::CatalogPrice{"1500", "JPY", {}};
    p.image_url = "https://booth.pximg.net/c/" + std::to_string(i) + ".jpg";
    p.image_urls = {*p.image_url, *p.image_url + "?2"};
    p.availability_status = bdl::AvailabilityStatus::Available;
    p.entity_count = 2;
    p.entity_types = {"outfit", "texture"};
  }
  return products;
}

OJ product_oj(const bdl::CatalogProductSummary& p) {
  OJ o;
  o["productId"] = p.product_id;
  o["title"] = opt(p.title);
  o["libraryType"] = opt(p.library_type);
  o["importedArtifacts"] = p.imported_artifacts;
  o["shopName"] = opt(p.shop_name);
  o["variantName"] = opt(p.variant_name);
  if (p.price) {
    OJ price;
    price["amount"] = p.price->amount;
    price["currency"] = p.price->currency;
    if (p.price->high) price["high"] = *p.price->high;
    o["price"] = std::move(price);
  } else {
    o["price"] = nullptr;
  }
  o["imageUrl"] = opt(p.image_url);
  o["imageUrls"] = p.image_urls;
  o["availabilityRaw"] = opt(p.availability_raw);
  o["availabilityStatus"] = std::string(json::enum_name(p.availability_status));
  o["entityCount"] = p.entity_count;
  o["entityTypes"] = p.entity_types;
  return o;
}

std::vector<bdl::WarehouseEntryCard> make_cards() {
  std::vector<bdl::WarehouseEntryCard> cards(telvo::bench::smoke_or<std::size_t>(5000, 100));
  for (std::size_t i = 0; i < cards.size(); ++i) {
    bdl::WarehouseEntryCard& c = cards[i];
    c.warehouse_item_id = "wh-" + std::to_string(i);
    c.folder_name = "item-" + std::to_string(i);
    c.display_name = "Material " + std::to_string(i);
    c.kind = "downloaded_material";
    c.effective_artifact_mode = bdl::ArtifactMode::UseOriginalUnitypackage;
    c.created_at = "2026-12-14T04:20:22.123Z";
    c.artifacts = {bdl::WarehouseArtifactRef{"Hat_" + std::to_string(i) + ".unitypackage", std::string(64, 'a'),
                                             bdl::ArtifactState::Clean, 1048576 + i, bdl::CopyRole::Original}};
  }
  return cards;
}

OJ card_oj(const bdl::WarehouseEntryCard& c) {
  OJ o;
  o["warehouseItemId"] = c.warehouse_item_id;
  o["folderName"] = c.folder_name;
  o["displayName"] = c.display_name;
  o["kind"] = c.kind;
  o["artifactMode"] = c.artifact_mode ? OJ(std::string(json::enum_name(*c.artifact_mode))) : OJ(nullptr);
  o["effectiveArtifactMode"] = std::string(json::enum_name(c.effective_artifact_mode));
  o["createdAt"] = c.created_at;
  OJ artifacts = OJ::array();
  for (const auto& a : c.artifacts) {
    OJ r;
    r["relativePath"] = a.relative_path;
    r["artifactSha256"] = a.artifact_sha256;
    r["state"] = std::string(json::enum_name(a.state));
    r["sizeBytes"] = a.size_bytes;
    r["role"] = std::string(json::enum_name(a.role));
    artifacts.push_back(std::move(r));
  }
  o["artifacts"] = std::move(artifacts);
  return o;
}

// ---- run view -------------------------------------------------------------------------------

orch::ProductionRun make_run() {
  orch::ProductionRun run;
  run.schema_version = "0.1";
  run.run_id = "run-20261214-0001";
  run.phase = "ready";
  run.task_id = "prod-1";
  run.project_root = "/store/projects/run-20261214-0001";
  for (int i = 0; i < telvo::bench::smoke_or(200, 20); ++i) {
    orch::PrefabCandidate c;
    c.source_id = "s" + std::to_string(i % 8);
    c.path = "Assets/Outfit" + std::to_string(i) + "/Prefab.prefab";
    c.name = "Outfit " + std::to_string(i);
    c.humanoid_bones = {"Hips", "Spine", "Chest", "Head"};
    orch::ParameterBudget budget;
    budget.expression_parameters_observed = true;
    for (int k = 0; k < 8; ++k) budget.expression_parameters.push_back({"Param" + std::to_string(k), 8, false});
    budget.ma_components = {orch::ParameterComponent{"Menu", {{"Toggle", 1, true}}}};
    c.parameter_budget = budget;
    c.footprint = orch::CandidateFootprint{70000, 12, 4, 3, 1 << 24, true, 1 << 20, true, 20, true};
    run.prefabs.push_back(std::move(c));
  }
  for (int i = 0; i < telvo::bench::smoke_or(50, 5); ++i) {
    orch::ProductionRevision r;
    r.id = "rev-" + std::to_string(i);
    r.before = orch::RevisionTrigger::assembly;
    r.taken_at = "2026-12-14T04:20:22.123Z";
    r.state.choices = {orch::SourceChoice{"s1", orch::SourceRole::avatar}};
    r.state.lighting = {orch::MaterialLighting{"Assets/M.mat", "0.05", "1"}};
    r.summary = orch::RevisionSummary{"Body", {"Hat", "Coat"}, {"Body", "Hat", "Coat"}, 1, {}, false};
    run.revisions.push_back(std::move(r));
  }
  return run;
}

OJ budget_oj(const orch::ParameterBudget& b) {
  auto entry = [](const orch::ParameterEntry& e) {
    OJ o;
    o["name"] = e.name;
    o["bits"] = e.bits;
    o["unique"] = e.unique;
    return o;
  };
  OJ o;
  o["expressionParametersObserved"] = b.expression_parameters_observed;
  OJ params = OJ::array();
  for (const auto& e : b.expression_parameters) params.push_back(entry(e));
  o["expressionParameters"] = std::move(params);
  OJ comps = OJ::array();
  for (const auto& c : b.ma_components) {
    OJ co;
    co["path"] = c.path;
    OJ ps = OJ::array();
    for (const auto& e : c.parameters) ps.push_back(entry(e));
    co["parameters"] = std::move(ps);
    comps.push_back(std::move(co));
  }
  o["maComponents"] = std::move(comps);
  o["unresolvedPrefixConfigs"] = b.unresolved_prefix_configs;
  o["truncated"] = b.truncated;
  return o;
}

// The same view, built directly with the keys in their final order.
OJ run_view_oj(const orch::ProductionRun& run) {
  OJ o;
  o["schemaVersion"] = run.schema_version;
  o["createdAt"] = run.created_at;
  o["completedAt"] = opt(run.completed_at);
  o["revision"] = run.revision;
  o["runId"] = run.run_id;
  o["phase"] = run.phase;
  o["taskId"] = run.task_id;
  o["editor"] = OJ{{"path", run.editor.path}, {"version", run.editor.version}};
  o["projectRoot"] = run.project_root.string();
  o["choices"] = OJ::array();
  o["sources"] = OJ::array();
  OJ prefabs = OJ::array();
  for (const auto& c : run.prefabs) {
    OJ p;
    p["sourceId"] = c.source_id;
    p["path"] = c.path;
    p["name"] = c.name;
    p["isAvatar"] = c.is_avatar;
    p["hasSkinnedMesh"] = c.has_skinned_mesh;
    p["hasMergeArmature"] = c.has_merge_armature;
    p["hasMissingScripts"] = c.has_missing_scripts;
    p["humanoidBones"] = c.humanoid_bones;
    if (c.parameter_budget) p["parameterBudget"] = budget_oj(*c.parameter_budget);
    const auto& f = *c.footprint;
    p["footprint"] = OJ{{"triangles", f.triangles},         {"materialSlots", f.material_slots},
                        {"meshes", f.meshes},               {"skinnedMeshes", f.skinned_meshes},
                        {"textureBytes", f.texture_bytes},  {"textureComplete", f.texture_complete},
                        {"meshBytes", f.mesh_bytes},        {"meshComplete", f.mesh_complete},
                        {"physBones", f.phys_bones},        {"physBonesKnown", f.phys_bones_known}};
    prefabs.push_back(std::move(p));
  }
  o["prefabs"] = std::move(prefabs);
  o["projectFingerprint"] = run.project_fingerprint;
  o["unityFingerprint"] = run.unity_fingerprint;
  o["steps"] = OJ::array();
  o["selection"] = nullptr;
  o["confirmedDigest"] = nullptr;
  o["snapshotId"] = nullptr;
  o["snapshotSelection"] = nullptr;
  OJ revisions = OJ::array();
  for (const auto& r : run.revisions) {
    OJ rv;
    rv["id"] = r.id;
    rv["before"] = std::string(json::enum_name(r.before));
    rv["takenAt"] = r.taken_at;
    rv["editedInUnity"] = r.edited_in_unity;
    rv["summary"] = OJ{{"avatar", opt(r.summary.avatar)},
                       {"outfits", r.summary.outfits},
                       {"sources", r.summary.sources},
                       {"lightingMaterials", r.summary.lighting_materials},
                       {"sdkFixes", r.summary.sdk_fixes}};
    revisions.push_back(std::move(rv));
  }
  o["revisions"] = std::move(revisions);
  o["recipeId"] = nullptr;
  o["packagePins"] = OJ::object();
  o["recipeSourceHashes"] = OJ::object();
  o["result"] = nullptr;
  o["error"] = nullptr;
  o["recovery"] = nullptr;
  return o;
}

// ---- benchmarks -----------------------------------------------------------------------------

void BM_TaskList_Ours(benchmark::State& state) {
  const auto tasks = make_tasks();
  std::string sink;
  for (auto _ : state) {
    json::Array snapshots;
    snapshots.reserve(tasks.size());
    for (const auto& t : tasks) snapshots.push_back(task_snapshot(t));
    json::Object listing;
    listing.insert("contractVersion", json::Value("0.1"));
    listing.insert("revision", json::Value(std::uint64_t{123456}));
    listing.insert("tasks", json::Value(std::move(snapshots)));
    sink.clear();
    json::write_json_value(telvo::provider_host::success_response("r", json::Value(std::move(listing))), sink);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sink.size()));
}

void BM_TaskList_Nlohmann(benchmark::State& state) {
  const auto tasks = make_tasks();
  std::string text;
  for (auto _ : state) {
    OJ snapshots = OJ::array();
    for (const auto& t : tasks) snapshots.push_back(task_snapshot_oj(t));
    OJ listing;
    listing["contractVersion"] = "0.1";
    listing["revision"] = 123456;
    listing["tasks"] = std::move(snapshots);
    OJ response;
    response["contractVersion"] = "0.1";
    response["requestId"] = "r";
    response["ok"] = true;
    response["value"] = std::move(listing);
    text = response.dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CatalogPage_Ours(benchmark::State& state) {
  const auto products = make_products();
  std::string sink;
  for (auto _ : state) {
    json::Array entries;
    entries.reserve(products.size());
    for (const auto& p : products) entries.push_back(written(p));
    json::Object result;
    result.insert("total", json::Value(std::uint64_t{5000}));
    result.insert("entries", json::Value(std::move(entries)));
    sink.clear();
    json::write_json_value(
        telvo::provider_host::operation_response("r", "catalog.list", json::Value(std::move(result))), sink);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sink.size()));
}

void BM_CatalogPage_Nlohmann(benchmark::State& state) {
  const auto products = make_products();
  std::string text;
  for (auto _ : state) {
    OJ entries = OJ::array();
    for (const auto& p : products) entries.push_back(product_oj(p));
    OJ result;
    result["total"] = 5000;
    result["entries"] = std::move(entries);
    OJ value{{"schemaVersion", "0.6"}, {"operation", "catalog.list"}, {"result", std::move(result)}};
    OJ response{{"contractVersion", "0.1"}, {"requestId", "r"}, {"ok", true}, {"value", std::move(value)}};
    text = response.dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_WarehouseEntries_Ours(benchmark::State& state) {
  const auto cards = make_cards();
  std::string sink;
  for (auto _ : state) {
    json::Array entries;
    entries.reserve(cards.size());
    for (const auto& c : cards) entries.push_back(written(c));
    json::Object result;
    result.insert("entries", json::Value(std::move(entries)));
    sink.clear();
    json::write_json_value(
        telvo::provider_host::operation_response("r", "warehouse.listEntries", json::Value(std::move(result))), sink);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sink.size()));
}

void BM_WarehouseEntries_Nlohmann(benchmark::State& state) {
  const auto cards = make_cards();
  std::string text;
  for (auto _ : state) {
    OJ entries = OJ::array();
    for (const auto& c : cards) entries.push_back(card_oj(c));
    OJ value{{"schemaVersion", "0.6"}, {"operation", "warehouse.listEntries"}, {"result", OJ{{"entries", std::move(entries)}}}};
    OJ response{{"contractVersion", "0.1"}, {"requestId", "r"}, {"ok", true}, {"value", std::move(value)}};
    text = response.dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RunView_Ours(benchmark::State& state) {
  const auto run = make_run();
  std::string sink;
  for (auto _ : state) {
    auto view = telvo::provider_host::build_run_view(run);
    sink.clear();
    json::write_json_value(telvo::provider_host::success_response("r", std::move(*view)), sink);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sink.size()));
}

void BM_RunView_Nlohmann(benchmark::State& state) {
  const auto run = make_run();
  std::string text;
  for (auto _ : state) {
    OJ response{{"contractVersion", "0.1"}, {"requestId", "r"}, {"ok", true}, {"value", run_view_oj(run)}};
    text = response.dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ---- checkpoint text --------------------------------------------------------------------------

telvo::acquisition::DownloadCheckpoint make_checkpoint() {
  using telvo::acquisition::FilePhase;
  telvo::acquisition::DownloadCheckpoint c;
  c.schema_version = "0.1";
  c.operation = "library.download";
  c.batch_id = "batch-0001";
  c.product_id = "4815162342";
  c.files.resize(telvo::bench::smoke_or<std::size_t>(500, 20));
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    auto& f = c.files[i];
    f.downloadable_id = static_cast<std::int64_t>(9000000 + i);
    f.file_name = "Outfit_Set_" + std::to_string(i) + "_v1.2.unitypackage.zip";
    f.phase = i % 5 == 0 ? FilePhase::failed : FilePhase::stored;
    f.download_id = "dl-" + std::to_string(i);
    if (i % 5 == 0) f.error_code = "telvo.library.download_failed";
    if (i % 5 != 0) {
      f.entry_id = "entry-" + std::to_string(i);
      f.copy_id = "copy-" + std::to_string(i);
      f.artifact_sha256 = std::string(64, 'a');
    }
    f.expected_sha256 = std::string(64, 'b');
  }
  return c;
}

OJ checkpoint_oj(const telvo::acquisition::DownloadCheckpoint& c) {
  OJ files = OJ::array();
  for (const auto& f : c.files) {
    OJ o;
    o["downloadableId"] = f.downloadable_id;
    o["fileName"] = f.file_name;
    o["phase"] = f.phase == telvo::acquisition::FilePhase::failed ? "failed" : "stored";
    o["downloadId"] = opt(f.download_id);
    o["errorCode"] = opt(f.error_code);
    o["entryId"] = opt(f.entry_id);
    o["copyId"] = opt(f.copy_id);
    o["expectedSha256"] = opt(f.expected_sha256);
    o["artifactSha256"] = opt(f.artifact_sha256);
    o["replaced"] = f.replaced;
    files.push_back(std::move(o));
  }
  OJ o;
  o["schemaVersion"] = c.schema_version;
  o["operation"] = c.operation;
  o["batchId"] = c.batch_id;
  o["productId"] = c.product_id;
  o["files"] = std::move(files);
  o["adoptionTaskId"] = opt(c.adoption_task_id);
  return o;
}

void BM_CheckpointText_Ours(benchmark::State& state) {
  const auto checkpoint = make_checkpoint();
  std::string sink;
  for (auto _ : state) {
    sink.clear();
    json::write_json_value(telvo::acquisition::serialize_download_checkpoint(checkpoint), sink);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sink.size()));
}

void BM_CheckpointText_Nlohmann(benchmark::State& state) {
  const auto checkpoint = make_checkpoint();
  std::string text;
  for (auto _ : state) {
    text = checkpoint_oj(checkpoint).dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_TaskList_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskList_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogPage_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CatalogPage_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarehouseEntries_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarehouseEntries_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunView_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunView_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckpointText_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckpointText_Nlohmann)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
