// The record engine shared by every table: writing, reading a parsed value, the messages.
#include "core/hot_path.hpp"
#include "core/json_record.hpp"

#include <cstdio>

#include "core/fatal.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"

namespace telvo::json {

namespace {

void append_hex(std::uint32_t cp, std::string& out) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out.append(buf, static_cast<std::size_t>(n));
}

[[noreturn]] void table_fault(std::string_view what, std::string_view name) {
  core::fatal("json record table " + std::string(name) + ": " + std::string(what));
}

bool may_be_left_off(Presence p) {
  return p == Presence::defaulted || p == Presence::optional_defaulted || p == Presence::null_refused;
}

// A field that was not given: required ones are missing, optional ones none, defaulted ones keep
// their default.
Result<void, ReadError> settle_absent(const RecordTable::Field& f, void* record) {
  if (f.spec.presence == Presence::required) {
    return unexpected(ReadError::plain("missing field `" + std::string(f.spec.key) + "`"));
  }
  if (f.spec.presence != Presence::defaulted && f.spec.ops->set_none != nullptr) {
    f.spec.ops->set_none(f.target(record));
  }
  return {};
}

Result<void, ReadError> read_field(const RecordTable::Field& f, void* record, Value& v) {
  void* member = f.target(record);
  if (f.spec.presence == Presence::null_refused) return f.spec.ops->read_inner(member, v);
  return f.spec.ops->read(member, v);
}

Result<void, ReadError> run_checks(const RecordTable& t, const void* record) {
  for (auto check : t.checks()) {
    auto r = check(record);
    if (!r) return unexpected(ReadError::plain(std::move(r).error()));
  }
  return {};
}

Result<void, ReadError> read_object_form(const RecordTable& t, void* record, Object& object) {
  const auto& fields = t.fields();
  std::vector<char> seen(fields.size(), 0);
  for (Member& m : object) {
    const std::ptrdiff_t i = t.find(m.key);
    if (i < 0) {
      if (t.unknown() == UnknownKeys::refuse) {
        return unexpected(ReadError::plain("unknown field `" + m.key + "`, " + t.key_list()));
      }
      continue;
    }
    seen[static_cast<std::size_t>(i)] = 1;
    TELVO_TRY_VOID(read_field(fields[static_cast<std::size_t>(i)], record, m.value));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i]) TELVO_TRY_VOID(settle_absent(fields[i], record));
  }
  return run_checks(t, record);
}

Result<void, ReadError> read_array_form(const RecordTable& t, void* record, Array& items) {
  const auto& fields = t.fields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const RecordTable::Field& f = fields[i];
    if (i < items.size()) {
      TELVO_TRY_VOID(read_field(f, record, items[i]));
    } else if (may_be_left_off(f.spec.presence)) {
      TELVO_TRY_VOID(settle_absent(f, record));
    } else {
      return unexpected(ReadError::plain(invalid_length_message(i, t.length_text())));
    }
  }
  if (items.size() > fields.size()) {
    return unexpected(ReadError::plain(invalid_length_message(items.size(), "fewer elements in array")));
  }
  return run_checks(t, record);
}

}  // namespace

// ---- Messages -------------------------------------------------------------------------------

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t cp = core::next_code_point(text, next);
    const std::size_t n = next - i;
    if (cp == core::kReplacementCharacter && text.substr(i, n) != "\xEF\xBF\xBD") {
      out += "\xEF\xBF\xBD";  // each byte of an ill-formed sequence shows as U+FFFD
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
          append_hex(cp, out);
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string describe_float(double d) { return "floating point `" + format_f64(d) + "`"; }

std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned: return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Kind::Negative: return "integer `" + std::to_string(v.as_negative()) + "`";
    case Kind::Float: return describe_float(v.as_float());
    case Kind::String: return describe_string(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

std::string format_name_list(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length_message(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

ReadError invalid_type_error(const Value& found, std::string_view expected) {
  return ReadError::plain(invalid_type_message(describe_value(found), expected));
}

ReadError untagged_mismatch(std::string_view name) {
  return ReadError::plain("data did not match any variant of untagged enum " + std::string(name));
}

// The whole length when an element is at most a few tree values in size: the reservation then
// stays within a small multiple of what the tree already holds, and a long list is not grown by
// doubling (which holds the old and the new storage at once and leaves up to half unused).
// Larger elements reserve at most 1 MiB worth up front: a list of small values read as large
// records should not reserve far more than its input before its first element has read.
std::size_t list_reserve(std::size_t length, std::size_t element_size) {
  if (element_size <= 8 * sizeof(Value)) return length;
  const std::size_t cap = (std::size_t{1} << 20) / element_size;
  return length < cap ? length : cap;
}

// ---- Tables ---------------------------------------------------------------------------------

TELVO_HOT void* RecordTable::Field::target(void* record) const {
  for (const Access& a : path) record = a.member(record);
  return record;
}
const void* RecordTable::Field::target(const void* record) const {
  for (const Access& a : path) record = a.const_member(record);
  return record;
}

RecordTable::RecordTable(std::string_view name, UnknownKeys unknown,
                         std::span<const FieldSpec> entries)
    : name_(name), unknown_(unknown) {
  for (const FieldSpec& e : entries) add(e, {});
  type_text_ = "struct " + name_;
  length_text_ = type_text_ + " with " + std::to_string(fields_.size()) +
                 (fields_.size() == 1 ? " element" : " elements");
  std::vector<std::string_view> keys;
  keys.reserve(fields_.size());
  for (const Field& f : fields_) keys.push_back(f.spec.key);
  key_list_ = keys.empty() ? "there are no fields" : "expected " + format_name_list(keys);
}

void RecordTable::add(const FieldSpec& spec, const std::vector<Access>& path) {
  switch (spec.entry) {
    case FieldSpec::Entry::field: {
      if (find(spec.key) >= 0) table_fault("key declared twice", name_);
      std::vector<Access> p = path;
      p.push_back(Access{spec.member, spec.const_member});
      fields_.push_back(Field{spec, std::move(p)});
      break;
    }
    case FieldSpec::Entry::flatten: {
      const RecordTable& nested = spec.nested();
      for (const Field& f : nested.fields_) {
        if (find(f.spec.key) >= 0) table_fault("key declared twice", name_);
        std::vector<Access> p = path;
        p.push_back(Access{spec.member, spec.const_member});
        p.insert(p.end(), f.path.begin(), f.path.end());
        fields_.push_back(Field{f.spec, std::move(p)});
      }
      checks_.insert(checks_.end(), nested.checks_.begin(), nested.checks_.end());
      break;
    }
    case FieldSpec::Entry::check: checks_.push_back(spec.check); break;
  }
}

std::ptrdiff_t RecordTable::find(std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].spec.key == key) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

EnumTable::EnumTable(std::initializer_list<std::string_view> spellings) : spellings_(spellings) {
  list_ = spellings_.empty() ? "there are no variants" : "expected " + format_name_list(spellings_);
}

// ---- Writing --------------------------------------------------------------------------------

Result<Value, WriteError> write_record(const RecordTable& table, const void* record) {
  const auto& fields = table.fields();
  std::size_t count = 0;
  for (const auto& f : fields) {
    if (f.spec.skip == nullptr || !f.spec.skip(f.target(record))) ++count;
  }
  Object out;
  out.reserve(count);
  for (const auto& f : fields) {
    const void* member = f.target(record);
    if (f.spec.skip != nullptr && f.spec.skip(member)) continue;
    TELVO_TRY(Value v, f.spec.ops->write(member));
    out.insert(std::string(f.spec.key), std::move(v));
  }
  return WriteResult(std::move(out));
}

Value write_enum(const EnumTable& table, std::size_t index) {
  return Value(std::string(enum_spelling(table, index)));
}

TELVO_HOT std::string_view enum_spelling(const EnumTable& table, std::size_t index) {
  const auto& s = table.spellings();
  if (index >= s.size()) table_fault("enumerator outside the spellings", "enum");
  return s[index];
}

std::ptrdiff_t find_enum_spelling(const EnumTable& table, std::string_view text) {
  const auto& s = table.spellings();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == text) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

Result<Value, WriteError> write_kind(const KindTable& table, const void* value) {
  return table.write()(value);
}

// ---- Reading a parsed value -----------------------------------------------------------------

Result<void, ReadError> read_record(const RecordTable& table, void* record, Value& value) {
  if (value.is_object()) return read_object_form(table, record, value.as_object());
  if (value.is_array()) return read_array_form(table, record, value.as_array());
  return unexpected(invalid_type_error(value, table.type_text()));
}

Result<std::size_t, ReadError> read_enum(const EnumTable& table, Value& value) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.as_string();
  } else if (value.is_object()) {
    Object& o = value.as_object();
    if (o.size() != 1) {
      return unexpected(ReadError::plain(invalid_value_message("map", "map with a single key")));
    }
    name = &o.at_index(0).key;
  } else {
    return unexpected(invalid_type_error(value, "string or map"));
  }
  const std::ptrdiff_t i = find_enum_spelling(table, *name);
  if (i < 0) {
    return unexpected(ReadError::plain("unknown variant `" + *name + "`, " + table.spelling_list()));
  }
  if (value.is_object()) {
    const Value& unit = value.as_object().at_index(0).value;
    if (!unit.is_null()) return unexpected(invalid_type_error(unit, "unit"));
  }
  return static_cast<std::size_t>(i);
}

Result<void, ReadError> read_kind(const KindTable& table, void* out, Value& value) {
  return table.read()(value, out);
}

Result<std::uint64_t, ReadError> read_unsigned_value(const Value& v, std::uint64_t max,
                                                     std::string_view expected) {
  switch (v.kind()) {
    case Kind::Unsigned:
      if (v.as_unsigned() <= max) return v.as_unsigned();
      [[fallthrough]];
    case Kind::Negative: return unexpected(ReadError::plain(invalid_value_message(describe_value(v), expected)));
    default: return unexpected(invalid_type_error(v, expected));
  }
}

Result<std::int64_t, ReadError> read_signed_value(const Value& v, std::int64_t min, std::int64_t max,
                                                  std::string_view expected) {
  switch (v.kind()) {
    case Kind::Unsigned:
      if (v.as_unsigned() <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v.as_unsigned());
      break;
    case Kind::Negative:
      if (v.as_negative() >= min) return v.as_negative();
      break;
    default: return unexpected(invalid_type_error(v, expected));
  }
  return unexpected(ReadError::plain(invalid_value_message(describe_value(v), expected)));
}

Result<std::string, ReadError> parse_string_value(Value value) {
  if (!value.is_string()) return unexpected(invalid_type_error(value, "a string"));
  return std::move(value.as_string());
}

Result<void, ReadError> Codec<std::string>::read(Value& v, std::string& out) {
  TELVO_TRY(out, parse_string_value(std::move(v)));
  return {};
}

Result<void, ReadError> Codec<bool>::read(Value& v, bool& out) {
  if (!v.is_bool()) return unexpected(invalid_type_error(v, "a boolean"));
  out = v.as_bool();
  return {};
}

Result<void, ReadError> Codec<double>::read(Value& v, double& out) {
  if (!v.is_number()) return unexpected(invalid_type_error(v, "f64"));
  out = v.number_as_f64();
  return {};
}

}  // namespace telvo::json
