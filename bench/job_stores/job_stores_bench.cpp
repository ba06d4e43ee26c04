// The job document stores beside the plain file-system steps and jq doing the same work, in the
// same run over the same files.
//
// Workload (TELVO_BENCH_SCALE, default 1.0; a smoke run: 0.025):
//   BM_StoreRecords   2,000 generated job build records of about 10 KB, stored create-once
//                     (existence check, indented text, new temporary file, flush, hard link,
//                     removal, folder flush). Anchor: a loop doing O_EXCL create + write + fsync
//                     + link + unlink of the same bytes. Counter ratio = ours / anchor; aim <= 1.15.
//                     A second anchor adds the folder flush after the link that the store makes
//                     so that a stored record survives a power cut (ratio_to_folder_sync).
//   BM_ListRecords    listing those 2,000 records (read and parse each). Anchor: `jq -c .
//                     <dir>/*.json >/dev/null`. Counter ratio = ours / jq; aim <= 1.0.
//   BM_FindEvidence   find_evidence_ids_for_local_resolution over 1,000 production evidence
//                     records, a third of them of the asked resolution. Anchor: jq as above.
// TELVO_BENCH_DIR names the folder for the files (default: the current folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/documents/production_evidence.hpp"

namespace {

namespace fs = std::filesystem;
using namespace telvo;
using bench::quoted;
using bench::Scratch;
using bench::seconds_of;

std::size_t count(std::size_t full) {
  const auto n = static_cast<std::size_t>(static_cast<double>(full) * bench::bench_scale(bench::smoke_or(1.0, 0.025)));
  return n == 0 ? 1 : n;
}

std::string id_of(const char* prefix, std::size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s-%06zu", prefix, i);
  return buf;
}

// A job build record of about 10 KB: the keys the routes read and a list of step entries.
json::Value job_record(const std::string& id) {
  json::Object record;
  record.insert("schemaVersion", json::Value("0.3"));
  record.insert("buildId", json::Value(id));
  record.insert("planId", json::Value("plan-" + id));
  record.insert("recipeId", json::Value("recipe-7"));
  record.insert("status", json::Value("succeeded"));
  record.insert("startedAt", json::Value("2026-03-01T10:00:00.000Z"));
  record.insert("finishedAt", json::Value("2026-03-01T10:04:12.345Z"));
  json::Array steps;
  for (int s = 0; s < 24; ++s) {
    json::Object step;
    step.insert("stepId", json::Value("step-" + std::to_string(s)));
    step.insert("operation", json::Value("materialize_extracted_package"));
    step.insert("status", json::Value("succeeded"));
    step.insert("durationMs", json::Value(std::uint64_t(1200 + s * 37)));
    json::Array paths;
    for (int p = 0; p < 4; ++p) {
      paths.emplace_back("Assets/Outfits/Dress_" + std::to_string(s) + "/Materials/Part_" + std::to_string(p) + ".mat");
    }
    step.insert("changedPaths", json::Value(std::move(paths)));
    step.insert("note", json::Value("imported and checked; no warnings from the editor"));
    steps.emplace_back(std::move(step));
  }
  record.insert("steps", json::Value(std::move(steps)));
  json::Object summary;
  summary.insert("evidenceIds", json::Value(json::Array{json::Value("e-1"), json::Value("e-2")}));
  record.insert("evidenceSummary", json::Value(std::move(summary)));
  return json::Value(std::move(record));
}

// What the anchor does per record: the same bytes, the same file-system steps, no checks; with
// `sync_folder` also the folder flush after the link that the store adds for durability.
bool anchor_store(const fs::path& folder, const std::string& id, const std::string& text, bool sync_folder) {
  const fs::path temp = folder / ("." + id + ".tmp");
  const fs::path target = folder / (id + ".json");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  const bool linked = written && ::link(temp.c_str(), target.c_str()) == 0;
  ::unlink(temp.c_str());
  if (linked && sync_folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) return false;
    ::close(dir);
  }
  return linked;
}

// The anchor's time; `ok` false when jq failed (or is missing: package jq).
double jq_seconds(const fs::path& folder, bool& ok) {
  return seconds_of([&] { ok = bench::run_shell("jq -c . " + quoted(folder) + "/*.json >/dev/null"); });
}

void BM_StoreRecords(benchmark::State& state) {
  const std::size_t n = count(2000);
  std::vector<std::string> ids;
  std::vector<json::Value> records;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ids.push_back(id_of("b", i));
    records.push_back(job_record(ids.back()));
    bytes += orchestrator::render_json_document_file(records.back()).size();
  }
  for (auto _ : state) {
    Scratch scratch("job-stores");
    orchestrator::JobDocumentStore store{scratch.root() / "records", {}};
    const fs::path anchor_folder = scratch.root() / "anchor";
    const fs::path synced_folder = scratch.root() / "anchor-synced";
    fs::create_directories(anchor_folder);
    fs::create_directories(synced_folder);
    // The three runs take turns in blocks, so that a busy disk weighs on each alike.
    constexpr std::size_t kBlock = 50;
    bool ok = true;
    double ours = 0;
    double anchor = 0;
    double anchor_synced = 0;
    for (std::size_t start = 0; start < n && ok; start += kBlock) {
      const std::size_t end = std::min(n, start + kBlock);
      ours += seconds_of([&] {
        for (std::size_t i = start; i < end && ok; ++i) {
          ok = orchestrator::store_build_record_document(store, ids[i], records[i]).has_value();
        }
      });
      anchor += seconds_of([&] {
        for (std::size_t i = start; i < end && ok; ++i) {
          ok = anchor_store(anchor_folder, ids[i], orchestrator::render_json_document_file(records[i]), false);
        }
      });
      anchor_synced += seconds_of([&] {
        for (std::size_t i = start; i < end && ok; ++i) {
          ok = anchor_store(synced_folder, ids[i], orchestrator::render_json_document_file(records[i]), true);
        }
      });
    }
    if (!ok) state.SkipWithError("a store failed");
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["anchor_s"] = anchor;
    state.counters["ratio"] = ours / anchor;
    state.counters["anchor_folder_sync_s"] = anchor_synced;
    state.counters["ratio_to_folder_sync"] = ours / anchor_synced;
  }
  state.counters["records"] = static_cast<double>(n);
  state.counters["avg_KB"] = static_cast<double>(bytes) / static_cast<double>(n) / 1000.0;
}

void BM_ListRecords(benchmark::State& state) {
  const std::size_t n = count(2000);
  Scratch scratch("job-list");
  orchestrator::JobDocumentStore store{scratch.root() / "records", {}};
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = id_of("b", i);
    if (!orchestrator::store_build_record_document(store, id, job_record(id))) state.SkipWithError("seed");
  }
  for (auto _ : state) {
    std::size_t listed = 0;
    const double ours = seconds_of([&] {
      auto documents = orchestrator::list_build_record_documents(store);
      listed = documents ? documents->size() : 0;
    });
    bool jq_ok = false;
    const double jq = jq_seconds(store.directory, jq_ok);
    if (listed != n) state.SkipWithError("listing");
    if (!jq_ok) state.SkipWithError("jq failed (package jq)");
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["jq_s"] = jq;
    state.counters["ratio"] = ours / jq;
  }
  state.counters["records"] = static_cast<double>(n);
}

void BM_FindEvidence(benchmark::State& state) {
  const std::size_t n = count(1000);
  Scratch scratch("job-evidence");
  orchestrator::JobDocumentStore store{scratch.root() / "evidence", {}};
  for (std::size_t i = 0; i < n; ++i) {
    auto record = orchestrator::new_production_evidence(
        id_of("e", i), orchestrator::ProductionEvidenceKind::missing_asset,
        orchestrator::EvidenceSubject{"provider:booth:" + std::to_string(100000 + i), {}}, "2026-03-01T10:00:00.000Z",
        "the recipe's asset has no usable local copy in the warehouse",
        orchestrator::EvidenceSourceRef{"lr-" + std::to_string(i % 3), {}});
    if (!orchestrator::store_production_evidence(store, record)) state.SkipWithError("seed");
  }
  for (auto _ : state) {
    std::size_t found = 0;
    const double ours = seconds_of([&] {
      auto ids = orchestrator::find_evidence_ids_for_local_resolution(store, "lr-1");
      found = ids ? ids->size() : 0;
    });
    bool jq_ok = false;
    const double jq = jq_seconds(store.directory, jq_ok);
    if (found != n / 3 + (n % 3 > 1 ? 1 : 0)) state.SkipWithError("find");
    if (!jq_ok) state.SkipWithError("jq failed (package jq)");
    state.SetIterationTime(ours);
    state.counters["ours_s"] = ours;
    state.counters["jq_s"] = jq;
    state.counters["ratio"] = ours / jq;
  }
  state.counters["records"] = static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_StoreRecords)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListRecords)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindEvidence)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
