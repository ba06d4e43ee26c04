#include "orchestrator/kelm_release/release_record_store.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_engine/run_store.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/release_store.hpp"

namespace telvo::orchestrator {

namespace fs = std::filesystem;

namespace {

std::mutex& release_record_mutex(const fs::path& record_path) {
  static std::mutex registry_mutex;
  static std::map<fs::path, std::unique_ptr<std::mutex>> registry;
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[fs::absolute(record_path).lexically_normal()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

Result<void, core::AppErrorV1> write_release_record(const fs::path& store, const ReleaseRecord& record) {
  TELVO_TRY(const fs::path path, release_record_path(store, record.run_id));
  if (auto made = core::ensure_directories_flushed(path.parent_path()); !made) {
    return unexpected(build_kelm_store_failed_from_io_error(std::move(made).error()));
  }
  fs::path pending = path;
  pending.replace_extension(".pending");
  return replace_store_file(pending, path, write_release_record_pretty(record));
}

Result<ReleaseRecord, core::AppErrorV1> update_release_record(const fs::path& store, std::string_view run_id,
                                                              const ReleaseRecordChange& change) {
  TELVO_TRY(fs::path path, release_record_path(store, run_id));
  std::lock_guard lock(release_record_mutex(path));
  TELVO_TRY(ReleaseRecord record, load_release_record(store, run_id));
  TELVO_TRY_VOID(change(record));
  TELVO_TRY_VOID(write_release_record(store, record));
  return record;
}

void write_upload_eligibility_file(const fs::path& store, std::optional<bool> can_publish, const TaskHandle& task,
                                   const core::Clock& clock, std::vector<std::string>& warnings) {
  if (!can_publish) return;
  const UploadEligibility eligibility{"0.1", *can_publish, core::format_timestamp(clock.now())};
  bool saved = static_cast<bool>(core::ensure_directories_flushed(store));
  if (saved) {
    saved = static_cast<bool>(replace_store_file(store / "upload-eligibility.pending",
                                                 store / "upload-eligibility.json",
                                                 write_upload_eligibility_json(eligibility)));
  }
  if (saved) return;
  task.flag_task_warnings();
  if (warnings.size() > kMaxReleaseErrors - 1) warnings.resize(kMaxReleaseErrors - 1);
  warnings.emplace_back(kEligibilityNotSavedWarning);
}

}  // namespace telvo::orchestrator
