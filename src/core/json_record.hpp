// Declarative JSON records: the light half, included by every header that declares a record or
// an enumeration and by every caller that writes or reads one.
//
// A record type is declared once, as a field table in a .cpp file (see core/json_codec.hpp for
// the table language); that one table gives the record's writer into a json::Value, its reader
// of a parsed json::Value and its streaming reader of JSON text. This header holds only what a
// record's header and its callers need:
//
//   // my_records.hpp
//   struct Point { std::uint32_t x = 0; std::optional<std::string> label; };
//   TELVO_JSON_DECLARE_RECORD(Point);
//   enum class Shade : std::uint8_t { light, dark };      // values 0..N-1 in declaration order
//   TELVO_JSON_DECLARE_ENUM(Shade);
//
//   // a caller
//   TELVO_TRY(json::Value v, json::to_value(point));
//   TELVO_TRY(Point p, json::from_value<Point>(std::move(v)));
//   TELVO_TRY(Point q, json::from_text<Point>(stored_text));
//
// Readers are pure functions of their input; the tables are immutable after their first use
// (thread-safe static initialisation), so any thread may write and read records at any time.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::json {

// Selects a type's table by argument-dependent lookup; tables are found in the namespace of the
// record type as well as here.
template <typename T>
struct Tag {};

// The error of a record writer. Only a path that is not UTF-8 text, or a nested writer that
// fails, produces one.
struct WriteError {
  std::string message;
  friend bool operator==(const WriteError&, const WriteError&) = default;
};

// What every writer returns. Build it straight from the JSON form (WriteResult(true),
// WriteResult(std::move(object))): moving a finished Value into a Result trips a false
// -Wmaybe-uninitialized in GCC 12.
using WriteResult = Result<Value, WriteError>;

class RecordTable;  // field table of one record type (core/json_codec.hpp)
class EnumTable;    // spellings of one enumeration (core/json_codec.hpp)
class KindTable;    // hand-written or untagged kind (core/json_codec.hpp)
class TextIn;       // streaming reader state over JSON text (core/json_codec.hpp)

// Declarations that go beside the type in its header, in the type's namespace; the definitions
// are TELVO_JSON_RECORD, TELVO_JSON_ENUM, TELVO_JSON_UNTAGGED and TELVO_JSON_KIND in one .cpp
// file, in the same namespace.
#define TELVO_JSON_DECLARE_RECORD(Type) \
  const ::telvo::json::RecordTable& record_table(::telvo::json::Tag<Type>)
#define TELVO_JSON_DECLARE_ENUM(Type) \
  const ::telvo::json::EnumTable& enum_table(::telvo::json::Tag<Type>)
#define TELVO_JSON_DECLARE_KIND(Type) \
  const ::telvo::json::KindTable& kind_table(::telvo::json::Tag<Type>)

template <typename T>
concept JsonRecord = requires { { record_table(Tag<T>{}) } -> std::same_as<const RecordTable&>; };
template <typename T>
concept JsonEnum = std::is_enum_v<T> && requires {
  { enum_table(Tag<T>{}) } -> std::same_as<const EnumTable&>;
};
template <typename T>
concept JsonKind = requires { { kind_table(Tag<T>{}) } -> std::same_as<const KindTable&>; };

// ---- Engine entry points (type-erased; defined in json_record.cpp) ---------------------------

Result<Value, WriteError> write_record(const RecordTable& table, const void* record);
Result<void, ReadError> read_record(const RecordTable& table, void* record, Value& value);
Result<void, ReadError> read_record_text(const RecordTable& table, void* record, TextIn& in);

Value write_enum(const EnumTable& table, std::size_t index);
Result<std::size_t, ReadError> read_enum(const EnumTable& table, Value& value);
Result<std::size_t, ReadError> read_enum_text(const EnumTable& table, TextIn& in);
std::string_view enum_spelling(const EnumTable& table, std::size_t index);
// Index of the variant spelled `text`, or -1.
std::ptrdiff_t find_enum_spelling(const EnumTable& table, std::string_view text);

Result<Value, WriteError> write_kind(const KindTable& table, const void* value);
Result<void, ReadError> read_kind(const KindTable& table, void* out, Value& value);
Result<void, ReadError> read_kind_text(const KindTable& table, void* out, TextIn& in);

// Reads one whole document: `read_one` reads the value, then only whitespace may follow.
// `check_utf8` selects the byte-slice reader (every decoded string must be UTF-8).
using TextReadFn = Result<void, ReadError> (*)(TextIn& in, void* out);
Result<void, ReadError> read_document(std::string_view input, bool check_utf8, TextReadFn read_one,
                                      void* out);

// ---- Codecs ---------------------------------------------------------------------------------
//
// Codec<T> converts one kind of value: write, read from a parsed value (consuming it), read
// from text. Records, enumerations and hand-written kinds are handled here; texts, numbers,
// lists, maps, optionals and free-form values in core/json_codec.hpp.
template <typename T>
struct Codec;

template <JsonRecord T>
struct Codec<T> {
  static Result<Value, WriteError> write(const T& v) { return write_record(record_table(Tag<T>{}), &v); }
  static Result<void, ReadError> read(Value& v, T& out) { return read_record(record_table(Tag<T>{}), &out, v); }
  static Result<void, ReadError> read_text(TextIn& in, T& out) {
    return read_record_text(record_table(Tag<T>{}), &out, in);
  }
};

template <JsonEnum T>
struct Codec<T> {
  static Result<Value, WriteError> write(const T& v) {
    return write_enum(enum_table(Tag<T>{}), static_cast<std::size_t>(v));
  }
  static Result<void, ReadError> read(Value& v, T& out) {
    TELVO_TRY(std::size_t i, read_enum(enum_table(Tag<T>{}), v));
    out = static_cast<T>(i);
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, T& out) {
    TELVO_TRY(std::size_t i, read_enum_text(enum_table(Tag<T>{}), in));
    out = static_cast<T>(i);
    return {};
  }
};

template <JsonKind T>
struct Codec<T> {
  static Result<Value, WriteError> write(const T& v) { return write_kind(kind_table(Tag<T>{}), &v); }
  static Result<void, ReadError> read(Value& v, T& out) { return read_kind(kind_table(Tag<T>{}), &out, v); }
  static Result<void, ReadError> read_text(TextIn& in, T& out) {
    return read_kind_text(kind_table(Tag<T>{}), &out, in);
  }
};

// ---- What callers use -----------------------------------------------------------------------

// The value-tree writer: a record becomes an object, an enumeration its spelling, and so on.
template <typename T>
Result<Value, WriteError> to_value(const T& v) {
  return Codec<T>::write(v);
}

// Reads a parsed value, which it consumes; errors carry no position.
template <typename T>
Result<T, ReadError> from_value(Value value) {
  T out{};
  TELVO_TRY_VOID(Codec<T>::read(value, out));
  return out;
}

namespace detail {
template <typename T>
Result<void, ReadError> read_text_into(TextIn& in, void* out) {
  return Codec<T>::read_text(in, *static_cast<T*>(out));
}
}  // namespace detail

// The text reader: `text` is known to be UTF-8 (text held in the task database). Errors carry
// their position ("... at line L column C").
template <typename T>
Result<T, ReadError> from_text(std::string_view text) {
  T out{};
  TELVO_TRY_VOID(read_document(text, false, &detail::read_text_into<T>, &out));
  return out;
}

// The byte-slice reader: raw file bytes; every string it decodes must be UTF-8 ("invalid unicode
// code point"), values it skips are not checked.
template <typename T>
Result<T, ReadError> from_slice(std::span<const std::uint8_t> bytes) {
  T out{};
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  TELVO_TRY_VOID(read_document(view, true, &detail::read_text_into<T>, &out));
  return out;
}
template <typename T>
Result<T, ReadError> from_slice(std::string_view bytes) {
  T out{};
  TELVO_TRY_VOID(read_document(bytes, true, &detail::read_text_into<T>, &out));
  return out;
}

// The spelling of an enumeration value, and the value of a spelling.
template <JsonEnum T>
std::string_view enum_name(T v) {
  return enum_spelling(enum_table(Tag<T>{}), static_cast<std::size_t>(v));
}
template <JsonEnum T>
bool enum_from_name(std::string_view text, T& out) {
  std::ptrdiff_t i = find_enum_spelling(enum_table(Tag<T>{}), text);
  if (i < 0) return false;
  out = static_cast<T>(i);
  return true;
}

// ---- Message pieces shared by every reader --------------------------------------------------

// What a reading error says was found: "null", "boolean `true`", "integer `-1`",
// "floating point `2.0`", "string \"a\\\"b\"", "sequence", "map".
std::string describe_value(const Value& v);
std::string describe_string(std::string_view text);
std::string describe_float(double d);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string format_name_list(std::span<const std::string_view> names);

std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t n, std::string_view expected);

}  // namespace telvo::json
