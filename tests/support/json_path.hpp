// Reading a parsed answer by a path of object keys, for tests that check frames and documents; and
// path text escaped for the params a test writes.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"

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

// `text` escaped for the inside of a JSON string, for params written around it: a Windows path's
// backslashes stay valid JSON.
inline std::string json_escaped(std::string_view text) {
  std::string quoted;
  json::write_json_string(text, quoted);
  return quoted.substr(1, quoted.size() - 2);
}

// A path's UTF-8 spelling, escaped the same way.
inline std::string json_escaped_path(const std::filesystem::path& path) {
  return json_escaped(core::path_utf8_lossy(path));
}

}  // namespace telvo::test
