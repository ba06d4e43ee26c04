#include "core/json_value.hpp"

#include <cstring>
#include <memory>
#include <variant>
#include <unordered_map>

namespace telvo::json {

namespace {
constexpr std::size_t kIndexThreshold = 16;
}

struct Object::Index {
  std::unordered_map<std::string_view, std::size_t> positions;
};

Object::Object() = default;
Object::Object(const Object& other) : members_(other.members_) {}
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(const Object& other) {
  if (this != &other) {
    members_ = other.members_;
    index_.reset();
  }
  return *this;
}
Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

void Object::reserve(std::size_t n) { members_.reserve(n); }

void Object::rebuild_index() const {
  index_ = std::make_unique<Index>();
  index_->positions.reserve(members_.size() * 2);
  for (std::size_t i = 0; i < members_.size(); ++i) {
    index_->positions.emplace(std::string_view(members_[i].key), i);
  }
}

std::ptrdiff_t Object::index_of(std::string_view key) const {
  if (members_.size() < kIndexThreshold) {
    // Lengths and first bytes first: most keys of an object differ there, and then no call
    // compares the rest.
    const std::size_t size = key.size();
    const char first = size > 0 ? key[0] : '\0';
    for (std::size_t i = 0; i < members_.size(); ++i) {
      const std::string& k = members_[i].key;
      if (k.size() != size) continue;
      if (size == 0 || (k[0] == first && std::memcmp(k.data(), key.data(), size) == 0)) {
        return static_cast<std::ptrdiff_t>(i);
      }
    }
    return -1;
  }
  if (!index_) rebuild_index();
  auto it = index_->positions.find(key);
  return it == index_->positions.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
}

void Object::set(std::string key, Value value) {
  std::ptrdiff_t at = index_of(key);
  if (at >= 0) {
    members_[static_cast<std::size_t>(at)].value = std::move(value);
    return;
  }
  // Appending may move the key strings (small-string buffers), so the index is rebuilt lazily.
  const bool had_index = index_ != nullptr;
  const bool reallocates = members_.size() == members_.capacity();
  // Made in place: a temporary Member would move both parts twice.
  Member& added = members_.emplace_back();
  added.key = std::move(key);
  added.value = std::move(value);
  if (had_index) {
    if (reallocates) {
      index_.reset();
    } else {
      index_->positions.emplace(std::string_view(members_.back().key), members_.size() - 1);
    }
  }
}

void Object::insert(std::string key, Value value) { set(std::move(key), std::move(value)); }

bool Object::remove(std::string_view key) {
  std::ptrdiff_t at = index_of(key);
  if (at < 0) return false;
  auto pos = static_cast<std::size_t>(at);
  if (pos + 1 != members_.size()) members_[pos] = std::move(members_.back());
  members_.pop_back();
  index_.reset();
  return true;
}

Value* Object::find(std::string_view key) {
  std::ptrdiff_t at = index_of(key);
  return at < 0 ? nullptr : &members_[static_cast<std::size_t>(at)].value;
}

const Value* Object::find(std::string_view key) const {
  std::ptrdiff_t at = index_of(key);
  return at < 0 ? nullptr : &members_[static_cast<std::size_t>(at)].value;
}

std::vector<Member>::iterator Object::begin() { return members_.begin(); }
std::vector<Member>::iterator Object::end() { return members_.end(); }
std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
std::vector<Member>::const_iterator Object::end() const { return members_.end(); }
const Member& Object::at_index(std::size_t i) const { return members_.at(i); }
Member& Object::at_index(std::size_t i) { return members_.at(i); }

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value::Value(const Value& other) { construct_from(other); }

template <class Source>
bool Value::assign_in_place(Source&& other) {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::String: string_ = std::forward<Source>(other).string_; return true;
    case Kind::Array: array_ = std::forward<Source>(other).array_; return true;
    case Kind::Object: object_ = std::forward<Source>(other).object_; return true;
    default: return false;
  }
}

// The same kind assigns in place (a string keeps its buffer); another kind is copied first and
// then moved in, so a failed copy leaves this value as it was.
Value& Value::operator=(const Value& other) {
  if (this == &other || assign_in_place(other)) return *this;
  Value copy(other);
  return *this = std::move(copy);
}

// A value held here is released only after `other` is moved out, since `other` may sit inside it.
Value& Value::operator=(Value&& other) noexcept {
  if (this == &other || assign_in_place(std::move(other))) return *this;
  if (kind_ < Kind::String) {
    construct_from(std::move(other));
    return *this;
  }
  Value held(std::move(other));
  release();
  construct_from(std::move(held));
  return *this;
}

void Value::release_container() noexcept {
  if (kind_ == Kind::Array) {
    std::destroy_at(&array_);
  } else {
    std::destroy_at(&object_);
  }
}

void Value::wrong_kind() { throw std::bad_variant_access(); }

bool Value::is_number() const {
  Kind k = kind();
  return k == Kind::Unsigned || k == Kind::Negative || k == Kind::Float;
}

double Value::number_as_f64() const {
  switch (kind()) {
    case Kind::Unsigned: return static_cast<double>(as_unsigned());
    case Kind::Negative: return static_cast<double>(as_negative());
    default: return as_float();
  }
}

const Value* Value::get(std::string_view key) const {
  return is_object() ? as_object().find(key) : nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return a.bool_ == b.bool_;
    case Kind::Unsigned: return a.unsigned_ == b.unsigned_;
    case Kind::Negative: return a.negative_ == b.negative_;
    case Kind::Float: return a.float_ == b.float_;
    case Kind::String: return a.string_ == b.string_;
    case Kind::Array: return a.array_ == b.array_;
    case Kind::Object: return a.object_ == b.object_;
  }
  return false;
}

}  // namespace telvo::json
