#include "acquisition/warehouse/warehouse_import.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "acquisition/common/artifact_inspection.hpp"
#include "acquisition/warehouse/item_folder_names.hpp"
#include "acquisition/warehouse/replacement_records.hpp"
#include "acquisition/warehouse/warehouse_error_codes.hpp"
#include "core/utf16.hpp"
#include "formats/zip_entry_names.hpp"
#include "bdl_store/imported_copies.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/io_error.hpp"
#include "core/path_compare.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"

namespace telvo::acquisition {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::uint64_t kProgressBlock = std::uint64_t{16} << 20;
constexpr std::size_t kBatchFiles = 256;
constexpr std::uint64_t kBatchBytes = std::uint64_t{256} << 20;
constexpr auto kBatchAge = std::chrono::seconds(1);
// A direct import copies this many files at once, from windows of files checked in order: the
// copies' reads, digests and writes are most of its time, and the disk flush is one per batch.
constexpr std::size_t kCopyThreads = 3;
constexpr std::size_t kCopyWindow = 32;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

using ImportStep = Result<void, WarehouseImportError>;

Unexpected<WarehouseImportError> failure(WarehouseImportErrc kind, std::string detail = {}) {
  return unexpected(WarehouseImportError{kind, std::move(detail), 0, 0});
}

Unexpected<WarehouseImportError> store_failure(const bdl_store::BdlError& error) {
  WarehouseImportError failed{WarehouseImportErrc::Store, error.to_string()};
  failed.store_busy = bdl_store::is_store_busy(error);
  return unexpected(std::move(failed));
}

Unexpected<WarehouseImportError> io_failure(const core::IoError& error) {
  return failure(WarehouseImportErrc::Io, error.to_string());
}

// A failure of the file system at `path`, which the text names (a source entry that cannot be read
// is found by its name).
Unexpected<WarehouseImportError> io_failure_at(const fs::path& path, const core::IoError& error) {
  return failure(WarehouseImportErrc::Io, path_text(path) + ": " + error.to_string());
}

Unexpected<WarehouseImportError> size_mismatch(const std::string& relative, std::uint64_t reported,
                                               std::uint64_t found) {
  return unexpected(WarehouseImportError{WarehouseImportErrc::CopySizeMismatch, relative, reported, found});
}

std::string component_text(const fs::path& part) {
  return core::path_utf8(part).value_or(std::string(kReplacement));
}

std::string relative_text(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  bool prefixed = true;
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) {
      prefixed = false;
      break;
    }
  }
  std::string out;
  for (auto it = prefixed ? p : path.begin(); it != path.end(); ++it) {
    if (it->empty()) continue;
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out += component_text(*it);
  }
  return out;
}

bool reserved_first_component(std::string_view relative) {
  return is_reserved_item_folder(relative.substr(0, relative.find('/')));
}

// The ".telvo-import-{hex nanos}" suffixes of one process never repeat, so that the temporary
// files of one batch in one folder cannot meet.
std::string next_temporary_name() {
  static std::atomic<std::uint64_t> last{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::uint64_t candidate = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  std::uint64_t previous = last.load();
  while (true) {
    const std::uint64_t chosen = std::max(candidate, previous + 1);
    if (last.compare_exchange_weak(previous, chosen)) {
      candidate = chosen;
      break;
    }
  }
  return import_temporary_name(candidate);
}

struct PendingFile {
  std::string relative_path;
  fs::path temporary;
  fs::path destination;
  std::string digest;
  std::uint64_t size = 0;
  std::optional<std::string> suggested_name;
  bool expand = false;
};

class Copier {
 public:
  // `dropped` collects the temporary files removed instead of renamed into place, for the record of
  // the item folder to check once the copier is gone.
  Copier(const ImportContext& context, bool library_mode, const CancelCheck& is_cancelled,
         const ExpansionProgress& on_progress, WarehouseImportReport& report, std::vector<fs::path>& dropped)
      : context_(context), library_mode_(library_mode), is_cancelled_(is_cancelled),
        on_progress_(on_progress), report_(report), dropped_(dropped) {}

  ~Copier() {
    for (const PendingFile& file : batch_) drop(file.temporary);
  }

  ImportStep run(std::vector<ImportSourceFile>& files);

 private:
  // A file that passed the checks before its copy: its opened source and where it goes.
  struct Admitted {
    const ImportSourceFile* file = nullptr;
    core::File source;
    std::uint64_t size = 0;
    PendingFile pending;
  };

  bool cancelled() const { return is_cancelled_ && is_cancelled_(); }
  // The checks of one file in the import's order: nothing when it is filtered out (its entry added
  // to `filtered`), else the file to copy.
  Result<std::optional<Admitted>, WarehouseImportError> check(const ImportSourceFile& file,
                                                              std::vector<SkippedSourceFile>& filtered);
  ImportStep copy_one(const ImportSourceFile& file, std::vector<SkippedSourceFile>& filtered);
  ImportStep copy_in_windows(std::vector<ImportSourceFile>& files, std::vector<SkippedSourceFile>& filtered);
  // Any thread: it touches only `out`, `buffer` and the list of dropped files.
  ImportStep stream(const ImportSourceFile& file, core::File& source, std::uint64_t size, PendingFile& out,
                    std::vector<char>& buffer);
  ImportStep add_to_batch(PendingFile pending);
  ImportStep flush_batch();
  void drop(const fs::path& temporary) {
    (void)core::remove_file_if_exists(temporary);
    const std::lock_guard<std::mutex> lock(dropped_mutex_);
    dropped_.push_back(temporary);
  }

 public:
  std::string now;
  std::string item_id;
  fs::path item_folder;

 private:
  const ImportContext& context_;
  bool library_mode_;
  const CancelCheck& is_cancelled_;
  const ExpansionProgress& on_progress_;
  WarehouseImportReport& report_;
  std::vector<fs::path>& dropped_;
  std::mutex dropped_mutex_;
  std::vector<PendingFile> batch_;
  // One read buffer for every file of the copy, made at the first one.
  std::vector<char> buffer_;
  std::uint64_t batch_bytes_ = 0;
  std::chrono::steady_clock::time_point batch_started_;
  std::set<std::string> destinations_;
};

ImportStep Copier::stream(const ImportSourceFile& file, core::File& source, std::uint64_t size, PendingFile& out,
                          std::vector<char>& buffer) {
  out.temporary = out.destination.parent_path() / core::path_from_utf8(next_temporary_name());
  auto opened = core::open_new_file(out.temporary);
  if (!opened) return io_failure(opened.error());
  core::File target = std::move(opened).value();
  auto abandon = [&](Unexpected<WarehouseImportError> error) {
    (void)target.close();
    drop(out.temporary);
    return error;
  };
  if (buffer.empty()) buffer.resize(kBufferSize);
  std::uint64_t count = 0;
  core::HashControl control;
  control.buffer = buffer;
  // The copy stops at the first piece past the reported size. The direct copy of
  // warehouse.import has no cancellation point inside a file.
  control.cancelled = [&] { return count > size || (library_mode_ && cancelled()); };
  control.progress = [&](std::uint64_t copied) {
    const std::uint64_t before = count;
    count = copied;
    if (count <= size && library_mode_ && on_progress_ && before / kProgressBlock != count / kProgressBlock) {
      on_progress_(report_.imported.size(), count);
    }
  };
  auto copied = core::copy_hashing(source, target, control);
  if (count > size) return abandon(size_mismatch(file.relative_path, size, count));
  if (!copied && copied.error().kind == core::IoErrc::Cancelled) {
    return abandon(failure(WarehouseImportErrc::Cancelled));
  }
  if (!copied) return abandon(io_failure(copied.error()));
  if (count != size) return abandon(size_mismatch(file.relative_path, size, count));
  // The disk writes of this file go on while the next ones are copied: the batch's one flush
  // then waits for little more than the last files.
  target.start_writeback();
  if (auto closed = target.close(); !closed) {
    drop(out.temporary);
    return io_failure(closed.error());
  }
  out.digest = copied->content_hash();
  out.size = size;
  return {};
}

Result<std::optional<Copier::Admitted>, WarehouseImportError> Copier::check(const ImportSourceFile& file,
                                                                            std::vector<SkippedSourceFile>& filtered) {
  if (cancelled()) return failure(WarehouseImportErrc::Cancelled);
  // Opened without blocking and checked, so that a FIFO or device met here is refused.
  auto opened = core::open_regular_file(file.path, core::LinkPolicy::Refuse);
  if (!opened) {
    if (opened.error().kind == core::IoErrc::NotRegular) {
      return failure(WarehouseImportErrc::Io, path_text(file.path) + ": not a regular file");
    }
    return io_failure_at(file.path, opened.error());
  }
  core::File source = std::move(opened).value();
  const auto st = source.status();
  if (!st) return io_failure_at(file.path, st.error());
  const std::uint64_t size = st->size;
  const std::optional<std::string> suggested = core::path_utf8(file.path.filename());

  std::optional<std::string> reason;
  if (library_mode_) {
    if (size > context_.max_bytes) {
      reason = "size " + std::to_string(size) + " exceeds the allowed maximum " +
               std::to_string(context_.max_bytes);
    }
  } else {
    reason = artifact_rejection_reason({context_.allowed_extensions, context_.max_bytes},
                                       suggested, file.path, size);
  }
  if (!reason && reserved_first_component(file.relative_path)) {
    reason = "path is reserved for expanded and generated content";
  }
  if (!reason && !destinations_.insert(file.relative_path).second) {
    reason = "path collides after text conversion";
  }
  if (reason) {
    filtered.push_back({file.relative_path, size, *reason});
    return std::optional<Admitted>();
  }

  Admitted admitted{&file, std::move(source), size, {}};
  PendingFile& pending = admitted.pending;
  pending.relative_path = file.relative_path;
  pending.destination = item_folder / core::path_from_utf8(file.relative_path);
  pending.suggested_name = suggested;
  pending.expand = library_mode_ && formats::has_zip_extension(file.relative_path);
  if (auto made = core::ensure_directories(pending.destination.parent_path()); !made) {
    return io_failure(made.error());
  }
  admitted.source.advise_sequential();
  return std::optional<Admitted>(std::move(admitted));
}

ImportStep Copier::copy_one(const ImportSourceFile& file, std::vector<SkippedSourceFile>& filtered) {
  TELVO_TRY(std::optional<Admitted> admitted, check(file, filtered));
  if (!admitted) return {};
  TELVO_TRY_VOID(stream(file, admitted->source, admitted->size, admitted->pending, buffer_));
  return add_to_batch(std::move(admitted->pending));
}

ImportStep Copier::copy_in_windows(std::vector<ImportSourceFile>& files, std::vector<SkippedSourceFile>& filtered) {
  struct Checked {
    std::optional<Admitted> admitted;
    std::vector<SkippedSourceFile> skipped;
    ImportStep copied;
  };
  std::vector<std::vector<char>> buffers(kCopyThreads);
  std::size_t next = 0;
  while (next < files.size()) {
    // Checked in order up to the first failure, as one by one; the files before it are copied.
    std::vector<Checked> window;
    std::optional<WarehouseImportError> refused;
    while (next < files.size() && window.size() < kCopyWindow) {
      Checked& checked = window.emplace_back();
      auto admitted = check(files[next++], checked.skipped);
      if (!admitted) {
        window.pop_back();
        refused = std::move(admitted).error();
        break;
      }
      checked.admitted = std::move(admitted).value();
    }
    // Copied by several threads; a copy that fails removes its own temporary file.
    std::atomic<std::size_t> taken{0};
    std::exception_ptr thrown;
    std::mutex thrown_mutex;
    auto copy = [&](std::vector<char>& buffer) {
      try {
        for (std::size_t i = taken++; i < window.size(); i = taken++) {
          Checked& c = window[i];
          if (c.admitted)
            c.copied = stream(*c.admitted->file, c.admitted->source, c.admitted->size, c.admitted->pending, buffer);
        }
      } catch (...) {
        const std::lock_guard<std::mutex> lock(thrown_mutex);
        if (!thrown) thrown = std::current_exception();
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (std::size_t t = 1; t < std::min(kCopyThreads, window.size()); ++t)
        helpers.emplace_back(copy, std::ref(buffers[t]));
      copy(buffers[0]);
    }
    // Every copy made by the window is dropped when one of them threw (an allocation failure).
    if (thrown) {
      for (Checked& c : window) {
        if (c.admitted && c.copied) drop(c.admitted->pending.temporary);
      }
      std::rethrow_exception(thrown);
    }
    // Into the batch in order until the first failure; what was copied after it is dropped.
    std::optional<WarehouseImportError> stop;
    for (Checked& c : window) {
      if (stop) {
        if (c.admitted && c.copied) drop(c.admitted->pending.temporary);
        continue;
      }
      filtered.insert(filtered.end(), c.skipped.begin(), c.skipped.end());
      if (!c.admitted) continue;
      if (!c.copied) {
        stop = std::move(c.copied).error();
        continue;
      }
      if (auto added = add_to_batch(std::move(c.admitted->pending)); !added) stop = std::move(added).error();
    }
    if (!stop) stop = std::move(refused);
    if (stop) return unexpected(std::move(*stop));
  }
  return {};
}

ImportStep Copier::add_to_batch(PendingFile pending) {
  const std::uint64_t size = pending.size;
  if (batch_.empty()) batch_started_ = std::chrono::steady_clock::now();
  batch_bytes_ += size;
  const bool expand = pending.expand;
  batch_.push_back(std::move(pending));
  if (expand || batch_.size() >= kBatchFiles || batch_bytes_ >= kBatchBytes ||
      std::chrono::steady_clock::now() - batch_started_ >= kBatchAge) {
    return flush_batch();
  }
  return {};
}

ImportStep Copier::flush_batch() {
  if (batch_.empty()) return {};
  std::vector<PendingFile> batch = std::move(batch_);
  batch_.clear();
  batch_bytes_ = 0;
  auto drop_temporaries = [&](std::size_t from) {
    for (std::size_t i = from; i < batch.size(); ++i) drop(batch[i].temporary);
  };
  {
    // One flush of the file system for the whole batch instead of one per file.
    if (auto synced = core::sync_file_system(item_folder); !synced) {
      drop_temporaries(0);
      return io_failure(synced.error());
    }
  }
  std::set<fs::path> folders;
  std::vector<bdl_store::ImportedFileRecord> records;
  std::optional<WarehouseImportError> stop;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const PendingFile& file = batch[i];
    if (auto renamed = core::rename_path(file.temporary, file.destination); !renamed) {
      stop = WarehouseImportError{WarehouseImportErrc::Io, renamed.error().to_string(), 0, 0};
      drop_temporaries(i);
      break;
    }
    folders.insert(file.destination.parent_path());
    const auto st = core::link_status(file.destination);
    if (!st) {
      stop = WarehouseImportError{WarehouseImportErrc::Io, st.error().to_string(), 0, 0};
      drop_temporaries(i + 1);
      break;
    }
    if (st->size != file.size) {
      stop = WarehouseImportError{WarehouseImportErrc::CopySizeMismatch, file.relative_path,
                                  file.size, st->size};
      drop_temporaries(i + 1);
      break;
    }
    bdl_store::ImportedFileRecord& record = records.emplace_back();
    record.sighting.artifact_sha256 = file.digest;
    record.sighting.size_bytes = static_cast<std::int64_t>(file.size);
    record.sighting.suggested_file_name = file.suggested_name;
    record.sighting.first_seen_at = now;
    record.relative_path = file.relative_path;
    record.stored_path = core::path_utf8_lossy(file.destination);
  }
  for (const fs::path& folder : folders) {
    if (!stop) {
      if (auto synced = core::sync_directory(folder); !synced) {
        stop = WarehouseImportError{WarehouseImportErrc::Io, synced.error().to_string(), 0, 0};
      }
    }
  }
  // Files renamed before a failure are on the disk and still get their rows.
  const bdl_store::ImportedCopiesOutcome recorded =
      bdl_store::record_imported_copies(*context_.store, item_id, records, now);
  std::vector<ProgressPoint> points;
  for (std::size_t i = 0; i < recorded.copies.size(); ++i) {
    const PendingFile& file = batch[i];
    if (file.expand) {
      publish_batch_progress(points, context_.on_batch_progress, on_progress_);
      points.clear();
      ExpansionReport expansion = expand_archive_copy(*context_.store, context_.warehouse_root,
                                                      recorded.copies[i], now, is_cancelled_,
                                                      on_progress_);
      if (!report_.expansions) report_.expansions.emplace();
      report_.expansions->push_back(std::move(expansion));
    }
    report_.imported.push_back({file.relative_path, file.digest, file.size});
    points.push_back({report_.imported.size(), file.size});
  }
  publish_batch_progress(points, context_.on_batch_progress, on_progress_);
  if (recorded.error) return store_failure(*recorded.error);
  if (stop) return unexpected(std::move(*stop));
  return {};
}

ImportStep Copier::run(std::vector<ImportSourceFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const ImportSourceFile& a, const ImportSourceFile& b) {
    return a.relative_path < b.relative_path;
  });
  std::vector<SkippedSourceFile> filtered;
  auto copy_all = [&]() -> ImportStep {
    // The library intake reports progress inside a file and may be cancelled there: one at a time.
    if (!library_mode_) return copy_in_windows(files, filtered);
    for (const ImportSourceFile& file : files) TELVO_TRY_VOID(copy_one(file, filtered));
    return {};
  };
  if (auto done = copy_all(); !done) {
    // The files copied before the failure keep their records.
    auto flushed = flush_batch();
    report_.skipped.insert(report_.skipped.end(), filtered.begin(), filtered.end());
    (void)flushed;
    return done;
  }
  TELVO_TRY_VOID(flush_batch());
  report_.skipped.insert(report_.skipped.end(), filtered.begin(), filtered.end());
  return {};
}

}  // namespace

std::string path_text(const fs::path& path) {
  // Spelt as the system spells paths: the whole root ("/"; on Windows a drive or share), then the
  // components joined by the system's separator (on Windows a slash becomes a backslash).
  constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
  // Parsed again: libstdc++ leaves a root directory's own slash in place after make_preferred.
  const fs::path preferred(fs::path(path).make_preferred().native());
  std::string out = component_text(preferred.root_path());
  bool first = true;
  for (const auto& part : preferred.relative_path()) {
    if (!first) out.push_back(kSeparator);
    out += component_text(part);
    first = false;
  }
  return out;
}

std::string format_import_error(const WarehouseImportError& error) {
  switch (error.kind) {
    case WarehouseImportErrc::Store:
      return error.detail;
    case WarehouseImportErrc::Io:
      return "warehouse import failed: " + error.detail;
    case WarehouseImportErrc::UnnamedSource:
      return "source folder " + error.detail + " has no name for the entry";
    case WarehouseImportErrc::OverlapsWarehouse:
      return "source folder " + error.detail + " is inside the warehouse root";
    case WarehouseImportErrc::CopySizeMismatch:
      return "copied " + error.detail + " is " + std::to_string(error.found_size) +
             " bytes, source reported " + std::to_string(error.reported_size);
    case WarehouseImportErrc::InvalidEntryName:
      return error.detail + " cannot be an entry name";
    case WarehouseImportErrc::OutsideReviewedRoot:
      return error.detail + " is not a path inside its reviewed root";
    case WarehouseImportErrc::Cancelled:
      return "import cancelled";
  }
  return {};
}

core::AppErrorV1 map_import_error(const WarehouseImportError& error, std::string correlation_id,
                                  const fs::path& folder) {
  std::string code(kWarehouseInvalidSource);
  core::ErrorCategory category = core::ErrorCategory::validation;
  switch (error.kind) {
    case WarehouseImportErrc::Store:
      code = kWarehouseStoreFailed;
      category = core::ErrorCategory::internal;
      break;
    case WarehouseImportErrc::Io:
      code = kWarehouseImportIoFailed;
      category = core::ErrorCategory::external_failure;
      break;
    case WarehouseImportErrc::CopySizeMismatch:
      code = kWarehouseCopySizeMismatch;
      category = core::ErrorCategory::external_failure;
      break;
    case WarehouseImportErrc::Cancelled:
      code = kWarehouseImportCancelled;
      category = core::ErrorCategory::external_failure;
      break;
    default:
      break;
  }
  core::AppErrorV1 app = core::new_app_error(std::move(code), category,
                                             "errors.warehouse.importFailed",
                                             std::move(correlation_id));
  app = core::app_error_with_param(std::move(app), "folder", path_text(folder));
  app = core::app_error_with_param(std::move(app), "reason", format_import_error(error));
  app.recoverable = true;
  app.retryable = error.kind == WarehouseImportErrc::Store && error.store_busy;
  return app;
}

void publish_batch_progress(const std::vector<ProgressPoint>& points, const BatchProgress& on_batch,
                            const ExpansionProgress& on_progress) {
  if (points.empty()) return;
  if (on_batch) {
    on_batch(points);
    return;
  }
  if (!on_progress) return;
  for (const ProgressPoint& point : points) on_progress(point.files, point.bytes);
}

Result<void, WarehouseImportError> scan_source_folder(const fs::path& base, const fs::path& folder,
                                                      std::vector<ImportSourceFile>& files,
                                                      std::vector<SkippedSourceFile>& skipped,
                                                      const CancelCheck& is_cancelled) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return io_failure_at(folder, core::IoError::from_error_code(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (is_cancelled && is_cancelled()) return failure(WarehouseImportErrc::Cancelled);
    const fs::path path = it->path();
    // Read without following a link (a symbolic link or junction on Windows). An entry whose
    // metadata cannot be read fails the import by its name: on Windows a file named like a device
    // ("CON") is not reachable by its Win32 path.
    const auto status = core::link_status(path);
    if (!status) return io_failure_at(path, status.error());
    const std::string relative = relative_text(path, base);
    switch (status->type) {
      case core::EntryType::Symlink:
        skipped.push_back({relative, std::nullopt, "links/reparse points are not copied"});
        break;
      case core::EntryType::Directory:
        TELVO_TRY_VOID(scan_source_folder(base, path, files, skipped, is_cancelled));
        break;
      case core::EntryType::File:
        files.push_back({relative, path});
        break;
      case core::EntryType::Other:
        // A FIFO, socket or device has no content to copy, and opening a FIFO would block.
        skipped.push_back({relative, std::nullopt, "not a regular file"});
        break;
    }
  }
  if (ec) return io_failure_at(folder, core::IoError::from_error_code(ec));
  return {};
}

ImportResult copy_into_warehouse(const ImportContext& context, const std::string& display_name,
                                 std::vector<ImportSourceFile> files,
                                 std::vector<SkippedSourceFile> skipped, bool library_mode,
                                 const CancelCheck& is_cancelled,
                                 const ExpansionProgress& on_progress) {
  const std::string now = context.clock->now_timestamp();
  if (auto made = core::ensure_directories_flushed(context.warehouse_root); !made) return io_failure(made.error());
  auto item = bdl_store::insert_warehouse_item(*context.store, display_name, "imported_material", now);
  if (!item) return store_failure(item.error());
  const fs::path item_folder = context.warehouse_root / core::path_from_utf8(item->folder_name);
  if (auto made = core::ensure_directories_flushed(item_folder); !made) return io_failure(made.error());

  // The item folder is recorded before the first temporary file exists, for the start-up recovery;
  // the record goes once the copier has left none behind.
  auto record = ReplacementRecord::begin(context.warehouse_root, item->folder_name);
  if (!record) return io_failure(record.error());
  WarehouseImportReport report;
  report.skipped = std::move(skipped);
  std::vector<fs::path> dropped;
  ImportStep copied;
  {
    Copier copier(context, library_mode, is_cancelled, on_progress, report, dropped);
    copier.now = now;
    copier.item_id = item->warehouse_item_id;
    copier.item_folder = item_folder;
    copied = copier.run(files);
  }
  record->finish(dropped);
  TELVO_TRY_VOID(std::move(copied));
  auto detail = bdl_store::get_warehouse_entry_detail(
      *context.store, item->warehouse_item_id, bdl_store::ArtifactMode::UseOriginalUnitypackage);
  if (!detail) return store_failure(detail.error());
  if (!*detail) return failure(WarehouseImportErrc::Store, "warehouse item not found after the copy");
  report.entry = std::move(**detail);
  return report;
}

ImportResult intake_import_source(const ImportContext& context, const fs::path& source,
                                  bool library_mode, bool paths_mode,
                                  const CancelCheck& is_cancelled,
                                  const ExpansionProgress& on_progress) {
  if (is_cancelled && is_cancelled()) return failure(WarehouseImportErrc::Cancelled);
  bool folder_source = true;
  if (paths_mode) {
    const auto status = core::link_status(source);
    if (!status) return io_failure_at(source, status.error());
    if (status->type == core::EntryType::Symlink) {
      return failure(WarehouseImportErrc::Io, "intake requires an ordinary file or folder");
    }
    folder_source = status->type == core::EntryType::Directory;
  }
  fs::path trimmed = source;
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  const fs::path name_part = trimmed.filename();
  const std::string name = core::path_utf8(name_part).value_or("");
  if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) {
    return failure(WarehouseImportErrc::UnnamedSource, path_text(source));
  }
  // Both sides in the form the file system gives them, so that another spelling of the same folder
  // (on Windows other letter case, a short name, a trailing dot) is the same folder here too.
  const auto canonical_source = core::canonical_path(source);
  if (!canonical_source) return io_failure_at(source, canonical_source.error());
  if (auto made = core::ensure_directories(context.warehouse_root); !made) {
    return io_failure_at(context.warehouse_root, made.error());
  }
  const auto canonical_root = core::canonical_path(context.warehouse_root);
  if (!canonical_root) return io_failure_at(context.warehouse_root, canonical_root.error());
  if (core::path_within_by_components(*canonical_source, *canonical_root) ||
      (paths_mode && folder_source && core::path_within_by_components(*canonical_root, *canonical_source))) {
    return failure(WarehouseImportErrc::OverlapsWarehouse, path_text(source));
  }
  std::vector<ImportSourceFile> files;
  std::vector<SkippedSourceFile> skipped;
  if (folder_source) {
    // Walked in its canonical form: on Windows a folder written with a trailing dot or space names
    // it only as the last component, not with the entries' names after it.
    TELVO_TRY_VOID(scan_source_folder(*canonical_source, *canonical_source, files, skipped, is_cancelled));
  } else {
    files.push_back({name, source});
  }
  return copy_into_warehouse(context, name, std::move(files), std::move(skipped), library_mode,
                             is_cancelled, on_progress);
}

}  // namespace telvo::acquisition
