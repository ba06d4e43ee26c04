// The acquisition record codec against nlohmann-json doing the same jobs into the same structs:
//   - a stored removal plan of 10,000 planned files (about 4 MB), written to a fresh string and
//     read back from its text;
//   - a library download checkpoint of 5,000 files, parsed from its stored text into a value and
//     then read into the record (the parse-then-read path of the task payloads);
//   - a library view page of 200 rows holding 500 entry cards (3 artifacts each) with their
//     metadata, written to a fresh string.
// Inputs are seeded. Counters: bytes of JSON text per second. A smoke run: 200 planned files, 100
// checkpoint files, 20 page rows of 50 entries.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "acquisition/records/download_records.hpp"
#include "bench_smoke.hpp"
#include "acquisition/records/removal_records.hpp"
#include "bdl_store/library_records.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition {

using njson = nlohmann::json;
using ojson = nlohmann::ordered_json;

// ---- nlohmann conversions of the same structs -------------------------------------------------

void to_json(ojson& j, const RemovalTarget& t) { j = ojson{{"kind", t.kind}, {"id", t.id}}; }
void to_json(ojson& j, const RemoveRequest& r) {
  j = ojson{{"schemaVersion", r.schema_version}, {"removalId", r.removal_id}, {"target", r.target},
            {"copyIds", r.copy_ids}, {"previewHash", r.preview_hash}};
}
void to_json(ojson& j, const PlannedFile& f) {
  j = ojson{{"copyId", f.copy_id},         {"entryId", f.entry_id},
            {"fileName", f.file_name},     {"role", f.role},
            {"artifactSha256", f.artifact_sha256}, {"sizeBytes", f.size_bytes},
            {"presence", f.presence},      {"superseded", f.superseded},
            {"storedPath", f.stored_path}, {"productIds", f.product_ids},
            {"affectedCopyIds", f.affected_copy_ids}};
}
void to_json(ojson& j, const RemovalPlan& p) { j = ojson{{"request", p.request}, {"files", p.files}}; }

void from_json(const njson& j, RemovalTarget& t) {
  j.at("kind").get_to(t.kind);
  j.at("id").get_to(t.id);
}
void from_json(const njson& j, RemoveRequest& r) {
  j.at("schemaVersion").get_to(r.schema_version);
  j.at("removalId").get_to(r.removal_id);
  j.at("target").get_to(r.target);
  j.at("copyIds").get_to(r.copy_ids);
  j.at("previewHash").get_to(r.preview_hash);
}
void from_json(const njson& j, PlannedFile& f) {
  j.at("copyId").get_to(f.copy_id);
  j.at("entryId").get_to(f.entry_id);
  j.at("fileName").get_to(f.file_name);
  j.at("role").get_to(f.role);
  j.at("artifactSha256").get_to(f.artifact_sha256);
  j.at("sizeBytes").get_to(f.size_bytes);
  j.at("presence").get_to(f.presence);
  j.at("superseded").get_to(f.superseded);
  j.at("storedPath").get_to(f.stored_path);
  j.at("productIds").get_to(f.product_ids);
  if (auto it = j.find("affectedCopyIds"); it != j.end()) it->get_to(f.affected_copy_ids);
}
void from_json(const njson& j, RemovalPlan& p) {
  j.at("request").get_to(p.request);
  j.at("files").get_to(p.files);
}

template <typename T>
void optional_from(const njson& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
  } else {
    out = it->get<T>();
  }
}
void from_json(const njson& j, DownloadFile& f) {
  static const std::vector<std::string> kPhases = {"queued", "downloading", "downloaded", "inspecting",
                                                   "stored", "failed", "cancelled", "unconfirmed"};
  j.at("downloadableId").get_to(f.downloadable_id);
  j.at("fileName").get_to(f.file_name);
  const std::string phase = j.at("phase").get<std::string>();
  for (std::size_t i = 0; i < kPhases.size(); ++i) {
    if (kPhases[i] == phase) f.phase = static_cast<FilePhase>(i);
  }
  optional_from(j, "downloadId", f.download_id);
  optional_from(j, "errorCode", f.error_code);
  optional_from(j, "entryId", f.entry_id);
  optional_from(j, "copyId", f.copy_id);
  optional_from(j, "expectedSha256", f.expected_sha256);
  optional_from(j, "artifactSha256", f.artifact_sha256);
  j.at("replaced").get_to(f.replaced);
}
void from_json(const njson& j, DownloadCheckpoint& c) {
  j.at("schemaVersion").get_to(c.schema_version);
  j.at("operation").get_to(c.operation);
  j.at("batchId").get_to(c.batch_id);
  j.at("productId").get_to(c.product_id);
  j.at("files").get_to(c.files);
  optional_from(j, "adoptionTaskId", c.adoption_task_id);
}

}  // namespace telvo::acquisition

namespace telvo::bdl_store {

using ojson = nlohmann::ordered_json;

template <typename T>
ojson optional_to(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}
const char* mode_text(ArtifactMode m) {
  return m == ArtifactMode::GenerateVpm ? "generate_vpm" : "use_original_unitypackage";
}
void to_json(ojson& j, const WarehouseArtifactRef& a) {
  static const char* const kStates[] = {"pending", "clean", "quarantined"};
  j = ojson{{"relativePath", a.relative_path},
            {"artifactSha256", a.artifact_sha256},
            {"state", kStates[static_cast<int>(a.state)]},
            {"sizeBytes", a.size_bytes},
            {"role", a.role == CopyRole::Original ? "original" : "generated_vpm"}};
}
void to_json(ojson& j, const WarehouseEntryCard& c) {
  j = ojson{{"warehouseItemId", c.warehouse_item_id},
            {"folderName", c.folder_name},
            {"displayName", c.display_name},
            {"kind", c.kind},
            {"artifactMode", c.artifact_mode ? ojson(mode_text(*c.artifact_mode)) : ojson(nullptr)},
            {"effectiveArtifactMode", mode_text(c.effective_artifact_mode)},
            {"createdAt", c.created_at},
            {"artifacts", c.artifacts}};
}
void to_json(ojson& j, const LibraryEntryMetadata& m) {
  j = ojson{{"schemaVersion", m.schema_version}, {"entryId", m.entry_id},
            {"revision", m.revision},            {"displayName", m.display_name},
            {"productId", optional_to(m.product_id)}, {"thumbnailRef", optional_to(m.thumbnail_ref)}};
}

}  // namespace telvo::bdl_store

namespace {

using namespace telvo;
using namespace telvo::acquisition;

std::string hex_digest(std::mt19937_64& rng) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  for (int i = 0; i < 64; ++i) out.push_back(kHex[rng() % 16]);
  return out;
}

RemovalPlan make_plan(std::size_t files) {
  std::mt19937_64 rng(7);
  RemovalPlan plan;
  plan.request = RemoveRequest{"0.1", "library-removal-20261214", RemovalTarget{"product", "booth:5123456"},
                               {"cpy-0000018c2f3a1b2c", "cpy-0000018c2f3a1b2d"}, hex_digest(rng)};
  plan.files.reserve(files);
  for (std::size_t i = 0; i < files; ++i) {
    PlannedFile f;
    f.copy_id = "cpy-" + std::to_string(100000000 + i);
    f.entry_id = "whi-" + std::to_string(2000000 + i / 4);
    f.file_name = "Outfit \"Summer\" v" + std::to_string(i % 17) + ".unitypackage";
    f.role = i % 5 == 0 ? "generated_vpm" : "original";
    f.artifact_sha256 = hex_digest(rng);
    f.size_bytes = rng() % 4'000'000'000ull;
    f.presence = i % 7 == 0 ? "missing" : "present";
    f.superseded = i % 3 == 0;
    f.stored_path = "/home/user/.local/share/telvo/warehouse/whi-" + std::to_string(2000000 + i / 4) +
                    "/originals/Outfit v" + std::to_string(i % 17) + ".unitypackage";
    f.product_ids = {"booth:" + std::to_string(5000000 + i % 300)};
    if (i % 4 == 0) f.affected_copy_ids = {"cpy-" + std::to_string(200000000 + i)};
    plan.files.push_back(std::move(f));
  }
  return plan;
}

const RemovalPlan& plan() {
  static const RemovalPlan p = make_plan(telvo::bench::smoke_or<std::size_t>(10'000, 200));
  return p;
}
const std::string& plan_text() {
  static const std::string t = write_removal_plan_json(plan());
  return t;
}

void BM_RemovalPlanWrite_Ours(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = write_removal_plan_json(plan());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plan_text().size()));
}
BENCHMARK(BM_RemovalPlanWrite_Ours)->Unit(benchmark::kMillisecond);

void BM_RemovalPlanWrite_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = ojson(plan()).dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plan_text().size()));
}
BENCHMARK(BM_RemovalPlanWrite_Nlohmann)->Unit(benchmark::kMillisecond);

// The text step alone: a value already built, dumped into a fresh string.
void BM_RemovalPlanDump_Ours(benchmark::State& state) {
  const json::Value value = json::to_value(plan()).value();
  for (auto _ : state) {
    std::string text = json::to_compact_string(value);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plan_text().size()));
}
BENCHMARK(BM_RemovalPlanDump_Ours)->Unit(benchmark::kMillisecond);

void BM_RemovalPlanDump_Nlohmann(benchmark::State& state) {
  const ojson value(plan());
  for (auto _ : state) {
    std::string text = value.dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plan_text().size()));
}
BENCHMARK(BM_RemovalPlanDump_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_RemovalPlanRead_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto p = decode_removal_plan_json(plan_text());
    if (!p || p->files.size() != plan().files.size()) state.SkipWithError("plan did not read");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plan_text().size()));
}
BENCHMARK(BM_RemovalPlanRead_Ours)->Unit(benchmark::kMillisecond);

void BM_RemovalPlanRead_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    RemovalPlan p = njson::parse(plan_text()).get<RemovalPlan>();
    if (p.files.size() != plan().files.size()) state.SkipWithError("plan did not read");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plan_text().size()));
}
BENCHMARK(BM_RemovalPlanRead_Nlohmann)->Unit(benchmark::kMillisecond);

const std::size_t kCheckpointFiles = telvo::bench::smoke_or<std::size_t>(5000, 100);

const std::string& checkpoint_text() {
  static const std::string t = [] {
    std::mt19937_64 rng(11);
    DownloadCheckpoint c{"0.1", "library.download", "batch-20261214-0001", "booth:5123456", {}, "task-1"};
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(kCheckpointFiles); ++i) {
      DownloadFile f;
      f.downloadable_id = 9000000 + i;
      f.file_name = "Avatar_" + std::to_string(i) + "_v1.2.zip";
      f.phase = static_cast<FilePhase>(i % 8);
      f.download_id = "dl-" + std::to_string(rng());
      if (i % 8 == 5) f.error_code = "http_404";
      f.entry_id = "whi-" + std::to_string(3000000 + i);
      f.copy_id = "cpy-" + std::to_string(4000000 + i);
      f.expected_sha256 = hex_digest(rng);
      if (i % 2 == 0) f.artifact_sha256 = hex_digest(rng);
      f.replaced = i % 9 == 0;
      c.files.push_back(std::move(f));
    }
    return json::to_compact_string(serialize_download_checkpoint(c));
  }();
  return t;
}

void BM_CheckpointParseThenRead_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto value = json::parse_json_value_text(checkpoint_text());
    auto c = deserialize_download_checkpoint(std::move(value).value());
    if (!c || c->files.size() != kCheckpointFiles) state.SkipWithError("checkpoint did not read");
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * checkpoint_text().size()));
}
BENCHMARK(BM_CheckpointParseThenRead_Ours)->Unit(benchmark::kMillisecond);

void BM_CheckpointParseThenRead_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    njson value = njson::parse(checkpoint_text());
    DownloadCheckpoint c = value.get<DownloadCheckpoint>();
    if (c.files.size() != kCheckpointFiles) state.SkipWithError("checkpoint did not read");
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * checkpoint_text().size()));
}
BENCHMARK(BM_CheckpointParseThenRead_Nlohmann)->Unit(benchmark::kMillisecond);

struct PageEntry {
  bdl_store::WarehouseEntryCard entry;
  bdl_store::LibraryEntryMetadata metadata;
};
struct PageRow {
  std::string product_id;
  std::vector<PageEntry> local_entries;
};

const std::vector<PageRow>& page() {
  static const std::vector<PageRow> rows = [] {
    using namespace bdl_store;
    std::mt19937_64 rng(13);
    const std::size_t row_count = telvo::bench::smoke_or<std::size_t>(200, 20);
    std::vector<PageRow> out(row_count);
    for (std::size_t e = 0; e < telvo::bench::smoke_or<std::size_t>(500, 50); ++e) {
      PageEntry pe;
      const std::string id = "whi-" + std::to_string(7000000 + e);
      pe.entry = WarehouseEntryCard{id, id, "Summer outfit " + std::to_string(e), "imported_material",
                                    e % 3 == 0 ? std::optional<ArtifactMode>(ArtifactMode::GenerateVpm)
                                               : std::nullopt,
                                    ArtifactMode::UseOriginalUnitypackage, "2026-12-14T04:20:22.123Z", {}};
      for (int a = 0; a < 3; ++a) {
        pe.entry.artifacts.push_back(WarehouseArtifactRef{
            "originals/Outfit part " + std::to_string(a) + ".unitypackage", hex_digest(rng),
            static_cast<ArtifactState>(a), rng() % 100'000'000, a == 2 ? CopyRole::GeneratedVpm : CopyRole::Original});
      }
      pe.metadata = LibraryEntryMetadata{"0.1", id, e, "Summer outfit " + std::to_string(e),
                                         e % 2 == 0 ? std::optional<std::string>("booth:" + std::to_string(e))
                                                    : std::nullopt,
                                         std::nullopt};
      out[e % row_count].local_entries.push_back(std::move(pe));
    }
    for (std::size_t r = 0; r < out.size(); ++r) out[r].product_id = "booth:" + std::to_string(5000000 + r);
    return out;
  }();
  return rows;
}

json::Value page_value() {
  json::Array rows;
  rows.reserve(page().size());
  for (const PageRow& row : page()) {
    json::Array entries;
    entries.reserve(row.local_entries.size());
    for (const PageEntry& e : row.local_entries) {
      json::Object o;
      o.reserve(2);
      o.insert("entry", json::to_value(e.entry).value());
      o.insert("metadata", json::to_value(e.metadata).value());
      entries.emplace_back(std::move(o));
    }
    json::Object r;
    r.reserve(2);
    r.insert("productId", json::Value(row.product_id));
    r.insert("localEntries", json::Value(std::move(entries)));
    rows.emplace_back(std::move(r));
  }
  json::Object page;
  page.reserve(1);
  page.insert("rows", json::Value(std::move(rows)));
  return json::Value(std::move(page));
}

ojson page_nlohmann() {
  ojson rows = ojson::array();
  for (const PageRow& row : page()) {
    ojson entries = ojson::array();
    for (const PageEntry& e : row.local_entries) {
      entries.push_back(ojson{{"entry", e.entry}, {"metadata", e.metadata}});
    }
    rows.push_back(ojson{{"productId", row.product_id}, {"localEntries", std::move(entries)}});
  }
  return ojson{{"rows", std::move(rows)}};
}

std::size_t page_bytes() {
  static const std::size_t n = json::to_compact_string(page_value()).size();
  return n;
}

void BM_LibraryPageWrite_Ours(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = json::to_compact_string(page_value());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page_bytes()));
}
BENCHMARK(BM_LibraryPageWrite_Ours)->Unit(benchmark::kMillisecond);

void BM_LibraryPageWrite_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = page_nlohmann().dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page_bytes()));
}
BENCHMARK(BM_LibraryPageWrite_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
