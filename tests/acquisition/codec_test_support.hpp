// Helpers of the acquisition codec tests: parse a JSON text into a value, read a record from a
// value or a text, and give the outcome as one string (the error text, or "ok").
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::acquisition::test {

inline json::Value parse(std::string_view text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().to_string());
  return v ? std::move(v).value() : json::Value();
}

// "ok" or the reading error of the value path.
template <typename T>
std::string value_outcome(std::string_view text) {
  auto r = json::from_value<T>(parse(text));
  return r ? std::string("ok") : r.error().to_string();
}

// "ok" or the reading error of the text path (with its position).
template <typename T>
std::string text_outcome(std::string_view text) {
  auto r = json::from_slice<T>(text);
  return r ? std::string("ok") : r.error().to_string();
}

template <typename T>
T read_value(std::string_view text) {
  auto r = json::from_value<T>(parse(text));
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(r).value() : T{};
}

template <typename T>
std::string compact(const T& record) {
  auto v = json::to_value(record);
  EXPECT_TRUE(v);
  return v ? json::to_compact_string(*v) : std::string();
}

struct Case {
  std::string input;
  std::string expected;  // "ok" or the error text
};

}  // namespace telvo::acquisition::test
