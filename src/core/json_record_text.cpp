// The record engine over JSON text: the streaming reader state (TextIn over JsonTextReader), the
// object and array forms with duplicate fields and positions, enums' two forms, documents.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/hot_path.hpp"
#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "core/json_record.hpp"
#include "core/json_text_reader.hpp"
#include "core/json_value_check.hpp"
#include "core/utf8.hpp"

namespace telvo::json {

struct TextIn::State {
  JsonTextReader& r;
  std::string scratch;  // keys and enum names with escapes
};

namespace {

constexpr int kEnd = JsonTextReader::kEnd;

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Negative: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: break;
  }
  return describe_float(n.f);
}

}  // namespace

// ---- TextIn ---------------------------------------------------------------------------------

ReadError TextIn::error(std::string message) const { return s_->r.error_at_last_read(std::move(message)); }
ReadError TextIn::peek_error(std::string message) const { return s_->r.error_at_current(std::move(message)); }

TELVO_HOT Result<char, ReadError> TextIn::peek_value_start() {
  const int c = s_->r.peek();
  if (c == kEnd) return unexpected(peek_error("EOF while parsing a value"));
  return static_cast<char>(c);
}

Result<bool, ReadError> TextIn::take_null() {
  if (s_->r.peek() != 'n') return false;
  TELVO_TRY_VOID(s_->r.read_ident("null"));
  return true;
}

// The value that does not fit is read to its end (an array or object is only looked at), then
// named in the error, positioned at the last byte read.
ReadError TextIn::invalid_type(std::string_view expected) {
  JsonTextReader& r = s_->r;
  std::string found;
  const int c = r.peek();
  if (c == 'n' || c == 't' || c == 'f') {
    const std::string_view word = c == 'n' ? "null" : (c == 't' ? "true" : "false");
    auto ok = r.read_ident(word);
    if (!ok) return std::move(ok).error();
    found = c == 'n' ? "null" : (c == 't' ? "boolean `true`" : "boolean `false`");
  } else if (starts_number(c)) {
    auto n = r.read_number();
    if (!n) return std::move(n).error();
    found = describe_number(*n);
  } else if (c == '"') {
    auto text = r.read_string_view(s_->scratch);
    if (!text) return std::move(text).error();
    found = describe_string(*text);
  } else if (c == '[') {
    found = "sequence";
  } else if (c == '{') {
    found = "map";
  } else if (c == kEnd) {
    return peek_error("EOF while parsing a value");
  } else {
    return peek_error("expected value");
  }
  return error(invalid_type_message(found, expected));
}

TELVO_HOT Result<void, ReadError> TextIn::read_string(std::string& out, std::string_view expected) {
  TELVO_TRY(const char c, peek_value_start());
  if (c != '"') return unexpected(invalid_type(expected));
  return s_->r.read_string_into(out);
}

Result<bool, ReadError> TextIn::read_bool(std::string_view expected) {
  TELVO_TRY(const char c, peek_value_start());
  if (c == 't') {
    TELVO_TRY_VOID(s_->r.read_ident("true"));
    return true;
  }
  if (c == 'f') {
    TELVO_TRY_VOID(s_->r.read_ident("false"));
    return false;
  }
  return unexpected(invalid_type(expected));
}

Result<std::uint64_t, ReadError> TextIn::read_unsigned(std::uint64_t max, std::string_view expected) {
  TELVO_TRY(const char c, peek_value_start());
  if (!starts_number(c)) return unexpected(invalid_type(expected));
  TELVO_TRY(const Number n, s_->r.read_number());
  if (n.kind == Number::Kind::Unsigned && n.u <= max) return n.u;
  if (n.kind == Number::Kind::Float) return unexpected(error(invalid_type_message(describe_number(n), expected)));
  return unexpected(error(invalid_value_message(describe_number(n), expected)));
}

Result<std::int64_t, ReadError> TextIn::read_signed(std::int64_t min, std::int64_t max,
                                                    std::string_view expected) {
  TELVO_TRY(const char c, peek_value_start());
  if (!starts_number(c)) return unexpected(invalid_type(expected));
  TELVO_TRY(const Number n, s_->r.read_number());
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n.u);
      break;
    case Number::Kind::Negative:
      if (n.i >= min) return n.i;
      break;
    case Number::Kind::Float: return unexpected(error(invalid_type_message(describe_number(n), expected)));
  }
  return unexpected(error(invalid_value_message(describe_number(n), expected)));
}

Result<double, ReadError> TextIn::read_f64(std::string_view expected) {
  TELVO_TRY(const char c, peek_value_start());
  if (!starts_number(c)) return unexpected(invalid_type(expected));
  TELVO_TRY(const Number n, s_->r.read_number());
  return n.as_f64();
}

Result<void, ReadError> TextIn::begin_array(std::string_view expected) {
  TELVO_TRY(const char c, peek_value_start());
  if (c != '[') return unexpected(invalid_type(expected));
  TELVO_TRY_VOID(s_->r.enter_nesting());
  s_->r.advance();
  return {};
}

Result<bool, ReadError> TextIn::next_element(bool& first) { return s_->r.array_has_next(first); }

Result<void, ReadError> TextIn::end_array() {
  TELVO_TRY_VOID(s_->r.end_array());
  s_->r.leave_nesting();
  return {};
}

Result<void, ReadError> TextIn::close_fixed_array() { return end_array(); }

TELVO_HOT Result<void, ReadError> TextIn::begin_object(std::string_view expected) {
  TELVO_TRY(const char c, peek_value_start());
  if (c != '{') return unexpected(invalid_type(expected));
  TELVO_TRY_VOID(s_->r.enter_nesting());
  s_->r.advance();
  return {};
}

Result<bool, ReadError> TextIn::next_key(bool& first, std::string& key) {
  TELVO_TRY(const bool more, s_->r.object_has_next_key(first));
  if (!more) return false;
  TELVO_TRY_VOID(s_->r.read_string_into(key));
  return true;
}

TELVO_HOT Result<bool, ReadError> TextIn::next_key_view(bool& first, std::string_view& key) {
  TELVO_TRY(const bool more, s_->r.object_has_next_key(first));
  if (!more) return false;
  TELVO_TRY(key, s_->r.read_string_view(s_->scratch));
  return true;
}

Result<void, ReadError> TextIn::read_colon() { return s_->r.read_colon(); }

TELVO_HOT Result<void, ReadError> TextIn::end_object() {
  TELVO_TRY_VOID(s_->r.end_object());
  s_->r.leave_nesting();
  return {};
}

Result<void, ReadError> TextIn::read_value(Value& out) {
  TELVO_TRY(out, s_->r.read_value());
  return {};
}

Result<void, ReadError> TextIn::skip_value() { return s_->r.skip_value(); }

// Declared in core/json_value_check.hpp; here, where the reader state is known.
Result<std::string_view, ReadError> check_value_text(TextIn& in) {
  JsonTextReader& r = in.state().r;
  r.skip_whitespace();
  const std::size_t begin = r.offset();
  TELVO_TRY_VOID(check_value(r));
  return r.input().substr(begin, r.offset() - begin);
}

std::size_t next_value_offset(TextIn& in) {
  JsonTextReader& r = in.state().r;
  r.skip_whitespace();
  return r.offset();
}

std::string_view text_from(TextIn& in, std::size_t begin) {
  const JsonTextReader& r = in.state().r;
  return r.input().substr(begin, r.offset() - begin);
}

std::optional<std::size_t> count_array_elements(TextIn& in) {
  JsonTextReader probe = in.state().r;  // a copy: the cursor stays
  if (probe.peek() != '[') return std::nullopt;
  probe.advance();
  std::size_t count = 0;
  bool first = true;
  for (;;) {
    auto more = probe.array_has_next(first);
    if (!more) return std::nullopt;
    if (!*more) return count;
    if (!probe.skip_value()) return std::nullopt;
    ++count;
  }
}

// ---- Scalars --------------------------------------------------------------------------------

Result<void, ReadError> Codec<std::string>::read_text(TextIn& in, std::string& out) {
  return in.read_string(out, "a string");
}

Result<void, ReadError> Codec<bool>::read_text(TextIn& in, bool& out) {
  TELVO_TRY(out, in.read_bool("a boolean"));
  return {};
}

Result<void, ReadError> Codec<double>::read_text(TextIn& in, double& out) {
  TELVO_TRY(out, in.read_f64("f64"));
  return {};
}

// ---- Records --------------------------------------------------------------------------------

namespace {

bool record_may_be_left_off(Presence p) {
  return p == Presence::defaulted || p == Presence::optional_defaulted || p == Presence::null_refused;
}

Result<void, ReadError> read_field_text(const RecordTable::Field& f, void* record, TextIn& in) {
  void* member = f.target(record);
  if (f.spec.presence == Presence::null_refused) return f.spec.ops->read_inner_text(member, in);
  return f.spec.ops->read_text(member, in);
}

// The refusals of a record's keys, out of line: a record read on a hot road carries none inline.
TELVO_COLD ReadError missing_field(TextIn& in, std::string_view key) {
  return in.error("missing field `" + std::string(key) + "`");
}
TELVO_COLD ReadError unknown_field(TextIn& in, const RecordTable& t, std::string_view key) {
  return in.error("unknown field `" + std::string(key) + "`, " + t.key_list());
}
TELVO_COLD ReadError duplicate_field(TextIn& in, std::string_view key) {
  return in.error("duplicate field `" + std::string(key) + "`");
}

// Settles a field that was not given; errors are positioned at the last byte read (the record's
// closing bracket).
Result<void, ReadError> settle_absent_text(const RecordTable::Field& f, void* record, TextIn& in) {
  if (f.spec.presence == Presence::required) {
    return unexpected(missing_field(in, f.spec.key));
  }
  if (f.spec.presence != Presence::defaulted && f.spec.ops->set_none != nullptr) {
    f.spec.ops->set_none(f.target(record));
  }
  return {};
}

TELVO_HOT Result<void, ReadError> run_checks_text(const RecordTable& t, const void* record, TextIn& in) {
  for (auto check : t.checks()) {
    auto r = check(record);
    if (!r) return unexpected(in.error(std::move(r).error()));
  }
  return {};
}

// Which of a record's fields were given: bits in place for up to 64 fields, a list beyond.
class SeenFields {
 public:
  explicit SeenFields(std::size_t count) {
    if (count > 64) many_.assign(count, 0);
  }
  bool test(std::size_t k) const { return many_.empty() ? ((bits_ >> k) & 1) != 0 : many_[k] != 0; }
  void set(std::size_t k) {
    if (many_.empty()) {
      bits_ |= std::uint64_t{1} << k;
    } else {
      many_[k] = 1;
    }
  }

 private:
  std::uint64_t bits_ = 0;
  std::vector<char> many_;
};

Result<void, ReadError> read_object_text(const RecordTable& t, void* record, TextIn& in) {
  const auto& fields = t.fields();
  SeenFields seen(fields.size());
  std::string_view key;
  std::size_t expected = 0;  // keys mostly come in the table's order: that field is tried first
  bool first = true;
  for (;;) {
    TELVO_TRY(const bool more, in.next_key_view(first, key));
    if (!more) break;
    const std::ptrdiff_t i =
        expected < fields.size() && fields[expected].spec.key == key ? static_cast<std::ptrdiff_t>(expected) : t.find(key);
    if (i < 0) [[unlikely]] {
      if (t.unknown() == UnknownKeys::refuse) {
        return unexpected(unknown_field(in, t, key));
      }
      TELVO_TRY_VOID(in.read_colon());
      TELVO_TRY_VOID(in.skip_value());
      continue;
    }
    const auto k = static_cast<std::size_t>(i);
    if (seen.test(k)) [[unlikely]]
      return unexpected(duplicate_field(in, key));
    seen.set(k);
    expected = k + 1;
    TELVO_TRY_VOID(in.read_colon());
    TELVO_TRY_VOID(read_field_text(fields[k], record, in));
  }
  TELVO_TRY_VOID(in.end_object());
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (!seen.test(k)) TELVO_TRY_VOID(settle_absent_text(fields[k], record, in));
  }
  return run_checks_text(t, record, in);
}

// After the last member the array must close: a further element is "trailing characters". A record
// given as an array is rare: out of line.
TELVO_COLD Result<void, ReadError> read_array_text(const RecordTable& t, void* record, TextIn& in) {
  const auto& fields = t.fields();
  bool first = true;
  bool ended = false;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const RecordTable::Field& f = fields[k];
    if (!ended) {
      TELVO_TRY(const bool more, in.next_element(first));
      ended = !more;
      if (more) {
        TELVO_TRY_VOID(read_field_text(f, record, in));
        continue;
      }
    }
    if (!record_may_be_left_off(f.spec.presence)) {
      TELVO_TRY_VOID(in.end_array());
      return unexpected(in.error(invalid_length_message(k, t.length_text())));
    }
    TELVO_TRY_VOID(settle_absent_text(f, record, in));
  }
  TELVO_TRY_VOID(in.close_fixed_array());
  return run_checks_text(t, record, in);
}

}  // namespace

TELVO_HOT Result<void, ReadError> read_record_text(const RecordTable& table, void* record, TextIn& in) {
  TELVO_TRY(const char c, in.peek_value_start());
  if (c == '{') {
    TELVO_TRY_VOID(in.begin_object(table.type_text()));
    return read_object_text(table, record, in);
  }
  if (c == '[') {
    TELVO_TRY_VOID(in.begin_array(table.type_text()));
    return read_array_text(table, record, in);
  }
  return unexpected(in.invalid_type(table.type_text()));
}

// ---- Enums ----------------------------------------------------------------------------------

namespace {

Result<std::size_t, ReadError> identify_variant(const EnumTable& table, TextIn& in, std::string& scratch) {
  JsonTextReader& r = in.state().r;
  TELVO_TRY(const std::string_view name, r.read_string_view(scratch));
  const std::ptrdiff_t i = find_enum_spelling(table, name);
  if (i < 0) {
    return unexpected(in.error("unknown variant `" + std::string(name) + "`, " + table.spelling_list()));
  }
  return static_cast<std::size_t>(i);
}

// {"name": null}: the name is identified before the value is looked at.
Result<std::size_t, ReadError> read_enum_object(const EnumTable& table, TextIn& in) {
  JsonTextReader& r = in.state().r;
  TELVO_TRY_VOID(r.enter_nesting());
  r.advance();
  const int c = r.peek();
  if (c == kEnd) return unexpected(in.peek_error("EOF while parsing an object"));
  if (c == '}') return unexpected(in.peek_error("expected value"));
  if (c != '"') return unexpected(in.peek_error("key must be a string"));
  TELVO_TRY(const std::size_t index, identify_variant(table, in, in.state().scratch));
  TELVO_TRY_VOID(r.read_colon());
  const int v = r.peek();
  if (v == kEnd) return unexpected(in.peek_error("EOF while parsing a value"));
  if (v == 'n') {
    TELVO_TRY_VOID(r.read_ident("null"));
  } else {
    return unexpected(in.invalid_type("unit"));
  }
  const int close = r.peek();
  if (close == kEnd) return unexpected(in.error("EOF while parsing an object"));
  if (close != '}') return unexpected(in.error("expected value"));
  r.advance();
  r.leave_nesting();
  return index;
}

}  // namespace

Result<std::size_t, ReadError> read_enum_text(const EnumTable& table, TextIn& in) {
  TELVO_TRY(const char c, in.peek_value_start());
  if (c == '"') return identify_variant(table, in, in.state().scratch);
  if (c == '{') return read_enum_object(table, in);
  return unexpected(in.peek_error("expected value"));
}

Result<Value, WriteError> write_path_text(const std::filesystem::path& path) {
  std::optional<std::string> text = core::path_utf8(path);
  if (!text) return unexpected(WriteError{"path contains invalid UTF-8 characters"});
  return WriteResult(std::move(*text));
}

Result<Value, WriteError> path_list_to_json_array(std::span<const std::filesystem::path> paths) {
  Array out;
  out.reserve(paths.size());
  for (const std::filesystem::path& path : paths) {
    TELVO_TRY(Value text, write_path_text(path));
    out.push_back(std::move(text));
  }
  return WriteResult(std::move(out));
}

// ---- Hand-written kinds and documents -------------------------------------------------------

Result<void, ReadError> read_kind_text(const KindTable& table, void* out, TextIn& in) {
  if (table.read_text() != nullptr) return table.read_text()(in, out);
  Value buffered;
  TELVO_TRY_VOID(in.read_value(buffered));
  auto r = table.read()(buffered, out);
  if (!r) return unexpected(in.error(std::move(r).error().message));
  return {};
}

TELVO_HOT Result<void, ReadError> read_document(std::string_view input, bool check_utf8, TextReadFn read_one,
                                                void* out) {
  JsonTextReader reader(input, check_utf8 ? InputKind::ByteSlice : InputKind::Text);
  TextIn::State state{reader, {}};
  TextIn in(state);
  TELVO_TRY_VOID(read_one(in, out));
  return reader.finish();
}

}  // namespace telvo::json
