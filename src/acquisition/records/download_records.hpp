// The checkpoint of a library download batch, kept as the progress payload of the batch's task
// (operation "library.download") after each step: the batch with one DownloadFile per file and
// its FilePhase. Written with every key (absent texts as null); read from the task's stored
// payload in object or array form, unknown keys refused. The readers check form only.
//
// Callers: the library download batch code writes and reads checkpoints, the batch status code
// writes phases. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::acquisition {

// "queued", "downloading", "downloaded", "inspecting", "stored", "failed", "cancelled",
// "unconfirmed"; read as the text or as {"name": null}.
enum class FilePhase : std::uint8_t {
  queued,
  downloading,
  downloaded,
  inspecting,
  stored,
  failed,
  cancelled,
  unconfirmed,
};
TELVO_JSON_DECLARE_ENUM(FilePhase);

// One file of the batch; read under the name "File".
struct DownloadFile {
  std::int64_t downloadable_id = 0;
  std::string file_name;
  FilePhase phase = FilePhase::queued;
  std::optional<std::string> download_id;
  std::optional<std::string> error_code;
  std::optional<std::string> entry_id;
  std::optional<std::string> copy_id;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> artifact_sha256;
  bool replaced = false;
  friend bool operator==(const DownloadFile&, const DownloadFile&) = default;
};
TELVO_JSON_DECLARE_RECORD(DownloadFile);

// The batch; read under the name "Checkpoint".
struct DownloadCheckpoint {
  std::string schema_version;  // "0.1" as the batch code writes it
  std::string operation;       // "library.download"
  std::string batch_id;
  std::string product_id;
  std::vector<DownloadFile> files;  // batch order
  std::optional<std::string> adoption_task_id;
  friend bool operator==(const DownloadCheckpoint&, const DownloadCheckpoint&) = default;
};
TELVO_JSON_DECLARE_RECORD(DownloadCheckpoint);

json::Value serialize_download_checkpoint(const DownloadCheckpoint& checkpoint);
json::Value serialize_download_checkpoint_file(const DownloadFile& file);
// The phase's name as a JSON text.
json::Value library_download_file_values(FilePhase phase);

Result<DownloadCheckpoint, json::ReadError> deserialize_download_checkpoint(json::Value value);
Result<DownloadFile, json::ReadError> deserialize_download_file(json::Value value);
// A file's `phase`: a text naming it, or an object whose single member names it.
Result<FilePhase, json::ReadError> deserialize_file_phase_value(json::Value value);

}  // namespace telvo::acquisition
