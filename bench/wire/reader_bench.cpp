// Reading requests and stored documents: our parser plus record readers (value readers: parse,
// then read; text readers: straight from the bytes) against nlohmann::json parsing and extracting
// the same structs by hand. Workloads: "download.ingest" params of 10,000 events (three-address
// url chains), a request carrying 5,000,000 bytes of HTML (the catalog enrichment observe record
// stands in for the library page record: the same few short texts around one large one), a stored
// intake plan whose source has 300 packages of 100 asset paths, and an 8,192-entry digest cache.
// A smoke run: 200 events, 100,000 bytes of HTML, 10 packages, 200 cache entries.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bdl_store/download_records.hpp"
#include "bench_smoke.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "kelm/unity_adapter/kelm_production_adapter.hpp"
#include "provider_host/families/catalog/catalog_enrichment_params.hpp"
#include "unity_bridge/intake_plan_records.hpp"

namespace {

namespace json = telvo::json;
namespace bdl = telvo::bdl_store;
namespace host = telvo::provider_host;
namespace kelm = telvo::kelm;
namespace orch = telvo::orchestrator;
namespace ub = telvo::unity_bridge;
using NJ = nlohmann::json;

template <typename T>
std::string text_of(const T& record) {
  auto v = json::to_value(record);
  return v ? json::to_compact_string(*v) : std::string();
}

std::optional<std::string> opt_text(const NJ& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// ---- download.ingest ------------------------------------------------------------------------

std::string ingest_params_text() {
  json::Array events;
  for (std::size_t i = 0; i < telvo::bench::smoke_or<std::size_t>(10000, 200); ++i) {
    bdl::DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = i % 3 == 0 ? bdl::DownloadEventKind::Started : bdl::DownloadEventKind::Completed;
    e.download_id = "dl-" + std::to_string(i);
    e.attempt = 1;
    e.source_url = "https://booth.pm/downloadables/" + std::to_string(4000000 + i);
    e.initiated_from_page_url = "https://accounts.booth.pm/library";
    e.url_chain = std::vector<std::string>{e.source_url, "https://booth-cdn.example/redirect/" + std::to_string(i),
                                           "https://storage.example/files/" + std::to_string(i) + ".zip"};
    e.suggested_file_name = "Outfit_" + std::to_string(i) + ".zip";
    if (i % 3 != 0) {
      e.stored_path = "C:/Users/me/Downloads/Outfit_" + std::to_string(i) + ".zip";
      e.expected_bytes = 123456789;
      e.received_bytes = 123456789;
    }
    e.resumable = true;
    e.occurred_at = "2026-12-14T04:20:22.123Z";
    auto v = json::to_value(e);
    events.push_back(v ? std::move(*v) : json::Value());
  }
  json::Object params;
  params.insert("schemaVersion", json::Value("0.1"));
  params.insert("events", json::Value(std::move(events)));
  return json::to_compact_string(json::Value(std::move(params)));
}

bdl::DownloadEventKind event_kind(const std::string& s) {
  static const char* const kNames[] = {"download.started",   "download.progress",  "download.interrupted",
                                       "download.completed", "download.cancelled", "download.failed"};
  for (std::size_t i = 0; i < 6; ++i) {
    if (s == kNames[i]) return static_cast<bdl::DownloadEventKind>(i);
  }
  throw std::runtime_error("unknown variant");
}

bdl::DownloadEventV01 event_nj(const NJ& o) {
  bdl::DownloadEventV01 e;
  e.schema_version = o.at("schemaVersion").get<std::string>();
  e.kind = event_kind(o.at("kind").get<std::string>());
  e.download_id = o.at("downloadId").get<std::string>();
  e.attempt = o.at("attempt").get<std::uint32_t>();
  e.source_url = o.at("sourceUrl").get<std::string>();
  e.initiated_from_page_url = opt_text(o, "initiatedFromPageUrl");
  if (auto it = o.find("urlChain"); it != o.end() && !it->is_null()) e.url_chain = it->get<std::vector<std::string>>();
  e.suggested_file_name = opt_text(o, "suggestedFileName");
  e.stored_path = opt_text(o, "storedPath");
  if (auto it = o.find("expectedBytes"); it != o.end() && !it->is_null()) e.expected_bytes = it->get<std::uint64_t>();
  if (auto it = o.find("receivedBytes"); it != o.end() && !it->is_null()) e.received_bytes = it->get<std::uint64_t>();
  e.resumable = o.at("resumable").get<bool>();
  if (auto it = o.find("failureKind"); it != o.end() && !it->is_null()) {
    e.failure_kind = it->get<std::string>() == "policy" ? bdl::DownloadFailureKind::Policy : bdl::DownloadFailureKind::Unknown;
  }
  e.occurred_at = o.at("occurredAt").get<std::string>();
  return e;
}

void BM_IngestEvents_Ours(benchmark::State& state) {
  const std::string text = ingest_params_text();
  for (auto _ : state) {
    auto params = json::parse_json_value_text(text);
    std::vector<bdl::DownloadEventV01> events;
    for (json::Value& element : params->as_object().find("events")->as_array()) {
      auto e = json::from_value<bdl::DownloadEventV01>(std::move(element));
      events.push_back(std::move(*e));
    }
    benchmark::DoNotOptimize(events.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_IngestEvents_Nlohmann(benchmark::State& state) {
  const std::string text = ingest_params_text();
  for (auto _ : state) {
    NJ params = NJ::parse(text);
    std::vector<bdl::DownloadEventV01> events;
    for (const NJ& element : params.at("events")) events.push_back(event_nj(element));
    benchmark::DoNotOptimize(events.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ---- a large HTML body ----------------------------------------------------------------------

std::string page_params_text() {
  host::CatalogEnrichmentObserve o{"0.1", "4815162342", "html", "https://booth.pm/ja/items/4815162342", {}, "t"};
  const std::string row = "<div class=\"item\"><a href=\"/items/1\">Outfit \"A\"</a>\n\t<span>1,500 JPY</span></div>\n";
  const std::size_t size = telvo::bench::smoke_or<std::size_t>(5000000, 100000);
  while (o.body.size() < size) o.body += row;
  o.body.resize(size);
  return text_of(o);
}

host::CatalogEnrichmentObserve observe_nj(const NJ& o) {
  return host::CatalogEnrichmentObserve{o.at("schemaVersion").get<std::string>(), o.at("productId").get<std::string>(),
                                        o.at("format").get<std::string>(),        o.at("sourceUrl").get<std::string>(),
                                        o.at("body").get<std::string>(),          o.at("fetchedAt").get<std::string>()};
}

void BM_PageParams_OursValue(benchmark::State& state) {
  const std::string text = page_params_text();
  for (auto _ : state) {
    auto value = json::parse_json_value_text(text);
    auto r = json::from_value<host::CatalogEnrichmentObserve>(std::move(*value));
    benchmark::DoNotOptimize(r->body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PageParams_OursText(benchmark::State& state) {
  const std::string text = page_params_text();
  for (auto _ : state) {
    auto r = json::from_slice<host::CatalogEnrichmentObserve>(text);
    benchmark::DoNotOptimize(r->body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PageParams_Nlohmann(benchmark::State& state) {
  const std::string text = page_params_text();
  for (auto _ : state) {
    auto r = observe_nj(NJ::parse(text));
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ---- stored intake plan ---------------------------------------------------------------------

std::string intake_plan_text() {
  ub::MaterialIntakePlanV01 plan;
  plan.schema_version = "telvo.material-intake-plan/v0.1";
  plan.plan_id = "plan-1";
  plan.plan_hash = std::string(64, 'c');
  plan.project_id = "project-1";
  plan.project_fingerprint = std::string(64, 'd');
  plan.source.schema_version = "telvo.source-folder-inspection/v0.1";
  plan.source.display_name = "Outfits";
  plan.source.source_fingerprint = std::string(64, 'e');
  plan.source.risk_fingerprint = std::string(64, 'f');
  for (std::size_t p = 0; p < telvo::bench::smoke_or<std::size_t>(300, 10); ++p) {
    orch::SourcePackageEvidenceV01 pkg;
    pkg.relative_path = "Outfit_" + std::to_string(p) + ".unitypackage";
    pkg.size_bytes = 12345678;
    pkg.sha256 = std::string(64, 'a');
    for (std::size_t a = 0; a < 100; ++a) {
      pkg.asset_paths.push_back("Assets/Outfit_" + std::to_string(p) + "/Textures/tex_" + std::to_string(a) + ".png");
    }
    plan.source.packages.push_back(std::move(pkg));
  }
  plan.source.declared_dependencies = {{"nadena.dev.modular-avatar", ">=1.9.0"}};
  plan.steps = {{ub::MaterialIntakeStepKind::verify_source, false, true},
                {ub::MaterialIntakeStepKind::import_unity_packages, true, true}};
  return text_of(plan);
}

ub::MaterialIntakePlanV01 plan_nj(const NJ& o) {
  ub::MaterialIntakePlanV01 plan;
  plan.schema_version = o.at("schemaVersion").get<std::string>();
  plan.plan_id = o.at("planId").get<std::string>();
  plan.plan_hash = o.at("planHash").get<std::string>();
  plan.mode = o.at("mode").get<std::string>() == "direct_unity_package" ? orch::MaterialEntryMode::direct_unity_package
                                                                        : orch::MaterialEntryMode::local_reusable_vpm;
  plan.project_id = o.at("projectId").get<std::string>();
  plan.project_fingerprint = o.at("projectFingerprint").get<std::string>();
  const NJ& s = o.at("source");
  plan.source.schema_version = s.at("schemaVersion").get<std::string>();
  plan.source.display_name = s.at("displayName").get<std::string>();
  plan.source.source_fingerprint = s.at("sourceFingerprint").get<std::string>();
  plan.source.risk_fingerprint = s.at("riskFingerprint").get<std::string>();
  for (const NJ& p : s.at("packages")) {
    plan.source.packages.push_back({p.at("relativePath").get<std::string>(), p.at("sizeBytes").get<std::uint64_t>(),
                                    p.at("sha256").get<std::string>(),
                                    p.at("assetPaths").get<std::vector<std::string>>()});
  }
  for (const NJ& d : s.at("declaredDependencies")) {
    plan.source.declared_dependencies.push_back(
        {d.at("packageId").get<std::string>(), d.at("versionRange").get<std::string>()});
  }
  plan.risk_decision_required = o.at("riskDecisionRequired").get<bool>();
  for (const NJ& st : o.at("steps")) {
    plan.steps.push_back({st.at("kind").get<std::string>() == "verify_source" ? ub::MaterialIntakeStepKind::verify_source
                                                                              : ub::MaterialIntakeStepKind::import_unity_packages,
                          st.at("mutatesTargetProject").get<bool>(), st.at("safeBoundaryAfter").get<bool>()});
  }
  return plan;
}

void BM_IntakePlan_OursValue(benchmark::State& state) {
  const std::string text = intake_plan_text();
  for (auto _ : state) {
    auto value = json::parse_json_value_text(text);
    auto plan = json::from_value<ub::MaterialIntakePlanV01>(std::move(*value));
    benchmark::DoNotOptimize(plan->source.packages.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_IntakePlan_Nlohmann(benchmark::State& state) {
  const std::string text = intake_plan_text();
  for (auto _ : state) {
    auto plan = plan_nj(NJ::parse(text));
    benchmark::DoNotOptimize(plan.source.packages.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// ---- digest cache ---------------------------------------------------------------------------

std::string digest_cache_text() {
  kelm::HashCache cache;
  for (std::size_t i = 0; i < telvo::bench::smoke_or<std::size_t>(8192, 200); ++i) {
    char key[65];
    std::snprintf(key, sizeof key, "%064zx", i * 2654435761u);
    cache.emplace(key, kelm::HashEntry{{1000000 + i, 1765000000 + i, static_cast<std::uint32_t>(i * 1000)},
                                       std::string(64, 'b')});
  }
  return *kelm::hash_document_text(cache);
}

void BM_HashDocument_OursText(benchmark::State& state) {
  const std::string text = digest_cache_text();
  for (auto _ : state) {
    auto doc = kelm::parse_hash_document(text);
    benchmark::DoNotOptimize(doc->entries.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_HashDocument_Nlohmann(benchmark::State& state) {
  const std::string text = digest_cache_text();
  for (auto _ : state) {
    NJ o = NJ::parse(text);
    kelm::HashDocument doc;
    doc.version = o.at("version").get<std::uint8_t>();
    for (const auto& [key, entry] : o.at("entries").items()) {
      const NJ& stamp = entry.at("stamp");
      doc.entries.emplace(key, kelm::HashEntry{{stamp.at("size").get<std::uint64_t>(),
                                                stamp.at("modifiedSecs").get<std::uint64_t>(),
                                                stamp.at("modifiedNanos").get<std::uint32_t>()},
                                               entry.at("sha256").get<std::string>()});
    }
    benchmark::DoNotOptimize(doc.entries.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_IngestEvents_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestEvents_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageParams_OursValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageParams_OursText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageParams_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntakePlan_OursValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntakePlan_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashDocument_OursText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashDocument_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace
