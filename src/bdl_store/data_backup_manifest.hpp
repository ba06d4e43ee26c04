// The JSON form of a module data backup's manifest, `snapshot.json` in the backup's token folder:
// the snapshot Record and its Database entries; and the reader of the module registration file
// `modules/kelm.json`. The data backups (bdl_store/data_backups.hpp) decide what the values
// must be; this codec only writes and reads them.
//
// Written compact, keys in declaration order. Read strictly: object or array form, keys matched
// exactly, every member required, unknown and repeated keys refused, strings valid UTF-8,
// nothing but whitespace after the value; errors carry " at line L column C".
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store::recovery {

// One database of a backup.
struct Database {
  std::string name;  // "bdl" (the library database) or "tasks" (the task database)
  bool present = false;
  std::uint64_t bytes = 0;  // size of the copy; 0 when not present
  std::string sha256;       // of the copy, 64 lower-case hex digits; empty when not present

  friend bool operator==(const Database&, const Database&) = default;
};
TELVO_JSON_DECLARE_RECORD(Database);

// The manifest of one backup.
struct Record {
  std::string schema_version;
  std::string token;
  std::string binding;
  std::string layout;  // "isolated" or "legacy"
  std::string state;   // "prepared", "restoring", "restored" or "committed"
  std::vector<Database> files;

  friend bool operator==(const Record&, const Record&) = default;
};
TELVO_JSON_DECLARE_RECORD(Record);

// The whole manifest as one compact JSON object.
std::string write_backup_snapshot_record(const Record& record);
// Appends the entries as a compact JSON array.
void write_backup_database_array(const std::vector<Database>& files, std::string& out);

// The bytes of a manifest file.
Result<Record, json::ReadError> parse_backup_snapshot_record(std::string_view bytes);
// The bytes of the registration file as a free JSON value (a repeated key keeps its last value).
Result<json::Value, json::ReadError> parse_registration_json(std::string_view bytes);

}  // namespace telvo::bdl_store::recovery
