#include "orchestrator/kelm_engine/snapshot_prune.hpp"

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_engine/face_tracking_marker.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::uint64_t kMaxPruneLogBytes = 16 << 20;

json::Array read_prune_log(const std::filesystem::path& path) {
  auto bytes = core::read_file(path, kMaxPruneLogBytes);
  if (!bytes) return {};
  auto value = json::parse_json_value_from_slice(*bytes);
  if (!value || !value->is_array()) return {};
  return std::move(value->as_array());
}

}  // namespace

std::vector<std::string> snapshots_to_keep(const ProductionRun& run) {
  std::vector<std::string> keep;
  if (run.snapshot_id) keep.push_back(*run.snapshot_id);
  if (run.ft_pre_patch_snapshot && needs_face_tracking_manual_replay(run)) keep.push_back(*run.ft_pre_patch_snapshot);
  return keep;
}

void prune_run_snapshots(KelmProductionService& service, const ProductionRun& run) {
  const std::vector<std::string> keep = snapshots_to_keep(run);
  if (keep.empty()) return;
  const std::vector<std::string> reports = service.unity_adapter().prune_work_snapshots(run, keep);
  if (reports.empty()) return;
  auto guard = service.prune_log.lock();
  if (!guard) return;
  const std::filesystem::path log = service.root() / "snapshot-prune.json";
  json::Array entries = read_prune_log(log);
  for (const std::string& report : reports) {
    json::Object entry;
    entry.reserve(3);
    entry.insert("at", json::Value(service.clock().now_timestamp()));
    entry.insert("runId", json::Value(run.run_id));
    entry.insert("diagnostic", json::Value(report));
    entries.push_back(json::Value(std::move(entry)));
  }
  if (entries.size() > kMaxPruneLogEntries) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxPruneLogEntries));
  }
  (void)replace_store_file(service.root() / "snapshot-prune.pending", log,
                           json::to_pretty_string(json::Value(std::move(entries))));
}

}  // namespace telvo::orchestrator
