// Delivery of library download files: one downloaded file of a batch checked against its product
// and its recorded transfer, inspected in the staging directory, copied beside its target under a
// staging name, verified, swapped into place and bound in the library database; a re-download
// replaces the stored copy only while it is still the recorded content, keeping a backup until the
// database knows the new one. The delivery task runs it for every downloaded file of a batch and
// expands delivered ZIP archives, reporting each file as a "libraryFile" progress payload; its
// result is {"files": [...]} with each processed file in its final state.
//
// Delivery runs on the delivery task's thread while that task holds `copy writes`. Linux forms of
// the file rules: links are symbolic links (never followed), canonical paths are realpath, files
// are created with O_CREAT|O_EXCL, and every rename into place is followed by an fsync of its
// folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/records/download_records.hpp"
#include "acquisition/library_downloads/library_download_service.hpp"
#include "bdl_store/warehouse_values.hpp"
#include "orchestrator/tasks/runtime.hpp"

namespace telvo::acquisition {

// The largest stored download that inspection accepts (8 GiB).
inline constexpr std::uint64_t kLibraryDownloadMaxBytes = std::uint64_t{8} << 30;

struct DeliveryTaskInput {
  std::string batch_id;
  std::string product_id;
  std::vector<DownloadFile> files;
  std::filesystem::path library_root;
  std::filesystem::path staging_root;
  std::shared_ptr<CopyWritesLock> copy_writes;
  std::shared_ptr<bdl_store::BdlStore> store;
  std::shared_ptr<core::Clock> clock;
};

orchestrator::TaskBody make_delivery_task_body(DeliveryTaskInput input);

// What one delivery works with; `cancelled` and `record_progress` are the task's.
struct DeliveryContext {
  bdl_store::BdlStore* store = nullptr;
  const core::Clock* clock = nullptr;
  std::filesystem::path library_root;
  std::filesystem::path staging_root;
  std::string batch_id;
  std::string product_id;
  std::function<bool()> cancelled;
  std::function<void(json::Value)> record_progress;
  std::uint64_t max_bytes = kLibraryDownloadMaxBytes;
};

struct DeliveredCopy {
  bdl_store::ArtifactCopy copy;
  std::optional<std::string> warning;  // "telvo.library.staging_cleanup_failed"
};

// The delivered copy, or a code ("store_failed", "source_changed", "delivery_not_persisted",
// "inspection_failed", "inspection_rejected", "cancelled", "file_io_failed",
// "replacement_target_conflict", "replacement_reserved_name", "replacement_path_escape",
// "replacement_not_regular", "copy_check_failed", "replacement_file_changed",
// "replacement_recovery_required").
Result<DeliveredCopy, LibraryCode> deliver_library_file(const DeliveryContext& context, const DownloadFile& file);

// Removes what a download of a file that its batch ended without storing left behind when its
// transfer ended without completing (interrupted, cancelled or failed): the partial file at the
// path the front end last reported, only when it is a plain file inside the staging root (a link
// is left alone). A completed download is the user's and stays where the front end stored it; a
// transfer still under way stays the front end's. Best effort.
void remove_partial_download(bdl_store::BdlStore& store, const std::filesystem::path& staging_root,
                             std::string_view download_id);

// The suggested name's last path part, or "file-{id}.bin" when it is empty, over 180 bytes, ends
// in a space or period, starts with ".telvo-", names a reserved device, or holds a control
// character or one of < > : " | ? *.
std::string download_file_name(const std::optional<std::string>& suggested, std::int64_t downloadable_id);

// "whi-" + the current time in nanoseconds since 1970, lowercase hex, at least 16 digits.
std::string new_entry_id();

}  // namespace telvo::acquisition
