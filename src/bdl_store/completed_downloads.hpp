// The completed-downloads listing: every download whose history folds to a completed transfer
// and whose stored file is still there with the received size, with the warehouse items that
// already hold a copy of an artifact recorded from it.
//
// An operation of BdlStore; any thread. The stored paths, as the front end reported them, are
// looked at without following links and never opened.
#pragma once

#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "bdl_store/download_records.hpp"

namespace telvo::bdl_store {

class BdlStore;

// Rows sorted by completedAt (stable: equal times keep ascending download id order). A history
// that breaks the download-event rules fails the listing with CorruptValue "download_events"
// carrying the rule's text; a missing or resized file only leaves its download out.
BdlResult<std::vector<CompletedDownloadRow>> list_completed_downloads(BdlStore& store);

}  // namespace telvo::bdl_store
