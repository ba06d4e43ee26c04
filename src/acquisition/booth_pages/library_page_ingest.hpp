// Library and product pages of schemas "0.1" and "0.2" recorded into the catalog, with the legacy
// catalog sync run a library page advances. A library page records each product it lists and
// captures its downloadables; a page that names a run moves the run on (its first page creates
// it and supersedes the other active legacy runs) and completes it on the page without a next
// link. A product page records its one product and its description links, and touches no run.
//
// Called on the page lane's thread, one page at a time; the stores serialise their own access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "acquisition/booth_pages/booth_settings.hpp"
#include "acquisition/common/task_event_sink.hpp"
#include "bdl_store/bdl_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/task_store_error.hpp"

namespace telvo::core {
class Clock;
}
namespace telvo::orchestrator {
class SqliteTaskStore;
}
namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

// A page as the ingest reads it; optional texts are absent rather than empty.
struct LibraryPageRequest {
  std::string schema_version;  // echoed in the result
  std::string html;
  std::string source_url;
  std::string fetched_at;
  std::optional<std::string> run_id;  // the legacy run the page advances
  std::optional<std::string> library_type;
  std::uint64_t page_number = 1;
};

// A page refused for what it is: a run id that is no catalog sync run id or names a task that is
// no legacy run (a page never advances any other task), or a page that is neither a library page
// nor an item page that reads.
enum class PageRefusal : std::uint8_t { run_not_allowed, not_a_library_page };

// A refusal, or the library or task database failure that stopped the page (the products before
// it stay stored; the run is not advanced). A refusal of one item's data is no error: the item is
// listed among the result's rejected items.
using PageIngestError = std::variant<PageRefusal, bdl_store::BdlError, orchestrator::TaskStoreError>;

// {page, pageParsedCount, pageUpsertedCount, pageRejectedCount, nextPageUrl}.
json::Value library_page_progress_payload(std::uint64_t page, std::uint64_t parsed, std::uint64_t upserted,
                                          std::uint64_t rejected, const std::optional<std::string>& next_page_url);

// Records the page and advances its run, if it names one. Answers {schemaVersion, sourceUrl,
// parsedCount, upsertedCount, rejectedItems, nextPageUrl}, each rejected item {index, code,
// reason}. The run's events go to `sink`; `clock` dates a product page's observation.
Result<json::Value, PageIngestError> ingest_library_page(orchestrator::SqliteTaskStore& tasks,
                                                         bdl_store::BdlStore& library, const LibraryPageRequest& page,
                                                         const core::Clock& clock, const TaskEventSink& sink,
                                                         const BoothSettings& settings = default_booth_settings());

}  // namespace telvo::acquisition
