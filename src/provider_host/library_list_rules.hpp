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
#include "core/json_value.hpp"

namespace telvo::provider_host {

// Narrows a download's history, in place, to the events of one attempt.
void filter_download_events_by_key(std::vector<bdl_store::StoredDownloadEvent>& history, std::uint32_t attempt);

// `downloadIds` of params holding no other key: a non-empty array of non-empty strings, in order;
// none when a rule fails.
std::optional<std::vector<std::string>> collect_download_id_texts(const json::Value& params);

// The array under `key`: non-empty, each element a non-empty string without NUL (a NUL would cut
// the path at the system call and name another folder); none when a rule fails.
std::optional<std::vector<std::filesystem::path>> collect_source_path_values(const json::Value& params,
                                                                             std::string_view key);

// A path's collision key: backslashes to "/", then the full Unicode lower-case mapping.
std::string source_path_collision_key(std::string_view path);

// The library import rules: at most 200 paths, each absolute, no two with the same key.
bool check_import_source_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace telvo::provider_host
