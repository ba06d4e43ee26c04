// The reconcile follow-up: after library content changed (a sync run finished well, a task stored
// downloaded files or imported folders), stored copies that hold the content of a library file
// without being one are handed to one "library.reconcileSources" task per trigger key.
//
// Runs under the service's "library download mutations" lock, so one key never yields two tasks.
// Called on the frame loop thread (catalog route) and on the follow-up threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "acquisition/library_downloads/library_download_service.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/library_evidence.hpp"

namespace telvo::acquisition {

// The copies to prove: originals that are neither a library file nor an archive member of one,
// outside removed local entries, whose digest is that of a library file or a current member.
std::vector<bdl_store::LibraryCopyRow> select_reconcile_copies(const std::vector<bdl_store::LibraryCopyRow>& rows,
                                                               const bdl_store::RemovedIdSet& removed_entries);

// [[copy id, digest], ...] as compact JSON text, in row order.
std::string reconcile_fingerprint(const std::vector<bdl_store::LibraryCopyRow>& copies);

// The task id for `trigger_key` ("sync:{run id}" or "acquisition:{task id}"): the one submitted
// before under that key, or a new one; none when there is nothing to prove; "store_failed", or the
// task database's own refusal by its code (orchestrator::task_journal_refusal_of_code).
Result<std::optional<std::string>, LibraryCode> submit_library_reconcile(LibraryDownloadService& service,
                                                                         std::string_view trigger_key);

}  // namespace telvo::acquisition
