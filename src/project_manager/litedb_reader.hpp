// A read-only reader of LiteDB v5 database files, enough to list the documents of a collection:
// 8 KiB pages, the header page's collection map, data pages with their slot footers and chained
// data blocks, BSON documents, and the confirmed pages of the `-log` file laid over the data
// file. Encrypted files and other versions are refused. Nothing is ever written.
//
// Pure function of the two files; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::project_manager {

// Every document of `collection` (BSON converted to JSON values: binary, ObjectId and decimal as
// text, dates as milliseconds), or a reason. A missing file is an empty list.
Result<std::vector<json::Object>, std::string> read_litedb_collection(const std::filesystem::path& database,
                                                                      std::string_view collection);

// `<stem>-log<extension>` beside the database.
std::filesystem::path litedb_log_path(const std::filesystem::path& database);

}  // namespace telvo::project_manager
