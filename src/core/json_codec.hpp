// Declarative JSON records: the table language, included by the .cpp files that declare record,
// enumeration and untagged tables, and by callers that read or write lists, maps and scalars
// directly (json::from_value<std::vector<Choice>>(...)).
//
// A record table lists the record's members in declaration order, which is the key order of
// the written object and the element order of the array form:
//
//   TELVO_JSON_RECORD(OutfitSelection, "OutfitSelection", refuse_unknown,
//       field<&R::source_id>("sourceId"),
//       field<&R::mode>("mode"),                                  // enum with a table
//       field<&R::saved>("saved").defaulted().omit_when_true(),
//       field<&R::group>("group").defaulted().omit_when_empty(),
//       field<&R::note>("note"))                                  // std::optional: optional
//   TELVO_JSON_ENUM(BindingMode, "merge_armature", "attach_to_bone")
//
// Inside the macro `R` names the record type. The member's C++ type chooses its kind: std::string,
// bool, std::uint8_t/uint16_t/uint32_t/uint64_t, std::int32_t/int64_t, double, json::Value
// (free-form), std::optional<X>, std::vector<X>, std::map<std::string, X> (held and written in
// key byte order), a record, an enumeration or a kind with a KindTable (untagged values,
// hand-written codecs); std::filesystem::path with core/json_codec_path.hpp.
//
// Reading presence (object form / array form):
//   default for X            required: the key must be there; null read by the kind
//   default for optional<X>  optional: absent or null gives none; the element must be there
//   .defaulted()             absent keeps the member's default (its initializer in the struct);
//                            on optional<X>: optional, and may be left off the array's end
//   .null_refused()          optional<X>: absent gives none, null is refused by X's reader;
//                            may be left off the array's end
// Writing presence: always (an absent optional is null), or .omit_when_absent(),
// .omit_when_empty(), .omit_when_false(), .omit_when_true(), .omit_when_zero().
// Others: .usize() names a std::size_t member "usize" in messages; .with<Codec>() reads and
// writes the member with a hand-written codec; flatten<&R::inner>() splices the members of a
// nested record into this one, flatten_base<R, Base>() those of a base record; check<&fn>() runs
// Result<void, std::string> fn(const R&) after a successful read. A null_refused member that may
// be absent must be written with omit_when_absent(), or what is written does not read back.
//
// Irregular kinds: TELVO_JSON_UNTAGGED (alternatives tried in order) and TELVO_JSON_KIND
// (hand-written write and read functions), declared with TELVO_JSON_DECLARE_KIND.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::json {

// ---- Streaming reader state ----------------------------------------------------------------
//
// The reading side of JSON text for the codecs: one document, one nesting counter, positions.
// Every method skips whitespace first. Errors carry the position of their text (the byte where
// a syntax error was found, the last byte read for the errors of a complete value).
class TextIn {
 public:
  struct State;
  explicit TextIn(State& s) : s_(&s) {}

  // The byte that starts the next value, or "EOF while parsing a value".
  Result<char, ReadError> peek_value_start();
  // Consumes `null` when it comes next.
  Result<bool, ReadError> take_null();

  Result<void, ReadError> read_string(std::string& out, std::string_view expected);
  Result<bool, ReadError> read_bool(std::string_view expected);
  Result<std::uint64_t, ReadError> read_unsigned(std::uint64_t max, std::string_view expected);
  Result<std::int64_t, ReadError> read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  Result<double, ReadError> read_f64(std::string_view expected);

  // An array: "[" (one nesting level) or the invalid-type error naming `expected`. Then
  // next_element(first) until it gives false (`first` starts true), then end_array() consumes
  // "]" and gives the level back.
  Result<void, ReadError> begin_array(std::string_view expected);
  Result<bool, ReadError> next_element(bool& first);
  Result<void, ReadError> end_array();
  // After the last element a fixed-length array (a record's array form) must close.
  Result<void, ReadError> close_fixed_array();

  // An object: "{" or the invalid-type error naming `expected`. Then next_key(first, key) until
  // it gives false, each key followed by read_colon() and the value (or skip_value()), then
  // end_object().
  Result<void, ReadError> begin_object(std::string_view expected);
  Result<bool, ReadError> next_key(bool& first, std::string& key);
  // next_key without a copy: the view is valid until the next key or string read of this reader.
  Result<bool, ReadError> next_key_view(bool& first, std::string_view& key);
  Result<void, ReadError> read_colon();
  Result<void, ReadError> end_object();

  // One complete value: held as read, or passed over unchecked for depth and UTF-8.
  Result<void, ReadError> read_value(Value& out);
  Result<void, ReadError> skip_value();

  // Reads the value that does not fit `expected` to its end and gives the invalid-type error.
  ReadError invalid_type(std::string_view expected);
  // An error positioned at the last byte read.
  ReadError error(std::string message) const;
  // An error positioned at the next byte (the last byte of the input at its end).
  ReadError peek_error(std::string message) const;

  State& state() { return *s_; }

 private:
  State* s_;
};

// ---- Scalars (defined in json_codec.cpp) -----------------------------------------------------

// A parsed value's text when it is a JSON string, else "invalid type: {found}, expected a string"
// (no position); the value is used up. Every text member read from a parsed value goes through it.
Result<std::string, ReadError> parse_string_value(Value value);

template <>
struct Codec<std::string> {
  static Result<Value, WriteError> write(const std::string& v) { return WriteResult(v); }
  static Result<void, ReadError> read(Value& v, std::string& out);
  static Result<void, ReadError> read_text(TextIn& in, std::string& out);
};

template <>
struct Codec<bool> {
  static Result<Value, WriteError> write(const bool& v) { return WriteResult(v); }
  static Result<void, ReadError> read(Value& v, bool& out);
  static Result<void, ReadError> read_text(TextIn& in, bool& out);
};

template <>
struct Codec<double> {
  // Non-finite floats are written as null.
  static Result<Value, WriteError> write(const double& v) {
    return std::isfinite(v) ? WriteResult(v) : WriteResult(nullptr);
  }
  static Result<void, ReadError> read(Value& v, double& out);
  static Result<void, ReadError> read_text(TextIn& in, double& out);
};

template <>
struct Codec<Value> {
  static Result<Value, WriteError> write(const Value& v) { return WriteResult(v); }
  static Result<void, ReadError> read(Value& v, Value& out) {
    out = std::move(v);
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, Value& out) { return in.read_value(out); }
};

Result<std::uint64_t, ReadError> read_unsigned_value(const Value& v, std::uint64_t max, std::string_view expected);
Result<std::int64_t, ReadError> read_signed_value(const Value& v, std::int64_t min, std::int64_t max,
                                                  std::string_view expected);

// Integers by their expected text. A float never reads as an integer, however whole.
template <typename I, const char* Expected>
struct IntegerCodec {
  static Result<Value, WriteError> write(const I& v) {
    if constexpr (std::is_signed_v<I>) {
      return WriteResult(static_cast<std::int64_t>(v));
    } else {
      return WriteResult(static_cast<std::uint64_t>(v));
    }
  }
  static Result<void, ReadError> read(Value& v, I& out) {
    if constexpr (std::is_signed_v<I>) {
      TELVO_TRY(std::int64_t n, read_signed_value(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), Expected));
      out = static_cast<I>(n);
    } else {
      TELVO_TRY(std::uint64_t n, read_unsigned_value(v, std::numeric_limits<I>::max(), Expected));
      out = static_cast<I>(n);
    }
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, I& out) {
    if constexpr (std::is_signed_v<I>) {
      TELVO_TRY(std::int64_t n, in.read_signed(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), Expected));
      out = static_cast<I>(n);
    } else {
      TELVO_TRY(std::uint64_t n, in.read_unsigned(std::numeric_limits<I>::max(), Expected));
      out = static_cast<I>(n);
    }
    return {};
  }
};

namespace names {
inline constexpr char u8[] = "u8";
inline constexpr char u16[] = "u16";
inline constexpr char u32[] = "u32";
inline constexpr char u64[] = "u64";
inline constexpr char usize[] = "usize";
inline constexpr char i32[] = "i32";
inline constexpr char i64[] = "i64";
}  // namespace names

template <> struct Codec<std::uint8_t> : IntegerCodec<std::uint8_t, names::u8> {};
template <> struct Codec<std::uint16_t> : IntegerCodec<std::uint16_t, names::u16> {};
template <> struct Codec<std::uint32_t> : IntegerCodec<std::uint32_t, names::u32> {};
template <> struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t, names::u64> {};
template <> struct Codec<std::int32_t> : IntegerCodec<std::int32_t, names::i32> {};
template <> struct Codec<std::int64_t> : IntegerCodec<std::int64_t, names::i64> {};
// std::size_t is std::uint64_t here; a field marked .usize() is named "usize" in messages.
using UsizeCodec = IntegerCodec<std::uint64_t, names::usize>;

// ---- Containers ----------------------------------------------------------------------------

// null gives none; anything else is read by the inner codec.
template <typename X, typename K = Codec<X>>
struct OptionalCodec {
  static Result<Value, WriteError> write(const std::optional<X>& v) {
    if (!v) return WriteResult(nullptr);
    return K::write(*v);
  }
  static Result<void, ReadError> read(Value& v, std::optional<X>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    X x{};
    TELVO_TRY_VOID(K::read(v, x));
    out = std::move(x);
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, std::optional<X>& out) {
    TELVO_TRY(bool is_null, in.take_null());
    if (is_null) {
      out.reset();
      return {};
    }
    X x{};
    TELVO_TRY_VOID(K::read_text(in, x));
    out = std::move(x);
    return {};
  }
};
template <typename X>
struct Codec<std::optional<X>> : OptionalCodec<X> {};

inline constexpr char kSequence[] = "a sequence";
inline constexpr char kMap[] = "a map";

ReadError invalid_type_error(const Value& found, std::string_view expected);
// Room reserved up front for a list read from a value: at most 1 MiB worth of elements.
std::size_t list_reserve(std::size_t length, std::size_t element_size);

template <typename X>
struct Codec<std::vector<X>> {
  static_assert(!std::is_same_v<X, bool>, "use std::vector<char> or a record for lists of booleans");
  static Result<Value, WriteError> write(const std::vector<X>& v) {
    Array out;
    out.reserve(v.size());
    for (const X& item : v) {
      TELVO_TRY(Value e, Codec<X>::write(item));
      out.push_back(std::move(e));
    }
    return WriteResult(std::move(out));
  }
  static Result<void, ReadError> read(Value& v, std::vector<X>& out) {
    if (!v.is_array()) return unexpected(invalid_type_error(v, kSequence));
    Array& items = v.as_array();
    out.clear();
    out.reserve(list_reserve(items.size(), sizeof(X)));
    for (Value& item : items) {
      X x{};
      TELVO_TRY_VOID(Codec<X>::read(item, x));
      out.push_back(std::move(x));
    }
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, std::vector<X>& out) {
    TELVO_TRY_VOID(in.begin_array(kSequence));
    out.clear();
    bool first = true;
    for (;;) {
      TELVO_TRY(bool more, in.next_element(first));
      if (!more) break;
      // Read in place; after an error the list is not used.
      TELVO_TRY_VOID(Codec<X>::read_text(in, out.emplace_back()));
    }
    return in.end_array();
  }
};

// Text-keyed maps, held and written in ascending byte order of their keys. A key given twice in
// JSON text keeps its last value.
template <typename X>
struct Codec<std::map<std::string, X>> {
  static Result<Value, WriteError> write(const std::map<std::string, X>& m) {
    Object out;
    out.reserve(m.size());
    for (const auto& [key, item] : m) {
      TELVO_TRY(Value e, Codec<X>::write(item));
      out.insert(key, std::move(e));
    }
    return WriteResult(std::move(out));
  }
  static Result<void, ReadError> read(Value& v, std::map<std::string, X>& out) {
    if (!v.is_object()) return unexpected(invalid_type_error(v, kMap));
    out.clear();
    for (Member& m : v.as_object()) {
      X x{};
      TELVO_TRY_VOID(Codec<X>::read(m.value, x));
      out.insert_or_assign(std::move(m.key), std::move(x));
    }
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, std::map<std::string, X>& out) {
    TELVO_TRY_VOID(in.begin_object(kMap));
    out.clear();
    std::string key;
    bool first = true;
    for (;;) {
      TELVO_TRY(bool more, in.next_key(first, key));
      if (!more) break;
      TELVO_TRY_VOID(in.read_colon());
      X x{};
      TELVO_TRY_VOID(Codec<X>::read_text(in, x));
      out.insert_or_assign(std::move(key), std::move(x));
    }
    return in.end_object();
  }
};

// ---- Named readers ---------------------------------------------------------------------------
//
// A record's member read through the reader a type names for itself (`Fn(Value) -> Result<X,
// ReadError>`, the type's entry that the readers of the records holding it go through):
//   field<&R::target>("target").with<ReadBy<&deserialize_removal_target>>()
//   field<&R::meshes>("meshes").with<ListReadBy<&parse_face_tracking_mesh_value>>()
// ListReadBy reads a list whose elements each go through Fn (the first failing element fails the
// list). Both write, and read from text, as the member's own kind does; WriteReadBy also writes
// through a named writer.

namespace detail {
template <typename F>
struct ReaderOf;
template <typename X>
struct ReaderOf<Result<X, ReadError> (*)(Value)> {
  using type = X;
};
}  // namespace detail

template <auto Fn>
struct ReadBy {
  using X = typename detail::ReaderOf<decltype(Fn)>::type;
  static Result<Value, WriteError> write(const X& v) { return Codec<X>::write(v); }
  static Result<void, ReadError> read(Value& v, X& out) {
    TELVO_TRY(out, Fn(std::move(v)));
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, X& out) { return Codec<X>::read_text(in, out); }
};

// A member read from text through a named reader positioned at its value (`Fn(TextIn&) ->
// Result<X, ReadError>`); read from a parsed value and written as its kind is.
namespace detail {
template <typename F>
struct TextReaderOf;
template <typename X>
struct TextReaderOf<Result<X, ReadError> (*)(TextIn&)> {
  using type = X;
};
}  // namespace detail

template <auto Fn>
struct TextReadBy {
  using X = typename detail::TextReaderOf<decltype(Fn)>::type;
  static Result<Value, WriteError> write(const X& v) { return Codec<X>::write(v); }
  static Result<void, ReadError> read(Value& v, X& out) { return Codec<X>::read(v, out); }
  static Result<void, ReadError> read_text(TextIn& in, X& out) {
    TELVO_TRY(out, Fn(in));
    return {};
  }
};

// The same, also written by the named writer of the type (`Write(const X&)` giving the value, or
// a Result of it).
template <auto Write, auto Read>
struct WriteReadBy : ReadBy<Read> {
  using X = typename ReadBy<Read>::X;
  static Result<Value, WriteError> write(const X& v) { return Write(v); }
};

template <auto Fn>
struct ListReadBy {
  using X = typename detail::ReaderOf<decltype(Fn)>::type;
  static Result<Value, WriteError> write(const std::vector<X>& v) { return Codec<std::vector<X>>::write(v); }
  static Result<void, ReadError> read(Value& v, std::vector<X>& out) {
    if (!v.is_array()) return unexpected(invalid_type_error(v, kSequence));
    Array& items = v.as_array();
    out.clear();
    out.reserve(list_reserve(items.size(), sizeof(X)));
    for (Value& item : items) {
      TELVO_TRY(X x, Fn(std::move(item)));
      out.push_back(std::move(x));
    }
    return {};
  }
  static Result<void, ReadError> read_text(TextIn& in, std::vector<X>& out) {
    return Codec<std::vector<X>>::read_text(in, out);
  }
  // The list that a whole value holds.
  static Result<std::vector<X>, ReadError> of(Value v) {
    std::vector<X> out;
    TELVO_TRY_VOID(read(v, out));
    return out;
  }
};

// ---- Tables ----------------------------------------------------------------------------------

enum class UnknownKeys : std::uint8_t { refuse, skip };
enum class Presence : std::uint8_t { required, optional, defaulted, optional_defaulted, null_refused };

// How one member type is written and read, shared by every member of that type (and codec).
// All functions take the member itself.
struct MemberOps {
  Result<Value, WriteError> (*write)(const void* member);
  Result<void, ReadError> (*read)(void* member, Value& v);
  Result<void, ReadError> (*read_text)(void* member, TextIn& in);
  // std::optional members only: read the inner kind (null refused), and make the member none.
  Result<void, ReadError> (*read_inner)(void* member, Value& v);
  Result<void, ReadError> (*read_inner_text)(void* member, TextIn& in);
  void (*set_none)(void* member);
  bool optional = false;  // the member is a std::optional (the three above are set)
};

// One entry of a record table, type-erased; built by field<>, flatten<> and check<>.
struct FieldSpec {
  enum class Entry : std::uint8_t { field, flatten, check };
  Entry entry = Entry::field;
  std::string_view key;
  Presence presence = Presence::required;
  const MemberOps* ops = nullptr;
  bool (*skip)(const void* member) = nullptr;  // writer's skip condition; none: always written
  // The way from the record to the member (field, flatten).
  void* (*member)(void* record) = nullptr;
  const void* (*const_member)(const void* record) = nullptr;
  const RecordTable& (*nested)() = nullptr;                    // flatten
  Result<void, std::string> (*check)(const void* record) = nullptr;  // check
};

class RecordTable {
 public:
  // `name` is the record's name in messages ("struct {name}", "struct {name} with N elements").
  RecordTable(std::string_view name, UnknownKeys unknown, std::span<const FieldSpec> entries);

  struct Access {
    void* (*member)(void*);
    const void* (*const_member)(const void*);
  };
  struct Field {
    FieldSpec spec;
    std::vector<Access> path;  // from the record to the member, through flattened members
    void* target(void* record) const;
    const void* target(const void* record) const;
  };

  std::string_view name() const { return name_; }
  UnknownKeys unknown() const { return unknown_; }
  const std::vector<Field>& fields() const { return fields_; }
  const std::vector<Result<void, std::string> (*)(const void*)>& checks() const { return checks_; }
  const std::string& type_text() const { return type_text_; }      // "struct Name"
  const std::string& length_text() const { return length_text_; }  // "struct Name with N elements"
  const std::string& key_list() const { return key_list_; }        // for "unknown field"
  // Position of the field with this key, or -1.
  std::ptrdiff_t find(std::string_view key) const;

 private:
  void add(const FieldSpec& spec, const std::vector<Access>& path);

  std::string name_;
  UnknownKeys unknown_;
  std::vector<Field> fields_;
  std::vector<Result<void, std::string> (*)(const void*)> checks_;
  std::string type_text_;
  std::string length_text_;
  std::string key_list_;
};

class EnumTable {
 public:
  // Spellings in declaration order; variant i is the enumerator with value i.
  EnumTable(std::initializer_list<std::string_view> spellings);
  const std::vector<std::string_view>& spellings() const { return spellings_; }
  const std::string& spelling_list() const { return list_; }  // for "unknown variant"

 private:
  std::vector<std::string_view> spellings_;
  std::string list_;
};

// A kind read and written by hand: untagged values and irregular records. Without a text
// reader, text is read as one buffered value (nesting counted, strings decoded) and handed to
// `read`.
class KindTable {
 public:
  using WriteFn = Result<Value, WriteError> (*)(const void* value);
  using ReadFn = Result<void, ReadError> (*)(Value& v, void* out);
  using ReadTextFn = Result<void, ReadError> (*)(TextIn& in, void* out);
  KindTable(WriteFn write, ReadFn read, ReadTextFn read_text = nullptr)
      : write_(write), read_(read), read_text_(read_text) {}
  WriteFn write() const { return write_; }
  ReadFn read() const { return read_; }
  ReadTextFn read_text() const { return read_text_; }

 private:
  WriteFn write_;
  ReadFn read_;
  ReadTextFn read_text_;
};

// ---- Table language ---------------------------------------------------------------------------

namespace detail {

template <typename M>
struct MemberTraits;
template <typename C, typename X>
struct MemberTraits<X C::*> {
  using Class = C;
  using Type = X;
};

template <typename X>
struct IsOptional : std::false_type {};
template <typename X>
struct IsOptional<std::optional<X>> : std::true_type {
  using Inner = X;
};

template <typename X, typename K>
struct OpsFor {
  static Result<Value, WriteError> write(const void* m) { return K::write(*static_cast<const X*>(m)); }
  static Result<void, ReadError> read(void* m, Value& v) { return K::read(v, *static_cast<X*>(m)); }
  static Result<void, ReadError> read_text(void* m, TextIn& in) { return K::read_text(in, *static_cast<X*>(m)); }
  static constexpr MemberOps ops{&write, &read, &read_text, nullptr, nullptr, nullptr, false};
};

// std::optional<X> read and written by OptionalCodec<X, KInner>, with the inner kind on its own.
template <typename X, typename KInner>
struct OptionalOpsFor {
  using O = std::optional<X>;
  using K = OptionalCodec<X, KInner>;
  static Result<Value, WriteError> write(const void* m) { return K::write(*static_cast<const O*>(m)); }
  static Result<void, ReadError> read(void* m, Value& v) { return K::read(v, *static_cast<O*>(m)); }
  static Result<void, ReadError> read_text(void* m, TextIn& in) { return K::read_text(in, *static_cast<O*>(m)); }
  static Result<void, ReadError> read_inner(void* m, Value& v) {
    X x{};
    TELVO_TRY_VOID(KInner::read(v, x));
    *static_cast<O*>(m) = std::move(x);
    return {};
  }
  static Result<void, ReadError> read_inner_text(void* m, TextIn& in) {
    X x{};
    TELVO_TRY_VOID(KInner::read_text(in, x));
    *static_cast<O*>(m) = std::move(x);
    return {};
  }
  static void set_none(void* m) { static_cast<O*>(m)->reset(); }
  static constexpr MemberOps ops{&write, &read, &read_text, &read_inner, &read_inner_text, &set_none, true};
};

template <typename X>
struct Skips {
  static const X& get(const void* m) { return *static_cast<const X*>(m); }
  static bool absent(const void* m) { return !get(m).has_value(); }
  static bool empty(const void* m) { return get(m).empty(); }
  static bool is_false(const void* m) { return !get(m); }
  static bool is_true(const void* m) { return get(m); }
  static bool zero(const void* m) { return get(m) == 0; }
};

template <auto M>
struct Access {
  using C = typename MemberTraits<decltype(M)>::Class;
  static void* member(void* r) { return &(static_cast<C*>(r)->*M); }
  static const void* const_member(const void* r) { return &(static_cast<const C*>(r)->*M); }
};

template <typename R, typename Base>
struct BaseAccess {
  static void* member(void* r) { return static_cast<Base*>(static_cast<R*>(r)); }
  static const void* const_member(const void* r) { return static_cast<const Base*>(static_cast<const R*>(r)); }
};

template <typename T>
const RecordTable& table_of() {
  return record_table(Tag<T>{});
}

template <typename F>
struct CheckArg;
template <typename T>
struct CheckArg<Result<void, std::string> (*)(const T&)> {
  using type = T;
};

template <auto Fn>
Result<void, std::string> run_check(const void* r) {
  using T = typename CheckArg<decltype(Fn)>::type;
  return Fn(*static_cast<const T*>(r));
}

}  // namespace detail

namespace table {

inline constexpr UnknownKeys refuse_unknown = UnknownKeys::refuse;
inline constexpr UnknownKeys skip_unknown = UnknownKeys::skip;

template <auto M>
class field : public FieldSpec {
  using X = typename detail::MemberTraits<decltype(M)>::Type;
  static constexpr bool kOptional = detail::IsOptional<X>::value;
  using Skips = detail::Skips<X>;

 public:
  explicit constexpr field(std::string_view k) {
    key = k;
    member = &detail::Access<M>::member;
    const_member = &detail::Access<M>::const_member;
    if constexpr (kOptional) {
      using Inner = typename detail::IsOptional<X>::Inner;
      presence = Presence::optional;
      ops = &detail::OptionalOpsFor<Inner, Codec<Inner>>::ops;
    } else {
      ops = &detail::OpsFor<X, Codec<X>>::ops;
    }
  }

  constexpr field& required() {
    presence = Presence::required;
    return *this;
  }
  constexpr field& defaulted() {
    presence = kOptional ? Presence::optional_defaulted : Presence::defaulted;
    return *this;
  }
  constexpr field& null_refused() {
    static_assert(kOptional, "null_refused() is for std::optional members");
    presence = Presence::null_refused;
    return *this;
  }
  constexpr field& omit_when_absent() {
    static_assert(kOptional, "omit_when_absent() is for std::optional members");
    skip = &Skips::absent;
    return *this;
  }
  constexpr field& omit_when_empty() {
    skip = &Skips::empty;
    return *this;
  }
  constexpr field& omit_when_false() {
    static_assert(std::is_same_v<X, bool>, "omit_when_false() is for bool members");
    skip = &Skips::is_false;
    return *this;
  }
  constexpr field& omit_when_true() {
    static_assert(std::is_same_v<X, bool>, "omit_when_true() is for bool members");
    skip = &Skips::is_true;
    return *this;
  }
  constexpr field& omit_when_zero() {
    static_assert(std::is_arithmetic_v<X>, "omit_when_zero() is for numeric members");
    skip = &Skips::zero;
    return *this;
  }
  constexpr field& usize() {
    if constexpr (kOptional) {
      static_assert(std::is_same_v<typename detail::IsOptional<X>::Inner, std::uint64_t>);
      ops = &detail::OptionalOpsFor<std::uint64_t, UsizeCodec>::ops;
    } else {
      static_assert(std::is_same_v<X, std::uint64_t>, "usize() is for std::size_t members");
      ops = &detail::OpsFor<std::uint64_t, UsizeCodec>::ops;
    }
    return *this;
  }
  // A hand-written codec for this member (static write/read/read_text over the member's type;
  // over the inner type for a std::optional member).
  template <typename K>
  constexpr field& with() {
    if constexpr (kOptional) {
      ops = &detail::OptionalOpsFor<typename detail::IsOptional<X>::Inner, K>::ops;
    } else {
      ops = &detail::OpsFor<X, K>::ops;
    }
    return *this;
  }
};

// Splices the members of a nested record into this record's object, at this place.
template <auto M>
constexpr FieldSpec flatten() {
  using X = typename detail::MemberTraits<decltype(M)>::Type;
  FieldSpec s;
  s.entry = FieldSpec::Entry::flatten;
  s.nested = &detail::table_of<X>;
  s.member = &detail::Access<M>::member;
  s.const_member = &detail::Access<M>::const_member;
  return s;
}

// Splices the members of a base record of R into this record's object, at this place.
template <typename R, typename Base>
constexpr FieldSpec flatten_base() {
  static_assert(std::is_base_of_v<Base, R>, "flatten_base<R, Base>() needs Base to be a base of R");
  FieldSpec s;
  s.entry = FieldSpec::Entry::flatten;
  s.nested = &detail::table_of<Base>;
  s.member = &detail::BaseAccess<R, Base>::member;
  s.const_member = &detail::BaseAccess<R, Base>::const_member;
  return s;
}

// A check of the whole record after it has been read; its error text becomes the read error.
template <auto Fn>
constexpr FieldSpec check() {
  FieldSpec s;
  s.entry = FieldSpec::Entry::check;
  s.check = &detail::run_check<Fn>;
  return s;
}

}  // namespace table

namespace detail {
template <typename T, typename Alt>
bool try_alternative(const Value& v, T& out) {
  Value copy = v;
  Alt alt{};
  if (!Codec<Alt>::read(copy, alt).has_value()) return false;
  out = T(std::move(alt));
  return true;
}
}  // namespace detail

ReadError untagged_mismatch(std::string_view name);

// An untagged value: the alternatives are tried in order against the value; the first that
// reads gives the result, otherwise "data did not match any variant of untagged enum {name}".
// Name::get() gives the name.
template <typename T, typename Name, typename... Alts>
struct Untagged {
  static Result<void, ReadError> read(Value& v, void* out) {
    T& t = *static_cast<T*>(out);
    if ((detail::try_alternative<T, Alts>(v, t) || ...)) return {};
    return unexpected(untagged_mismatch(Name::get()));
  }
};

// The codecs of the commonest member types are compiled once, in json_codec.cpp, not in every
// file that declares a table.
#define TELVO_JSON_COMMON_CODECS(X)                                                     \
  X template struct IntegerCodec<std::uint8_t, names::u8>;                             \
  X template struct IntegerCodec<std::uint32_t, names::u32>;                           \
  X template struct IntegerCodec<std::uint64_t, names::u64>;                           \
  X template struct IntegerCodec<std::int64_t, names::i64>;                            \
  X template struct IntegerCodec<std::uint64_t, names::usize>;                         \
  X template struct OptionalCodec<std::string>;                                        \
  X template struct OptionalCodec<bool>;                                               \
  X template struct OptionalCodec<std::uint32_t>;                                      \
  X template struct OptionalCodec<std::uint64_t>;                                      \
  X template struct OptionalCodec<std::int64_t>;                                       \
  X template struct OptionalCodec<double>;                                             \
  X template struct Codec<std::vector<std::string>>;                                   \
  X template struct Codec<std::vector<Value>>;                                         \
  X template struct Codec<std::map<std::string, std::string>>;                         \
  X template struct detail::OpsFor<std::string, Codec<std::string>>;                   \
  X template struct detail::OpsFor<bool, Codec<bool>>;                                 \
  X template struct detail::OpsFor<double, Codec<double>>;                             \
  X template struct detail::OpsFor<Value, Codec<Value>>;                               \
  X template struct detail::OpsFor<std::uint8_t, Codec<std::uint8_t>>;                 \
  X template struct detail::OpsFor<std::uint32_t, Codec<std::uint32_t>>;               \
  X template struct detail::OpsFor<std::uint64_t, Codec<std::uint64_t>>;               \
  X template struct detail::OpsFor<std::int64_t, Codec<std::int64_t>>;                 \
  X template struct detail::OpsFor<std::vector<std::string>, Codec<std::vector<std::string>>>; \
  X template struct detail::OpsFor<std::map<std::string, std::string>,                 \
                                   Codec<std::map<std::string, std::string>>>;         \
  X template struct detail::OptionalOpsFor<std::string, Codec<std::string>>;           \
  X template struct detail::OptionalOpsFor<bool, Codec<bool>>;                         \
  X template struct detail::OptionalOpsFor<std::uint32_t, Codec<std::uint32_t>>;       \
  X template struct detail::OptionalOpsFor<std::uint64_t, Codec<std::uint64_t>>;       \
  X template struct detail::OptionalOpsFor<std::int64_t, Codec<std::int64_t>>;         \
  X template struct detail::OptionalOpsFor<double, Codec<double>>;

TELVO_JSON_COMMON_CODECS(extern)

}  // namespace telvo::json

// ---- Checks of a table made when it is compiled ------------------------------------------

namespace telvo::json::detail {

// No key given twice among the table's own fields (keys spliced in by flatten are checked when
// the table is first built).
consteval bool keys_unique(std::span<const FieldSpec> entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].entry != FieldSpec::Entry::field) continue;
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (entries[j].entry == FieldSpec::Entry::field && entries[j].key == entries[i].key) return false;
    }
  }
  return true;
}

// null_refused only where the member can be none.
consteval bool null_refusals_sound(std::span<const FieldSpec> entries) {
  for (const FieldSpec& e : entries) {
    if (e.entry == FieldSpec::Entry::field && e.presence == Presence::null_refused && !e.ops->optional) {
      return false;
    }
  }
  return true;
}

// Whether V is a named enumerator: the compiler spells a named one by its name and any other
// value as a cast, "(Type)3".
template <auto V>
constexpr bool is_named_enumerator() {
  constexpr std::string_view signature = __PRETTY_FUNCTION__;
  constexpr std::size_t at = signature.rfind("V = ");
  static_assert(at != std::string_view::npos, "unknown compiler signature form");
  return signature[at + 4] != '(';
}

// The enumeration's enumerators are exactly 0..N-1.
template <typename E, std::size_t... I>
constexpr bool enumerators_are_first(std::index_sequence<I...>) {
  return (is_named_enumerator<static_cast<E>(I)>() && ...) &&
         !is_named_enumerator<static_cast<E>(sizeof...(I))>();
}
template <typename E, std::size_t N>
constexpr bool has_exactly_enumerators() {
  return enumerators_are_first<E>(std::make_index_sequence<N>{});
}

}  // namespace telvo::json::detail

// Definitions, one per type, in a .cpp file of the type's component. The tables are built once
// and never destroyed: detached task workers may still write records while the process exits.
#define TELVO_JSON_RECORD(Type, message_name, unknown_keys, ...)                         \
  const ::telvo::json::RecordTable& record_table(::telvo::json::Tag<Type>) {            \
    using R = Type;                                                                      \
    using namespace ::telvo::json::table;                                                \
    static constexpr ::telvo::json::FieldSpec kFields[] = {__VA_ARGS__};                \
    static_assert(::telvo::json::detail::keys_unique(kFields), "a key declared twice");   \
    static_assert(::telvo::json::detail::null_refusals_sound(kFields),                   \
                  "null_refused() on a member that is not optional");                    \
    static const auto& table = *new ::telvo::json::RecordTable(message_name, unknown_keys, kFields); \
    return table;                                                                        \
  }

#define TELVO_JSON_ENUM(Type, ...)                                                         \
  const ::telvo::json::EnumTable& enum_table(::telvo::json::Tag<Type>) {                    \
    static constexpr std::string_view kSpellings[] = {__VA_ARGS__};                         \
    static_assert(::telvo::json::detail::has_exactly_enumerators<Type, std::size(kSpellings)>(), \
                  "the spellings do not match the enumerators 0..N-1 in number");           \
    static const auto& table = *new ::telvo::json::EnumTable({__VA_ARGS__});                \
    return table;                                                                           \
  }

// A kind written and read by hand (irregular records, tagged variants):
//   write_fn: Result<json::Value, json::WriteError> (const Type&)
//   read_fn:  Result<void, json::ReadError> (json::Value&, Type&), from a parsed value; JSON text
//             is read as one value first (nesting counted, strings checked by the byte-slice
//             reader), and the error gets the position of that value's last byte.
#define TELVO_JSON_KIND(Type, write_fn, read_fn)                                                  \
  const ::telvo::json::KindTable& kind_table(::telvo::json::Tag<Type>) {                         \
    static const auto& table = *new ::telvo::json::KindTable(                                     \
        [](const void* v) { return write_fn(*static_cast<const Type*>(v)); },                     \
        [](::telvo::json::Value& v, void* out) { return read_fn(v, *static_cast<Type*>(out)); }); \
    return table;                                                                                 \
  }

// An untagged value. write_fn as above; the alternatives are the types tried in order, each
// converted into Type by its constructor.
#define TELVO_JSON_UNTAGGED(Type, name, write_fn, ...)                                        \
  const ::telvo::json::KindTable& kind_table(::telvo::json::Tag<Type>) {                     \
    struct Name {                                                                             \
      static std::string_view get() { return name; }                                          \
    };                                                                                        \
    static const auto& table = *new ::telvo::json::KindTable(                                 \
        [](const void* v) { return write_fn(*static_cast<const Type*>(v)); },                 \
        &::telvo::json::Untagged<Type, Name, __VA_ARGS__>::read);                             \
    return table;                                                                             \
  }
