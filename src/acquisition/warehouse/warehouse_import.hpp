// The copy into the warehouse: one source (a folder, or a single file for library.importPaths)
// becomes one new warehouse item. The source is checked (named, outside the warehouse root),
// its files listed without following links, each accepted file copied into the item folder
// with its digest taken while it is written, registered as a local artifact with an original
// copy, and stored ZIP files expanded (library methods only).
//
// Durability comes in batches: files go to temporary names beside their destinations
// (item_folder_names.hpp; the next start removes those a killed process left), and a batch (256
// files, 256 MiB, one second, or up to a ZIP file) is flushed to the disk once, renamed into
// place, its folders flushed, then recorded in one library transaction. Nothing is rolled back: a
// failure leaves the item with the files recorded before it.
//
// Runs on the calling task's thread; takes no lock of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acquisition/records/warehouse_import_records.hpp"
#include "acquisition/warehouse/zip_intake.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"

namespace telvo::core {
class Clock;
}

namespace telvo::acquisition {

// The per-file progress of one recorded batch.
struct ProgressPoint {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
using BatchProgress = std::function<void(const std::vector<ProgressPoint>&)>;

struct ImportContext {
  std::filesystem::path warehouse_root;
  std::vector<std::string> allowed_extensions{"unitypackage", "zip"};
  std::uint64_t max_bytes = std::uint64_t{1} << 33;
  bdl_store::BdlStore* store = nullptr;
  const core::Clock* clock = nullptr;
  // Takes a batch's per-file progress as one group; unset, each point goes to the import's
  // progress callback on its own.
  BatchProgress on_batch_progress;
};

struct ImportSourceFile {
  std::string relative_path;  // "/"-separated; undecodable parts are U+FFFD
  std::filesystem::path path;
};

enum class WarehouseImportErrc {
  Store,
  Io,
  UnnamedSource,
  OverlapsWarehouse,
  CopySizeMismatch,
  InvalidEntryName,
  OutsideReviewedRoot,
  Cancelled,
};

struct WarehouseImportError {
  WarehouseImportErrc kind = WarehouseImportErrc::Io;
  std::string detail;  // store or I/O text, path or name text
  std::uint64_t reported_size = 0;  // CopySizeMismatch: the source's size
  std::uint64_t found_size = 0;     // CopySizeMismatch: the size found
  bool store_busy = false;          // Store: another connection held the library database
};

using ImportResult = Result<WarehouseImportReport, WarehouseImportError>;

std::string format_import_error(const WarehouseImportError& error);
core::AppErrorV1 map_import_error(const WarehouseImportError& error, std::string correlation_id,
                                  const std::filesystem::path& folder);

// The path as text, every component that is not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

ImportResult intake_import_source(const ImportContext& context,
                                  const std::filesystem::path& source, bool library_mode,
                                  bool paths_mode, const CancelCheck& is_cancelled,
                                  const ExpansionProgress& on_progress);

Result<void, WarehouseImportError> scan_source_folder(const std::filesystem::path& base,
                                                      const std::filesystem::path& folder,
                                                      std::vector<ImportSourceFile>& files,
                                                      std::vector<SkippedSourceFile>& skipped,
                                                      const CancelCheck& is_cancelled);

ImportResult copy_into_warehouse(const ImportContext& context, const std::string& display_name,
                                 std::vector<ImportSourceFile> files,
                                 std::vector<SkippedSourceFile> skipped, bool library_mode,
                                 const CancelCheck& is_cancelled,
                                 const ExpansionProgress& on_progress);

// Publishes the per-file progress of one recorded batch, in order: as one group when the
// context takes groups (one journal transaction for the batch), else point by point.
void publish_batch_progress(const std::vector<ProgressPoint>& points,
                            const BatchProgress& on_batch, const ExpansionProgress& on_progress);

}  // namespace telvo::acquisition
