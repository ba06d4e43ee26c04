// The list rules with which the warehouse and library import methods read their requests: the
// download ids of "warehouse.importDownloads", the source paths of the import methods and their
// collision keys.
// A failed rule is answered "telvo.warehouse.invalid_params" and nothing is imported.
//
// Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::provider_host {

// The value of `downloadIds`: a non-empty array of non-empty strings, in order (repeats kept); the
// first element that is no string or an empty one fails the reading. From a parsed value, or from
// the text at the reader's place (an error then carries its position).
Result<std::vector<std::string>, json::ReadError> collect_download_id_texts(json::Value download_ids);
Result<std::vector<std::string>, json::ReadError> collect_download_id_texts(json::TextIn& in);

// The value of a source path list (`sourcePaths`, `sourceFolders`): a non-empty array of non-empty
// strings without NUL (a NUL would cut the path at the system call and name another folder), each
// made a path, in order; the first element that breaks a rule fails the reading. From a parsed
// value or from text, as above.
Result<std::vector<std::filesystem::path>, json::ReadError> collect_source_path_values(json::Value list);
Result<std::vector<std::filesystem::path>, json::ReadError> collect_source_path_values(json::TextIn& in);

// The members read by the two readers above, on both paths; written as lists of texts.
struct DownloadIdList {
  static Result<json::Value, json::WriteError> write(const std::vector<std::string>& ids);
  static Result<void, json::ReadError> read(json::Value& value, std::vector<std::string>& out);
  static Result<void, json::ReadError> read_text(json::TextIn& in, std::vector<std::string>& out);
};
struct SourcePathList {
  static Result<json::Value, json::WriteError> write(const std::vector<std::filesystem::path>& paths);
  static Result<void, json::ReadError> read(json::Value& value, std::vector<std::filesystem::path>& out);
  static Result<void, json::ReadError> read_text(json::TextIn& in, std::vector<std::filesystem::path>& out);
};

// The params of "warehouse.importDownloads": `downloadIds` (collect_download_id_texts) and no
// other key.
struct DownloadIdsParams {
  std::vector<std::string> download_ids;
  friend bool operator==(const DownloadIdsParams&, const DownloadIdsParams&) = default;
};
TELVO_JSON_DECLARE_RECORD(DownloadIdsParams);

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

// The library import rules: at most 200 paths, each absolute by this system's rules (on Windows
// a drive, UNC or "\\?\" path), no two with the same key.
bool check_import_source_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace telvo::provider_host
