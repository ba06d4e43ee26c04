// Reading a parsed answer by a path of object keys, for tests that check frames and documents.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/json_write.hpp"

namespace telvo::test {

// The value at the keys' path, or null where a key is missing or a step is not an object.
inline const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  static const json::Value kNull;
  const json::Value* cur = &v;
  for (auto key : keys) {
    cur = cur->is_object() ? cur->get(key) : nullptr;
    if (cur == nullptr) return kNull;
  }
  return *cur;
}

// The text at the path, or the compact form of whatever stands there in angle brackets.
inline std::string str(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value& found = at(v, keys);
  return found.is_string() ? found.as_string() : "<" + json::to_compact_string(found) + ">";
}

}  // namespace telvo::test
