#include "orchestrator/kelm_production/release_store.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/record_lists.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::size_t kMaxRunIdLength = 100;
constexpr std::uint64_t kMaxEligibilityBytes = 4096;
constexpr std::size_t kListedEntries = 10;
constexpr std::string_view kSchemaVersion = "0.1";

bool is_run_id_char(char c) { return core::is_alnum(c) || c == '-'; }

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The newest `kListedEntries` entries, newest first.
template <typename T>
json::Value newest_first(const std::vector<T>& entries) {
  json::Array out;
  for (const T* entry : newest_release_records(std::span<const T>(entries), kListedEntries)) {
    out.push_back(core::cant_fail(json::to_value(*entry), "a record of plain members always writes"));
  }
  return json::Value(std::move(out));
}

// The store's upload eligibility when its file is sound; null otherwise, never an error.
json::Value read_upload_eligibility(const std::filesystem::path& store) {
  auto text = core::read_file(store / "upload-eligibility.json", kMaxEligibilityBytes);
  if (!text) return json::Value(nullptr);
  auto eligibility = deserialize_upload_eligibility(bytes_of(*text));
  if (!eligibility || eligibility->schema_version != kSchemaVersion ||
      !core::parse_utc_timestamp_ms(eligibility->observed_at)) {
    return json::Value(nullptr);
  }
  json::Object out;
  out.insert("canPublish", json::Value(eligibility->can_publish));
  out.insert("observedAt", json::Value(eligibility->observed_at));
  return json::Value(std::move(out));
}

}  // namespace

Result<void, core::AppErrorV1> check_production_run_id(std::string_view run_id) {
  if (run_id.empty() || run_id.size() > kMaxRunIdLength || !std::all_of(run_id.begin(), run_id.end(), is_run_id_char)) {
    return unexpected(build_kelm_production_error(kelm_codes::run_invalid, "Invalid production run identity."));
  }
  return {};
}

Result<std::filesystem::path, core::AppErrorV1> release_record_path(const std::filesystem::path& store,
                                                                     std::string_view run_id) {
  TELVO_TRY_VOID(check_production_run_id(run_id));
  TELVO_TRY(const std::filesystem::path releases, kelm_store_folder(store, "releases"));
  return releases / core::path_from_utf8(std::string(run_id) + ".json");
}

Result<ReleaseRecord, core::AppErrorV1> load_release_record(const std::filesystem::path& store,
                                                            std::string_view run_id) {
  TELVO_TRY(std::filesystem::path path, release_record_path(store, run_id));
  auto text = core::read_file(path, UINT64_MAX);
  if (!text) {
    if (text.error().is_not_found()) return ReleaseRecord{std::string(kSchemaVersion), std::string(run_id), {}, {}, {}};
    return unexpected(build_kelm_store_failed_from_io_error(std::move(text).error()));
  }
  auto record = deserialize_release_record(bytes_of(*text));
  if (!record) return unexpected(build_kelm_store_failed_from_json_error(std::move(record).error()));
  if (record->schema_version != kSchemaVersion || record->run_id != run_id) {
    return unexpected(build_kelm_production_error(kelm_codes::release_invalid, "The release record belongs to another run."));
  }
  return std::move(*record);
}

Result<json::Value, core::AppErrorV1> build_release_state(KelmProductionAccess& access,
                                                          const WorkProjectOpenProbe& is_work_project_open,
                                                          std::string_view run_id) {
  TELVO_TRY(ProductionRun run, access.load_production_run(run_id));
  TELVO_TRY(ReleaseRecord record, load_release_record(access.store_root(), run_id));
  json::Object state;
  state.insert("schemaVersion", json::Value(kSchemaVersion));
  state.insert("runId", json::Value(run_id));
  if (record.turntable) {
    json::Object turntable;
    turntable.insert("frames", json::Value(record.turntable->frames));
    turntable.insert("size", json::Value(record.turntable->size));
    turntable.insert("bakedAt", json::Value(record.turntable->baked_at));
    turntable.insert("current", json::Value(record.turntable->unity_fingerprint == run.unity_fingerprint));
    state.insert("turntable", json::Value(std::move(turntable)));
  } else {
    state.insert("turntable", json::Value(nullptr));
  }
  state.insert("uploads", newest_first(record.uploads));
  state.insert("localTests", newest_first(record.local_tests));
  state.insert("uploadEligibility", read_upload_eligibility(access.store_root()));
  state.insert("editorOpen", json::Value(is_work_project_open && is_work_project_open(run.project_root)));
  return json::Value(std::move(state));
}

}  // namespace telvo::orchestrator
