// The params records of the three library download requests (library.beginDownload,
// library.downloadStatus, library.observeDownload). Read from the whole params value in object or
// array form, unknown keys refused; the readers check JSON types, integer range and presence only.
// Value rules are the request handler's. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::acquisition {

// What the front end saw of one file's transfer; read as the text or as {"name": null}.
enum class Observation : std::uint8_t { started, settled, initiation_failed, cancelled, unconfirmed };
TELVO_JSON_DECLARE_ENUM(Observation);

// The stored copy that a re-download of a downloadable replaces; read under the name "Target".
struct LibraryDownloadTarget {
  std::int64_t downloadable_id = 0;
  std::string copy_id;
  friend bool operator==(const LibraryDownloadTarget&, const LibraryDownloadTarget&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibraryDownloadTarget);

// "Begin"; replacementTargets may be absent (also off the array's end), never null.
struct LibraryDownloadBegin {
  std::string schema_version;
  std::string batch_id;
  std::string product_id;
  std::vector<std::int64_t> downloadable_ids;
  std::vector<LibraryDownloadTarget> replacement_targets;
  friend bool operator==(const LibraryDownloadBegin&, const LibraryDownloadBegin&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibraryDownloadBegin);

// "Status".
struct LibraryDownloadStatus {
  std::string schema_version;
  std::string batch_id;
  friend bool operator==(const LibraryDownloadStatus&, const LibraryDownloadStatus&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibraryDownloadStatus);

// "Observe"; downloadId absent or null gives none (the handler refuses an explicit null first).
struct LibraryDownloadObserve {
  std::string schema_version;
  std::string batch_id;
  std::int64_t downloadable_id = 0;
  Observation outcome = Observation::started;
  std::optional<std::string> download_id;
  friend bool operator==(const LibraryDownloadObserve&, const LibraryDownloadObserve&) = default;
};
TELVO_JSON_DECLARE_RECORD(LibraryDownloadObserve);

}  // namespace telvo::acquisition
