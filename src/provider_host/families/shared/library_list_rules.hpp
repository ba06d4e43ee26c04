// The list rules with which the download, warehouse and library import methods read their
// requests: one attempt of a download's event history, the download ids of
// "warehouse.importDownloads", the source paths of the import methods and their collision keys.
// A failed rule is answered "telvo.warehouse.invalid_params" and nothing is imported.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/download_records.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"

namespace telvo::provider_host {

// Narrows a download's history, in place, to the events of one attempt.
void filter_download_events_by_key(std::vector<bdl_store::StoredDownloadEvent>& history, std::uint32_t attempt);

// The params of "warehouse.importDownloads": `downloadIds` and no other key, a non-empty array of
// non-empty strings, in order (repeats kept).
struct DownloadIdsParams {
  std::vector<std::string> download_ids;
  friend bool operator==(const DownloadIdsParams&, const DownloadIdsParams&) = default;
};
TELVO_JSON_DECLARE_RECORD(DownloadIdsParams);

// The download ids of a params object read by DownloadIdsParams' table; none when a rule fails.
std::optional<std::vector<std::string>> collect_download_id_texts(const json::Value& params);

// The source path texts of an import: non-empty, each a non-empty text without NUL (a NUL would
// cut the path at the system call and name another folder).
bool valid_source_path_texts(const std::vector<std::string>& texts);

// The array under `key`, a list of texts that valid_source_path_texts takes; none when a rule
// fails.
std::optional<std::vector<std::filesystem::path>> collect_source_path_values(const json::Value& params,
                                                                             std::string_view key);

// A path's collision key, one rule for the import routes and their helpers: its "/"-separated
// components, without empty components (repeated or trailing separators: the same folder) and "."
// components, joined by "/" after a leading "/"; in this system's spelling of paths
// (library_list_rules_win32.cpp, library_list_rules_posix.cpp):
// - Windows: "\" read as "/" and the whole text lower-cased (full Unicode mapping), as Windows
//   file names ignore case: "C:\Users\A" and "c:/users/a/" collide.
// - Linux: letter case is kept and "\" belongs to a name, as Linux file names do: /a/A and /a/a
//   are two folders.
std::string source_path_collision_key(std::string_view path);

// The "/"-separated components of `path` without empty and "." components, joined by "/" after
// a leading "/" ("/" for none).
std::string join_path_components(std::string_view path);

// Whether two source paths name the same path: their collision keys are equal.
bool same_source_path(std::string_view a, std::string_view b);

// The library import rules: at most 200 paths, each absolute by this system's rules (on Windows
// a drive, UNC or "\\?\" path), no two with the same key.
bool check_import_source_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace telvo::provider_host
