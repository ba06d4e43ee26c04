// Download adoption (warehouse.importDownloads): takes finished downloads into the warehouse.
// For each requested download id the event history must end in a completed delivery whose
// staged file is still there, a regular file inside the staging directory, with the reported
// size; the file is copied (flushed before its rows commit) into a new "downloaded_material"
// entry, registered as a local artifact with an original copy, and mapped to its marketplace
// product when the download's URLs name one. The staged file stays where it is.
//
// The task body runs on its task's worker thread against a narrow view of the running task, so
// that the acquisition side needs no task runtime of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/warehouse_operations.hpp"
#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace telvo::core {
class Clock;
}
namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

// What a warehouse task body needs of its running task.
class WarehouseTaskContext {
 public:
  virtual ~WarehouseTaskContext() = default;
  virtual void record_progress(json::Value payload) = 0;
  // Several progress events journalled together (one transaction); by default one by one.
  virtual void record_progress_group(std::vector<json::Value> payloads) {
    for (json::Value& payload : payloads) record_progress(std::move(payload));
  }
  virtual bool cancellation_requested() = 0;
  // A successful end becomes "succeeded_with_warnings".
  virtual void flag_warnings() {}
};

// A body's end: a result value, nothing (cancelled) or an error.
using WarehouseTaskOutcome = Result<std::optional<json::Value>, core::AppErrorV1>;

struct ImportDownloadsRequest {
  std::string correlation_id;
  std::vector<std::string> download_ids;
  std::filesystem::path warehouse_root;
};

struct AdoptedDownload {
  std::string download_id;
  bdl_store::WarehouseEntryDetail entry;
  std::string file_name;
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
  friend bool operator==(const AdoptedDownload&, const AdoptedDownload&) = default;
};
TELVO_JSON_DECLARE_RECORD(AdoptedDownload);

struct WarehouseDownloadAdoptTaskResult {
  std::string correlation_id;
  std::uint64_t downloads_requested = 0;
  std::uint64_t downloads_adopted = 0;
  std::vector<AdoptedDownload> adopted;
};
TELVO_JSON_DECLARE_RECORD(WarehouseDownloadAdoptTaskResult);

enum class DownloadAdoptionErrc {
  StoreFailure,
  IoFailure,
  NoEventHistory,
  NotCompleted,
  StagingFileMissing,
  SizeMismatch,
  HistoryFoldFailure,
  NoFileName,
};

struct DownloadAdoptionError {
  DownloadAdoptionErrc kind = DownloadAdoptionErrc::IoFailure;
  std::string detail;  // database, I/O or fold text; the phase; the stored path
  std::string download_id;
  std::uint64_t found_size = 0;
  std::uint64_t expected_size = 0;
  bool store_busy = false;  // StoreFailure: another connection held the library database
};

std::string format_download_adoption_error(const DownloadAdoptionError& error);
core::AppErrorV1 map_download_adoption_error(const DownloadAdoptionError& error,
                                             std::string_view download_id,
                                             std::string correlation_id);

// The last "/"- or "\"-separated segment, trimmed of white space; none when empty, "." or "..",
// or not one plain file name (a drive prefix, a NUL).
std::optional<std::string> safe_leaf_name(std::string_view text);

// The product key: `candidate` when given, else the owner of the first "/downloadables/{id}"
// among the URLs that the library database knows (lookup failures give none).
std::optional<std::string> resolve_adopted_product(bdl_store::BdlStore& store,
                                                   const std::optional<std::string>& candidate,
                                                   const std::vector<std::string>& urls);

Result<AdoptedDownload, DownloadAdoptionError> adopt_download(
    const std::filesystem::path& warehouse_root, bdl_store::BdlStore& store,
    const core::Clock& clock, std::string_view download_id);

WarehouseTaskOutcome run_import_downloads_task(const ImportDownloadsRequest& request,
                                               bdl_store::BdlStore& store,
                                               const core::Clock& clock,
                                               WarehouseTaskContext& task);

}  // namespace telvo::acquisition
