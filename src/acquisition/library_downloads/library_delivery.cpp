#include "acquisition/library_downloads/library_delivery.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "acquisition/common/artifact_inspection.hpp"
#include "acquisition/common/library_error_codes.hpp"
#include "acquisition/records/expansion_report.hpp"
#include "acquisition/warehouse/replacement_records.hpp"
#include "acquisition/common/hashed_copy.hpp"
#include "core/utf16.hpp"
#include "formats/zip_entry_names.hpp"
#include "acquisition/warehouse/zip_intake.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "core/sha256.hpp"

namespace telvo::acquisition {

namespace fs = std::filesystem;

namespace {

LibraryCode code(std::string_view text) { return LibraryCode(text); }

// What delivery may still have to remove; released on every exit path. The record of the item
// folder goes once neither staging name is left.
struct StagingGuard {
  fs::path new_staging;
  fs::path old_staging;
  fs::path entry_folder;
  bool new_staged = false;
  bool old_staged = false;
  bool remove_folder = false;
  bool keep_old_copy = false;
  std::optional<ReplacementRecord> record;

  StagingGuard() = default;
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  ~StagingGuard() {
    if (new_staged) (void)core::remove_file_if_exists(new_staging);
    if (old_staged && !keep_old_copy) (void)core::remove_file_if_exists(old_staging);
    if (remove_folder) (void)core::remove_empty_directory(entry_folder);
    if (record) record->finish(std::array{new_staging, old_staging});
  }
};

std::optional<core::FileStatus> lstat_of(const fs::path& path) {
  auto status = core::link_status(path);
  if (!status) return std::nullopt;
  return *status;
}

std::optional<fs::path> canonical_of(const fs::path& path) {
  auto resolved = core::canonical_path(path);
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

// Copies `source` into the new file `target`, flushing it; gives the digest of the bytes written
// and their count. `created` is set once the file exists. A `claimed` target is made new whatever
// regular file held its name (a leftover, or a second name planted there, keeps its bytes);
// otherwise the target must not exist.
Result<std::pair<std::string, std::uint64_t>, core::IoError> copy_into_new_file(const fs::path& source,
                                                                                const fs::path& target, bool& created,
                                                                                bool claimed = false) {
  TELVO_TRY(core::File in, core::open_regular_file(source, core::LinkPolicy::Refuse));
  auto out = claimed ? core::claim_new_file(target) : core::open_new_file(target);
  if (!out) return unexpected(std::move(out).error());
  created = true;
  return copy_hashing_and_close(in, std::move(out).value());
}

bool rename_into_place(const fs::path& from, const fs::path& to) {
  if (!core::rename_path(from, to)) return false;
  return core::sync_directory(to.parent_path()).has_value();
}

// ---- inspection -------------------------------------------------------------------------------

struct Inspected {
  bdl_store::LocalArtifact artifact;
  bdl_store::CompletedDownload transfer;
};

// A code: "inspection_failed" or "inspection_rejected".
Result<Inspected, LibraryCode> inspect_delivered_download(const DeliveryContext& context, const std::string& token,
                                                          const std::string& download_id) {
  const auto failed = [] { return unexpected(code("inspection_failed")); };
  auto folded = bdl_store::fold_download_events(*context.store, download_id);
  if (!folded.has_value() || !*folded || (*folded)->stamp != token) return failed();
  bdl_store::CompletedDownload transfer = std::move(**folded);
  const auto staging_root = canonical_of(context.staging_root);
  if (!staging_root) return failed();
  const fs::path stored(core::path_from_utf8(transfer.stored_path));
  const auto st = lstat_of(stored);
  if (!st || st->type != core::EntryType::File) return failed();  // missing, a link, or not a plain file
  const auto canonical_stored = canonical_of(stored);
  if (!canonical_stored || !core::path_within_by_components(*canonical_stored, *staging_root) ||
      core::paths_equal_by_components(*canonical_stored, *staging_root)) {
    return failed();
  }
  const std::uint64_t size = st->size;
  if (size != transfer.received_bytes) return failed();
  if (size > context.max_bytes) return unexpected(code("inspection_rejected"));
  auto hashed = core::sha256_file(stored, core::LinkPolicy::Refuse);
  if (!hashed.has_value() || hashed->bytes != size) return failed();
  const std::string content_hash = hashed->content_hash();
  const std::string now = context.clock->now_timestamp();
  bdl_store::LocalArtifactSighting sighting{content_hash, static_cast<std::int64_t>(size), transfer.suggested_file_name,
                                            download_id, now};
  auto ensured = bdl_store::ensure_local_artifact(*context.store, sighting);
  if (!ensured.has_value()) return failed();
  if (ensured->already_recorded && ensured->artifact.inspection_state != bdl_store::InspectionState::Untrusted) {
    return Inspected{std::move(ensured->artifact), std::move(transfer)};
  }
  auto moved = bdl_store::transition_artifact_inspection_state(*context.store, content_hash,
                                                               bdl_store::InspectionState::Inspected, now, std::nullopt);
  if (!moved.has_value()) return failed();
  return Inspected{std::move(moved).value(), std::move(transfer)};
}

// The stored original copy that the file replaces; none for a new delivery.
Result<std::optional<bdl_store::ArtifactCopy>, LibraryCode> find_replacement_copy(bdl_store::BdlStore& store,
                                                                                  const DownloadFile& file) {
  if (!file.copy_id) return std::optional<bdl_store::ArtifactCopy>();
  if (!file.entry_id || !file.expected_sha256) return unexpected(code("replacement_target_conflict"));
  auto copies = bdl_store::list_warehouse_item_copies(store, *file.entry_id);
  if (!copies.has_value()) return unexpected(code("store_failed"));
  for (bdl_store::ArtifactCopy& copy : *copies) {
    if (copy.copy_id == *file.copy_id && copy.role == bdl_store::CopyRole::Original &&
        copy.artifact_sha256 == *file.expected_sha256) {
      return std::optional<bdl_store::ArtifactCopy>(std::move(copy));
    }
  }
  return unexpected(code("replacement_target_conflict"));
}

// Removes the staged download only when it is a plain file inside the staging root, is not the
// target, and still has the delivered digest.
bool clean_up_staged_download(const fs::path& staging_root, const fs::path& stored, const fs::path& target,
                              const std::string& digest) {
  const auto st = lstat_of(stored);
  if (!st || st->type != core::EntryType::File) return false;
  const auto root = canonical_of(staging_root);
  const auto file = canonical_of(stored);
  const auto delivered = canonical_of(target);
  if (!root || !file || !delivered) return false;
  if (!core::path_within_by_components(*file, *root) || core::paths_equal_by_components(*file, *delivered)) return false;
  auto hashed = core::sha256_file(stored, core::LinkPolicy::Refuse);
  if (!hashed.has_value() || hashed->content_hash() != digest) return false;
  // Flushed, so that the delivered download does not come back beside its copy after a power loss.
  return core::remove_file_flushed(stored).has_value();
}

// Whether `stored` is a plain file inside the staging root (checked without following a last link).
bool plain_file_within(const fs::path& staging_root, const fs::path& stored) {
  const auto st = lstat_of(stored);
  if (!st || st->type != core::EntryType::File) return false;
  const auto root = canonical_of(staging_root);
  const auto file = canonical_of(stored);
  return root && file && core::path_within_by_components(*file, *root) &&
         !core::paths_equal_by_components(*file, *root);
}

// A transfer that ended without its file: a later attempt of the same download cannot follow
// once the batch has ended, and a transfer still under way is left to the front end.
bool ended_incomplete(bdl_store::DownloadTransferState state) {
  using State = bdl_store::DownloadTransferState;
  return state == State::Interrupted || state == State::Cancelled || state == State::Failed;
}

bool is_reserved_device(std::string_view stem) {
  const std::string lower = core::ascii_lower(stem);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  if (lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt"))) {
    return lower[3] >= '1' && lower[3] <= '9';
  }
  return false;
}

// A code point below U+0020, U+007F to U+009F (C1 as UTF-8 is C2 80..C2 9F), or < > : " | ? *.
bool has_forbidden_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    if (std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

void remove_partial_download(bdl_store::BdlStore& store, const fs::path& staging_root,
                             std::string_view download_id) {
  auto folded = bdl_store::fold_download_history_for_adoption(store, download_id);
  if (!folded.has_value() || !*folded || !ended_incomplete((*folded)->state) || !(*folded)->stored_path) return;
  const fs::path partial(core::path_from_utf8(*(*folded)->stored_path));
  if (plain_file_within(staging_root, partial)) (void)core::remove_file(partial);
}

std::string download_file_name(const std::optional<std::string>& suggested, std::int64_t downloadable_id) {
  std::string name = suggested.value_or("");
  std::replace(name.begin(), name.end(), '\\', '/');
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  const bool unsafe = name.empty() || name.size() > 180 || name.back() == ' ' || name.back() == '.' ||
                      core::ascii_lower(name.substr(0, 7)) == ".telvo-" ||
                      is_reserved_device(std::string_view(name).substr(0, name.find('.'))) ||
                      has_forbidden_character(name);
  if (unsafe) return "file-" + std::to_string(downloadable_id) + ".bin";
  return name;
}

std::string new_entry_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  char digits[32];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(nanos < 0 ? 0 : nanos));
  return std::string("whi-") + digits;
}

Result<DeliveredCopy, LibraryCode> deliver_library_file(const DeliveryContext& context, const DownloadFile& file) {
  bdl_store::BdlStore& store = *context.store;
  // 1. The downloadable still belongs to the batch's product.
  auto product = bdl_store::find_product_by_downloadable(store, file.downloadable_id);
  if (!product.has_value()) return unexpected(code("store_failed"));
  if (!*product || **product != context.product_id) return unexpected(code("source_changed"));
  // 2. The transfer is recorded as completed.
  if (!file.download_id) return unexpected(code("delivery_not_persisted"));
  auto folded = bdl_store::fold_download_events(store, *file.download_id);
  if (!folded.has_value() || !*folded) return unexpected(code("delivery_not_persisted"));
  const std::string token = (*folded)->stamp;
  // 3. Inspection.
  TELVO_TRY(Inspected inspected, inspect_delivered_download(context, token, *file.download_id));
  if (inspected.artifact.inspection_state == bdl_store::InspectionState::Rejected) {
    return unexpected(code("inspection_rejected"));
  }
  const std::string& digest = inspected.artifact.artifact_sha256;
  // 4.
  if (context.cancelled()) return unexpected(code("cancelled"));
  // 5. The library root, canonical.
  if (!core::ensure_directories_flushed(context.library_root).has_value()) return unexpected(code("file_io_failed"));
  const auto root = canonical_of(context.library_root);
  if (!root) return unexpected(code("file_io_failed"));
  // 6, 7. The replaced copy and the target.
  TELVO_TRY(std::optional<bdl_store::ArtifactCopy> replaced, find_replacement_copy(store, file));
  std::string entry_id;
  std::string file_name;
  fs::path target;
  if (replaced) {
    entry_id = replaced->warehouse_item_id;
    file_name = replaced->relative_path;
    target = core::path_from_utf8(replaced->stored_path);
  } else {
    entry_id = new_entry_id();
    file_name = download_file_name(inspected.transfer.suggested_file_name, file.downloadable_id);
    target = context.library_root / core::path_from_utf8(entry_id) / core::path_from_utf8(file_name);
  }
  if (!target.has_parent_path() || target.parent_path() == target) {
    return unexpected(code("replacement_target_conflict"));
  }
  StagingGuard guard;
  guard.entry_folder = target.parent_path();
  // 8. A new delivery makes its own entry folder.
  if (!replaced) {
    if (!core::create_new_directory(guard.entry_folder).has_value()) return unexpected(code("file_io_failed"));
    guard.remove_folder = true;
    if (!core::sync_directory(guard.entry_folder.parent_path()).has_value()) return unexpected(code("file_io_failed"));
  }
  // 9, 10. Staging names beside the target, never the target itself.
  const std::string suffix = context.batch_id + "-" + std::to_string(file.downloadable_id);
  guard.new_staging = guard.entry_folder / core::path_from_utf8(".telvo-new-" + suffix);
  guard.old_staging = guard.entry_folder / core::path_from_utf8(".telvo-old-" + suffix);
  const std::string target_text = core::ascii_lower(core::path_utf8_lossy(target));
  if (core::ascii_lower(core::path_utf8_lossy(guard.new_staging)) == target_text ||
      core::ascii_lower(core::path_utf8_lossy(guard.old_staging)) == target_text) {
    return unexpected(code("replacement_reserved_name"));
  }
  // 11. Containment.
  const auto folder = canonical_of(guard.entry_folder);
  if (!folder) return unexpected(code("file_io_failed"));
  if (!core::path_within_by_components(*folder, *root)) return unexpected(code("replacement_path_escape"));
  // 12. The target is a plain file or nothing.
  const auto target_stat = lstat_of(target);
  if (target_stat && target_stat->type != core::EntryType::File) return unexpected(code("replacement_not_regular"));
  // The item folder is recorded before the first staging name exists, for the start-up recovery
  // (which looks into item folders only: the root itself has no record).
  if (const auto item_folder = item_folder_of(*root, *folder)) {
    auto record = ReplacementRecord::begin(*root, *item_folder);
    if (!record) return unexpected(code("file_io_failed"));
    guard.record.emplace(std::move(*record));
  }
  // 13, 14. Stage and verify the new content (hashed as it is written).
  // The new staging name holds nothing of value (a leftover of a cut-off delivery, or a name
  // planted there): it is made new. The backup name below may hold the only other copy of a
  // replaced file, so it is never taken over.
  auto staged = copy_into_new_file(core::path_from_utf8(inspected.transfer.stored_path), guard.new_staging,
                                   guard.new_staged, true);
  if (!staged.has_value()) return unexpected(code("file_io_failed"));
  if (staged->second != inspected.artifact.size_bytes || staged->first != digest) {
    return unexpected(code("copy_check_failed"));
  }
  // 15.
  if (context.cancelled()) return unexpected(code("cancelled"));
  // 16. A replaced file must still be the recorded content; it is backed up first.
  const bool backs_up = replaced && target_stat.has_value();
  if (backs_up) {
    auto current = core::sha256_file(target, core::LinkPolicy::Refuse);
    if (!current.has_value()) return unexpected(code("file_io_failed"));
    if (current->content_hash() != replaced->artifact_sha256) return unexpected(code("replacement_file_changed"));
    if (!copy_into_new_file(target, guard.old_staging, guard.old_staged).has_value()) {
      return unexpected(code("file_io_failed"));
    }
  }
  // 17.
  json::Object prepared;
  prepared.insert("operation", json::Value("library.replacePrepared"));
  prepared.insert("batchId", json::Value(context.batch_id));
  prepared.insert("downloadableId", json::Value(file.downloadable_id));
  prepared.insert("entryId", json::Value(entry_id));
  prepared.insert("copyId", file.copy_id ? json::Value(*file.copy_id) : json::Value());
  prepared.insert("previousSha256", file.expected_sha256 ? json::Value(*file.expected_sha256) : json::Value());
  prepared.insert("newSha256", json::Value(digest));
  context.record_progress(json::Value(std::move(prepared)));
  // 18, 19. The swap.
  if (context.cancelled()) return unexpected(code("cancelled"));
  if (!core::rename_path(guard.new_staging, target)) return unexpected(code("file_io_failed"));
  guard.new_staged = false;
  (void)core::sync_directory(guard.entry_folder);
  // 20. Bind in the library database.
  const std::string now = context.clock->now_timestamp();
  std::optional<bdl_store::ArtifactCopy> bound;
  if (replaced) {
    if (bdl_store::rebind_managed_library_file(store, file.downloadable_id, *replaced, digest, *file.download_id, now)
            .has_value()) {
      bound = *replaced;
      bound->artifact_sha256 = digest;
    }
  } else {
    bdl_store::NewManagedLibraryFile fresh{entry_id, file_name, file_name, core::path_utf8_lossy(target), digest,
                                           *file.download_id, now, file.downloadable_id};
    if (auto made = bdl_store::bind_new_managed_library_file(store, fresh); made.has_value()) bound = std::move(*made);
  }
  // 21. A refused binding puts the old state back, or keeps both contents for an inspection.
  if (!bound) {
    const bool undone = backs_up ? rename_into_place(guard.old_staging, target) : core::remove_file(target).has_value();
    if (!undone) {
      guard.keep_old_copy = true;
      guard.remove_folder = false;
      return unexpected(code("replacement_recovery_required"));
    }
    if (backs_up) guard.old_staged = false;
    return unexpected(code("store_failed"));
  }
  guard.remove_folder = false;
  // 22. Clean-up, best effort.
  bool clean = clean_up_staged_download(context.staging_root, core::path_from_utf8(inspected.transfer.stored_path), target, digest);
  if (guard.old_staged) {
    if (core::remove_file_flushed(guard.old_staging).has_value()) {
      guard.old_staged = false;
    } else {
      guard.keep_old_copy = true;
      clean = false;
    }
  }
  DeliveredCopy delivered{std::move(*bound), std::nullopt};
  if (!clean) delivered.warning = kLibraryStagingCleanupFailed;
  return delivered;
}

orchestrator::TaskBody make_delivery_task_body(DeliveryTaskInput input) {
  return [input = std::move(input)](const orchestrator::TaskHandle& task) -> orchestrator::TaskBodyOutcome {
    DeliveryContext context;
    context.store = input.store.get();
    context.clock = input.clock.get();
    context.library_root = input.library_root;
    context.staging_root = input.staging_root;
    context.batch_id = input.batch_id;
    context.product_id = input.product_id;
    context.cancelled = [&task] { return task.task_cancellation_requested(); };
    // A file's final report waits for the next file's "inspecting" report, and both are journaled
    // in one transaction; it is flushed before waiting for the copy-writes lock and at the end
    // (and, to keep the order, before any other payload).
    std::vector<json::Value> pending;
    const auto flush = [&task, &pending] {
      if (!pending.empty()) task.record_task_progress_group(std::exchange(pending, {}));
    };
    context.record_progress = [&task, &flush](json::Value payload) {
      flush();
      task.record_task_progress(std::move(payload));
    };
    const auto report_file = [&pending](const DownloadFile& file) {
      json::Object payload;
      payload.insert("libraryFile", serialize_download_checkpoint_file(file));
      pending.push_back(json::Value(std::move(payload)));
    };
    json::Array processed;
    for (DownloadFile file : input.files) {
      if (file.phase != FilePhase::downloaded) continue;
      if (task.task_cancellation_requested()) {
        file.phase = FilePhase::cancelled;
        task.flag_task_warnings();
      } else {
        std::unique_lock<CopyWritesLock> copy_writes(*input.copy_writes, std::try_to_lock);
        if (!copy_writes.owns_lock()) {
          flush();
          copy_writes.lock();
        }
        file.phase = FilePhase::inspecting;
        report_file(file);
        flush();
        const bool had_copy = file.copy_id.has_value();
        auto delivered = deliver_library_file(context, file);
        if (!delivered.has_value()) {
          const std::string& failure = delivered.error();
          file.phase = failure == "cancelled"                       ? FilePhase::cancelled
                       : failure == "replacement_recovery_required" ? FilePhase::unconfirmed
                                                                    : FilePhase::failed;
          file.error_code = std::string(kLibraryCodePrefix) + failure;
        } else {
          file.phase = FilePhase::stored;
          file.error_code = delivered->warning;
          file.replaced = had_copy;
          file.entry_id = delivered->copy.warehouse_item_id;
          file.copy_id = delivered->copy.copy_id;
          file.artifact_sha256 = delivered->copy.artifact_sha256;
          if (formats::has_zip_extension(delivered->copy.relative_path)) {
            const std::int64_t id = file.downloadable_id;
            const auto progress = [&task, id](std::uint64_t files, std::uint64_t bytes) {
              json::Object payload;
              payload.insert("operation", json::Value("library.expandArchive"));
              payload.insert("downloadableId", json::Value(id));
              payload.insert("files", json::Value(files));
              payload.insert("bytes", json::Value(bytes));
              task.record_task_progress(json::Value(std::move(payload)));
            };
            ExpansionReport report = expand_archive_copy(*input.store, input.library_root, delivered->copy,
                                                         input.clock->now_timestamp(), context.cancelled, progress);
            if (report.error_code) file.error_code = report.error_code;
            json::Object payload;
            payload.insert("operation", json::Value("library.archiveExpanded"));
            payload.insert("downloadableId", json::Value(id));
            payload.insert("expansion", serialize_expansion_report_batch(report));
            task.record_task_progress(json::Value(std::move(payload)));
          }
        }
        copy_writes.unlock();
        if (file.phase != FilePhase::stored || file.error_code) task.flag_task_warnings();
      }
      report_file(file);
      processed.push_back(serialize_download_checkpoint_file(file));
    }
    flush();
    json::Object result;
    result.insert("files", json::Value(std::move(processed)));
    return std::optional<json::Value>(json::Value(std::move(result)));
  };
}

}  // namespace telvo::acquisition
