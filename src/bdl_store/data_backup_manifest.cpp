#include "bdl_store/data_backup_manifest.hpp"


#include "bdl_store/json_text.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::bdl_store::recovery {

TELVO_JSON_RECORD(Database, "Database", refuse_unknown,
    field<&R::name>("name"),
    field<&R::present>("present"),
    field<&R::bytes>("bytes"),
    field<&R::sha256>("sha256"))

TELVO_JSON_RECORD(Record, "Record", refuse_unknown,
    field<&R::schema_version>("schemaVersion"),
    field<&R::token>("token"),
    field<&R::binding>("binding"),
    field<&R::layout>("layout"),
    field<&R::state>("state"),
    field<&R::files>("files"))

namespace {

template <typename T>
json::Value value_of(const T& record) {
  return core::cant_fail(json::to_value(record), "a backup manifest always writes");
}

}  // namespace

std::string write_backup_snapshot_record(const Record& record) {
  return json::to_compact_string(value_of(record));
}

void write_backup_database_array(const std::vector<Database>& files, std::string& out) {
  write_json_value_array(out, value_of(files).as_array());
}

Result<Record, json::ReadError> parse_backup_snapshot_record(std::string_view bytes) {
  return json::from_slice<Record>(bytes);
}

Result<json::Value, json::ReadError> parse_registration_json(std::string_view bytes) {
  return json::parse_json_value_from_slice(bytes);
}

}  // namespace telvo::bdl_store::recovery
