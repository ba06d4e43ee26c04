// The params records of the four library sync requests (catalog.beginLibrarySync,
// catalog.ingestLibraryPage, catalog.finishLibrarySync, catalog.librarySyncStatus). Read from the
// whole params value in object or array form, unknown keys refused; the readers check presence
// and JSON types only, the handler judges the values. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acquisition/records/booth_page_records.hpp"
#include "core/json_record.hpp"

namespace telvo::acquisition {

// How the front end ended a run: "completed", "failed", "cancelled", "page_limit_reached".
enum class LibrarySyncOutcome : std::uint8_t { completed, failed, cancelled, page_limit_reached };
TELVO_JSON_DECLARE_ENUM(LibrarySyncOutcome);

// "Begin".
struct LibrarySyncBegin {
  std::string schema_version;
  std::string run_id;
  std::vector<LibraryType> library_types;
  friend bool operator==(const LibrarySyncBegin&, const LibrarySyncBegin&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibrarySyncBegin);

// "Page".
struct LibrarySyncPage {
  std::string schema_version;
  std::string run_id;
  LibraryType library_type = LibraryType::Bought;
  std::uint64_t page_number = 0;
  std::string source_url;
  std::string html;
  std::string fetched_at;
  friend bool operator==(const LibrarySyncPage&, const LibrarySyncPage&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibrarySyncPage);

// "Finish"; errorCode absent or null gives none (the handler refuses an explicit null first).
struct LibrarySyncFinish {
  std::string schema_version;
  std::string run_id;
  LibrarySyncOutcome outcome = LibrarySyncOutcome::completed;
  std::optional<std::string> error_code;
  friend bool operator==(const LibrarySyncFinish&, const LibrarySyncFinish&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibrarySyncFinish);

// "Status".
struct LibrarySyncStatus {
  std::string schema_version;
  std::string run_id;
  friend bool operator==(const LibrarySyncStatus&, const LibrarySyncStatus&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibrarySyncStatus);

}  // namespace telvo::acquisition
