// The JSON value tree every record is written to and read from.
//
// Numbers keep one of three kinds: unsigned 64-bit, negative signed 64-bit, or 64-bit float; an
// integer is never stored as a float nor a float as an integer. Objects keep their members in
// insertion order with each key once:
//   - inserting or setting a key that is present replaces its value in place;
//   - setting a new key appends it;
//   - removing a key moves the last member into the removed member's slot.
// Digests and answers are taken over text written from these trees, so the order rules matter.
//
// Plain data: a Value may be moved between threads; it is not synchronised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace telvo::json {

class Value;
struct Member;
// The parser's tree builder: fills values and members in place, past the checks and moves of
// the setters (defined in core/json_text_reader.cpp).
class TreeAssembly;

using Array = std::vector<Value>;

// Insertion-ordered object with unique keys.
class Object {
 public:
  Object();
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  // Defined below, once Member is complete (clang instantiates constexpr vector members eagerly).
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);

  // Replaces the value in place when `key` is present, appends otherwise.
  void set(std::string key, Value value);
  // Same rule as set(); the name used while building a record or parsing.
  void insert(std::string key, Value value);
  // Swap-remove: the last member takes the removed member's place. Returns whether it was there.
  bool remove(std::string_view key);

  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  const Member& at_index(std::size_t i) const;
  Member& at_index(std::size_t i);

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::ptrdiff_t index_of(std::string_view key) const;
  void rebuild_index() const;

  friend class TreeAssembly;

  std::vector<Member> members_;
  // Key hash -> member positions, built lazily once an object grows past a few members so that
  // large objects (maps with many entries) stay linear to build and look up.
  struct Index;
  mutable std::unique_ptr<Index> index_;
};

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

class Value {
 public:
  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::Bool) { bool_ = b; }
  // Unsigned integer kind.
  Value(std::uint64_t n) noexcept : kind_(Kind::Unsigned) { unsigned_ = n; }
  Value(std::uint32_t n) noexcept : Value(static_cast<std::uint64_t>(n)) {}
  // Negative numbers become the signed kind, zero and positive ones the unsigned kind.
  Value(std::int64_t n) noexcept {
    if (n < 0) {
      kind_ = Kind::Negative;
      negative_ = n;
    } else {
      kind_ = Kind::Unsigned;
      unsigned_ = static_cast<std::uint64_t>(n);
    }
  }
  Value(std::int32_t n) noexcept : Value(static_cast<std::int64_t>(n)) {}
  // Float kind, whatever its value (the writers put non-finite floats out as null).
  Value(double d) noexcept : kind_(Kind::Float) { float_ = d; }
  Value(std::string s) noexcept : kind_(Kind::String) { std::construct_at(&string_, std::move(s)); }
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(const char* s) : Value(std::string(s)) {}
  Value(Array a) noexcept : kind_(Kind::Array) { std::construct_at(&array_, std::move(a)); }
  Value(Object o) noexcept : kind_(Kind::Object) { std::construct_at(&object_, std::move(o)); }

  Value(const Value& other);
  Value(Value&& other) noexcept { construct_from(std::move(other)); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (kind_ >= Kind::String) release();
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const;
  bool is_unsigned() const { return kind() == Kind::Unsigned; }
  bool is_negative() const { return kind() == Kind::Negative; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; calling one of the wrong kind is a programming fault (std::bad_variant_access).
  bool as_bool() const { return expect(Kind::Bool).bool_; }
  std::uint64_t as_unsigned() const { return expect(Kind::Unsigned).unsigned_; }
  std::int64_t as_negative() const { return expect(Kind::Negative).negative_; }
  double as_float() const { return expect(Kind::Float).float_; }
  // Any number as a float (integers converted to the nearest double).
  double number_as_f64() const;
  const std::string& as_string() const { return expect(Kind::String).string_; }
  std::string& as_string() { return expect(Kind::String).string_; }
  const Array& as_array() const { return expect(Kind::Array).array_; }
  Array& as_array() { return expect(Kind::Array).array_; }
  const Object& as_object() const { return expect(Kind::Object).object_; }
  Object& as_object() { return expect(Kind::Object).object_; }

  // Pointer to the member `key` when this is an object holding it, else nullptr.
  const Value* get(std::string_view key) const;

  // Kinds and contents equal; objects compare member by member in order; floats by value.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class TreeAssembly;

  const Value& expect(Kind kind) const {
    if (kind_ != kind) [[unlikely]] wrong_kind();
    return *this;
  }
  Value& expect(Kind kind) {
    if (kind_ != kind) [[unlikely]] wrong_kind();
    return *this;
  }
  [[noreturn]] static void wrong_kind();

  // Constructs this (holding nothing) as a copy of `other`, or, given an rvalue, by moving from
  // it (`other` then keeps its kind, moved from).
  template <class Source>
  void construct_from(Source&& other) {
    kind_ = other.kind_;
    switch (kind_) {
      case Kind::Null: break;
      case Kind::Bool: bool_ = other.bool_; break;
      case Kind::Unsigned: unsigned_ = other.unsigned_; break;
      case Kind::Negative: negative_ = other.negative_; break;
      case Kind::Float: float_ = other.float_; break;
      case Kind::String: std::construct_at(&string_, std::forward<Source>(other).string_); break;
      case Kind::Array: std::construct_at(&array_, std::forward<Source>(other).array_); break;
      case Kind::Object: std::construct_at(&object_, std::forward<Source>(other).object_); break;
    }
  }
  // When this and `other` hold a string, array or object alike: assigns `other`'s (copied, or
  // moved from an rvalue) in place, keeping this one's storage where it can, and gives true.
  template <class Source>
  bool assign_in_place(Source&& other);
  // Destroys a string, array or object held; the kind is left as it was.
  void release() noexcept {
    if (kind_ == Kind::String) {
      std::destroy_at(&string_);
    } else {
      release_container();
    }
  }
  void release_container() noexcept;

  union {
    bool bool_;
    std::uint64_t unsigned_;
    std::int64_t negative_;
    double float_;
    std::string string_;
    Array array_;
    Object object_;
  };
  Kind kind_ = Kind::Null;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

}  // namespace telvo::json
