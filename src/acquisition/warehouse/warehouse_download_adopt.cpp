#include "acquisition/warehouse/warehouse_download_adopt.hpp"

#include <cerrno>
#include <charconv>
#include <system_error>

#include "acquisition/common/artifact_inspection.hpp"
#include "acquisition/common/download_staging.hpp"
#include "acquisition/common/hashed_copy.hpp"
#include "acquisition/warehouse/warehouse_error_codes.hpp"
#include "bdl_store/download_event_rules.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/io_error.hpp"
#include "core/json_codec.hpp"
#include "core/path_compare.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"

namespace telvo::acquisition {

namespace fs = std::filesystem;

TELVO_JSON_RECORD(AdoptedDownload, "AdoptedDownload", refuse_unknown,
                  field<&R::download_id>("downloadId"), field<&R::entry>("entry"),
                  field<&R::file_name>("fileName"), field<&R::artifact_sha256>("artifactSha256"),
                  field<&R::size_bytes>("sizeBytes"))

TELVO_JSON_RECORD(WarehouseDownloadAdoptTaskResult, "WarehouseDownloadAdoptTaskResult",
                  refuse_unknown, field<&R::correlation_id>("correlationId"),
                  field<&R::downloads_requested>("downloadsRequested"),
                  field<&R::downloads_adopted>("downloadsAdopted"), field<&R::adopted>("adopted"))

namespace {

struct DownloadAdoptedProgress {
  std::string kind = "warehouse.importDownloads.downloadAdopted";
  std::string download_id;
  std::string entry_id;
  std::uint64_t downloads_adopted = 0;
};
TELVO_JSON_RECORD(DownloadAdoptedProgress, "DownloadAdoptedProgress", refuse_unknown,
                  field<&R::kind>("kind"), field<&R::download_id>("downloadId"),
                  field<&R::entry_id>("entryId"), field<&R::downloads_adopted>("downloadsAdopted"))

struct AdoptionCancelledProgress {
  std::string kind = "warehouse.importDownloads.cancelled";
  std::string cancelled_before_download_id;
  std::uint64_t downloads_adopted = 0;
};
TELVO_JSON_RECORD(AdoptionCancelledProgress, "AdoptionCancelledProgress", refuse_unknown,
                  field<&R::kind>("kind"),
                  field<&R::cancelled_before_download_id>("cancelledBeforeDownloadId"),
                  field<&R::downloads_adopted>("downloadsAdopted"))

using Adoption = Result<AdoptedDownload, DownloadAdoptionError>;

Unexpected<DownloadAdoptionError> adoption_failure(DownloadAdoptionErrc kind, std::string_view id,
                                                   std::string detail = {}) {
  return unexpected(DownloadAdoptionError{kind, std::move(detail), std::string(id), 0, 0});
}

DownloadAdoptionError adoption_store_failure(std::string_view id, const bdl_store::BdlError& error) {
  DownloadAdoptionError failed{DownloadAdoptionErrc::StoreFailure, error.to_string(), std::string(id), 0, 0};
  failed.store_busy = bdl_store::is_store_busy(error);
  return failed;
}

Unexpected<DownloadAdoptionError> io_failure(std::string_view id, const core::IoError& error) {
  return adoption_failure(DownloadAdoptionErrc::IoFailure, id, error.to_string());
}

std::string_view phase_text(bdl_store::DownloadTransferState state) {
  using S = bdl_store::DownloadTransferState;
  switch (state) {
    case S::Queued: return "queued";
    case S::Downloading: return "downloading";
    case S::Interrupted: return "interrupted";
    case S::TransferDone: return "transfer_done";
    case S::Cancelled: return "cancelled";
    case S::Failed: return "failed";
  }
  return "failed";
}

DownloadAdoptionError map_download_history_error(const bdl_store::DownloadEventError& error,
                                                  std::string_view id) {
  if (error.kind == bdl_store::DownloadEventError::Kind::LibraryDatabase) {
    return adoption_store_failure(id, error.database);
  }
  return {DownloadAdoptionErrc::HistoryFoldFailure, bdl_store::format_download_event_error(error),
          std::string(id), 0, 0};
}

// The digits directly after the first `marker` of the text, if any.
std::optional<std::string_view> digits_after(std::string_view url, std::string_view marker) {
  const std::size_t at = url.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t end = at + marker.size();
  const std::size_t start = end;
  while (end < url.size() && core::is_digit(url[end])) ++end;
  if (end == start) return std::nullopt;
  return url.substr(start, end - start);
}

std::string display_name_of(const std::string& name, std::string_view download_id) {
  const std::size_t dot = name.rfind('.');
  const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  const bool blank = stem.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
  return blank ? std::string(download_id) : stem;
}

// Copies the staged file into a new file and flushes it and its folder; gives the digest text
// of the bytes written and their count.
Result<std::pair<std::string, std::uint64_t>, core::IoError> copy_and_flush(core::File& source, const fs::path& target) {
  TELVO_TRY(core::File out, core::open_truncated_file(target, core::LinkPolicy::Refuse));
  TELVO_TRY(auto copied, copy_hashing_and_close(source, std::move(out)));
  TELVO_TRY_VOID(core::sync_directory(target.parent_path()));
  return copied;
}

}  // namespace

std::string format_download_adoption_error(const DownloadAdoptionError& e) {
  switch (e.kind) {
    case DownloadAdoptionErrc::StoreFailure:
      return e.detail;
    case DownloadAdoptionErrc::IoFailure:
      return "download adoption failed: " + e.detail;
    case DownloadAdoptionErrc::NoEventHistory:
      return "download " + e.download_id + " has no event history in BDL";
    case DownloadAdoptionErrc::NotCompleted:
      return "download " + e.download_id + " is not a completed delivery (phase " + e.detail + ")";
    case DownloadAdoptionErrc::StagingFileMissing:
      return "download " + e.download_id + ": staging file " + e.detail + " is gone";
    case DownloadAdoptionErrc::SizeMismatch:
      return "download " + e.download_id + ": file is " + std::to_string(e.found_size) +
             " bytes, the completed delivery reported " + std::to_string(e.expected_size);
    case DownloadAdoptionErrc::HistoryFoldFailure:
      return "download event history failed to fold: " + e.detail;
    case DownloadAdoptionErrc::NoFileName:
      return "download " + e.download_id + " has no usable file name";
  }
  return {};
}

core::AppErrorV1 map_download_adoption_error(const DownloadAdoptionError& error,
                                             std::string_view download_id,
                                             std::string correlation_id) {
  std::string code;
  core::ErrorCategory category = core::ErrorCategory::external_failure;
  switch (error.kind) {
    case DownloadAdoptionErrc::StoreFailure:
    case DownloadAdoptionErrc::HistoryFoldFailure:
      code = kWarehouseStoreFailed;
      category = core::ErrorCategory::internal;
      break;
    case DownloadAdoptionErrc::IoFailure:
      code = kWarehouseAdoptIoFailed;
      break;
    case DownloadAdoptionErrc::NoEventHistory:
    case DownloadAdoptionErrc::NotCompleted:
    case DownloadAdoptionErrc::NoFileName:
      code = kWarehouseDownloadNotCompleted;
      category = core::ErrorCategory::validation;
      break;
    case DownloadAdoptionErrc::StagingFileMissing:
      code = kWarehouseStagingFileMissing;
      break;
    case DownloadAdoptionErrc::SizeMismatch:
      code = kWarehouseCopySizeMismatch;
      break;
  }
  core::AppErrorV1 app = core::new_app_error(std::move(code), category,
                                             "errors.warehouse.adoptFailed", std::move(correlation_id));
  app = core::app_error_with_param(std::move(app), "downloadId", std::string(download_id));
  app = core::app_error_with_param(std::move(app), "reason", format_download_adoption_error(error));
  app.recoverable = true;
  app.retryable = error.kind == DownloadAdoptionErrc::StoreFailure && error.store_busy;
  return app;
}

std::optional<std::string> safe_leaf_name(std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const std::size_t slash = path.rfind('/');
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!core::is_valid_utf8(leaf)) return std::nullopt;
  leaf = std::string(core::trim_unicode_white_space(leaf));
  if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
  if (leaf.find('\0') != std::string::npos) return std::nullopt;
  const bool drive = leaf.size() >= 2 && leaf[1] == ':' && (core::is_alpha(leaf[0]));
  if (drive) return std::nullopt;
  return leaf;
}

std::optional<std::string> resolve_adopted_product(bdl_store::BdlStore& store,
                                                   const std::optional<std::string>& candidate,
                                                   const std::vector<std::string>& urls) {
  if (candidate) return candidate;
  for (const std::string& url : urls) {
    const auto digits = digits_after(url, "/downloadables/");
    if (!digits) continue;
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(digits->data(), digits->data() + digits->size(), id);
    if (ec != std::errc() || end != digits->data() + digits->size()) continue;
    auto product = bdl_store::find_product_by_downloadable(store, id);
    if (!product) return std::nullopt;
    return *product;
  }
  return std::nullopt;
}

Adoption adopt_download(const fs::path& warehouse_root, bdl_store::BdlStore& store,
                        const core::Clock& clock, std::string_view download_id) {
  // 1. The completed delivery, or why there is none.
  auto completed = bdl_store::fold_download_events(store, download_id);
  if (!completed) return unexpected(map_download_history_error(completed.error(), download_id));
  if (!*completed) {
    auto fold = bdl_store::fold_download_history_for_adoption(store, download_id);
    if (!fold) return unexpected(map_download_history_error(fold.error(), download_id));
    if (!*fold) return adoption_failure(DownloadAdoptionErrc::NoEventHistory, download_id);
    return adoption_failure(DownloadAdoptionErrc::NotCompleted, download_id,
                            std::string(phase_text((*fold)->state)));
  }
  const bdl_store::CompletedDownload& delivery = **completed;

  // 2. The staged file: a regular file (no link) inside the staging directory, never a path
  // that the event history could point anywhere else.
  const fs::path stored(core::path_from_utf8(delivery.stored_path));
  const auto st = core::link_status(stored);
  if (!st) {
    if (st.error().os_code == ENOENT || st.error().os_code == ENOTDIR) {
      return adoption_failure(DownloadAdoptionErrc::StagingFileMissing, download_id, delivery.stored_path);
    }
    return io_failure(download_id, st.error());
  }
  const auto staging = core::canonical_path(download_staging_root(warehouse_root));
  const auto canonical_stored = staging ? core::canonical_path(stored) : staging;
  if (!canonical_stored || st->type != core::EntryType::File ||
      !core::path_within_by_components(*canonical_stored, *staging) ||
      core::paths_equal_by_components(*canonical_stored, *staging)) {
    return adoption_failure(DownloadAdoptionErrc::IoFailure, download_id,
                            "staged file is not a regular file inside the staging directory");
  }
  const std::uint64_t size = st->size;
  if (size != delivery.received_bytes) {
    return unexpected(DownloadAdoptionError{DownloadAdoptionErrc::SizeMismatch, {},
                                            std::string(download_id), size, delivery.received_bytes});
  }

  // 3, 4. Names.
  std::optional<std::string> name;
  if (delivery.suggested_file_name) name = safe_leaf_name(*delivery.suggested_file_name);
  if (!name) {
    const std::string leaf = core::path_utf8(stored.filename()).value_or("");
    if (!leaf.empty() && core::is_valid_utf8(leaf)) name = safe_leaf_name(leaf);
  }
  if (!name) return adoption_failure(DownloadAdoptionErrc::NoFileName, download_id);
  const std::string display_name = display_name_of(*name, download_id);

  // 5-7. Timestamp, entry, folder.
  const std::string now = clock.now_timestamp();
  auto item = bdl_store::insert_warehouse_item(store, display_name, "downloaded_material", now);
  if (!item) return unexpected(adoption_store_failure(download_id, item.error()));
  const fs::path folder = warehouse_root / core::path_from_utf8(item->folder_name);
  if (auto made = core::ensure_directories(folder); !made) return io_failure(download_id, made.error());

  // 8-10. Copy (flushed before its rows), size, digest of the bytes written.
  auto source = core::open_regular_file(stored, core::LinkPolicy::Refuse);
  if (!source) return io_failure(download_id, source.error());
  const fs::path target = folder / core::path_from_utf8(*name);
  auto copied = copy_and_flush(*source, target);
  if (!copied) return io_failure(download_id, copied.error());
  const auto copy_st = core::link_status(target);
  if (!copy_st) return io_failure(download_id, copy_st.error());
  if (copy_st->size != size) {
    return unexpected(DownloadAdoptionError{DownloadAdoptionErrc::SizeMismatch, {}, std::string(download_id),
                                            copy_st->size, size});
  }
  const std::string identity = copied->first;

  // 11-13. Artifact, inspection mark, original copy.
  auto store_failure = [&](const bdl_store::BdlError& error) {
    return unexpected(adoption_store_failure(download_id, error));
  };
  auto ensured = bdl_store::ensure_local_artifact(
      store, {identity, static_cast<std::int64_t>(size), *name, std::string(download_id), now});
  if (!ensured) return store_failure(ensured.error());
  if (!ensured->already_recorded) {
    auto moved = bdl_store::transition_artifact_inspection_state(
        store, identity, bdl_store::InspectionState::Inspected, now, std::nullopt);
    if (!moved) return store_failure(moved.error());
  }
  auto copy = bdl_store::insert_artifact_copy(store, item->warehouse_item_id, identity, *name,
                                              core::path_utf8_lossy(target), bdl_store::CopyRole::Original, now);
  if (!copy) return store_failure(copy.error());

  // 14. Product mapping; its outcome does not matter to the adoption.
  std::vector<std::string> urls{delivery.source_url};
  urls.insert(urls.end(), delivery.url_chain.begin(), delivery.url_chain.end());
  std::optional<std::string> candidate;
  for (const std::string& url : urls) {
    if (const auto digits = digits_after(url, "/items/")) {
      candidate = "booth:" + std::string(*digits);
      break;
    }
  }
  if (const auto product = resolve_adopted_product(store, candidate, urls)) {
    (void)bdl_store::insert_artifact_mapping(store, identity, *product, std::nullopt,
                                             std::string("download_adoption"), now);
  }

  // 15. The entry as recorded.
  auto detail = bdl_store::get_warehouse_entry_detail(store, item->warehouse_item_id,
                                                      bdl_store::ArtifactMode::UseOriginalUnitypackage);
  if (!detail) return store_failure(detail.error());
  if (!*detail) {
    return adoption_failure(DownloadAdoptionErrc::StoreFailure, download_id,
                            "the entry was created in this adoption");
  }
  return AdoptedDownload{std::string(download_id), std::move(**detail), *name, identity, size};
}

WarehouseTaskOutcome run_import_downloads_task(const ImportDownloadsRequest& request,
                                               bdl_store::BdlStore& store, const core::Clock& clock,
                                               WarehouseTaskContext& task) {
  WarehouseDownloadAdoptTaskResult result;
  result.correlation_id = request.correlation_id;
  result.downloads_requested = request.download_ids.size();
  for (const std::string& id : request.download_ids) {
    if (task.cancellation_requested()) {
      auto payload = json::to_value(AdoptionCancelledProgress{
          "warehouse.importDownloads.cancelled", id, result.adopted.size()});
      if (payload) task.record_progress(std::move(payload).value());
      return std::optional<json::Value>();
    }
    auto adopted = adopt_download(request.warehouse_root, store, clock, id);
    if (!adopted) return unexpected(map_download_adoption_error(adopted.error(), id, request.correlation_id));
    result.adopted.push_back(std::move(*adopted));
    auto payload = json::to_value(DownloadAdoptedProgress{
        "warehouse.importDownloads.downloadAdopted", id,
        result.adopted.back().entry.warehouse_item_id, result.adopted.size()});
    if (payload) task.record_progress(std::move(payload).value());
  }
  result.downloads_adopted = result.adopted.size();
  auto value = json::to_value(result);
  if (!value) {
    return unexpected(core::new_app_error(std::string(kWarehouseStoreFailed), core::ErrorCategory::internal,
                                          "errors.warehouse.adoptFailed", request.correlation_id));
  }
  return std::optional<json::Value>(std::move(value).value());
}

}  // namespace telvo::acquisition
