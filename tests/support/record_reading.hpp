// The kit of record-table tests: parse a JSON text, read a record from a value or a text and give
// the outcome as one string ("ok" or the exact refusal), check a table of such cases, and write a
// record in its compact form.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::test {

struct ReaderCase {
  std::string input;
  std::string expected;  // "ok" or the refusal
};

// The parsed value of a text the test knows to be JSON.
inline json::Value parse(std::string_view text) {
  auto v = json::parse_json_value_text(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().to_string());
  return v ? std::move(v).value() : json::Value();
}

// "ok" or the reading error of the value path.
template <typename T>
std::string reader_outcome(std::string_view text) {
  auto v = json::parse_json_value_text(text);
  if (!v) return "parse: " + v.error().to_string();
  auto r = json::from_value<T>(std::move(*v));
  return r ? std::string("ok") : r.error().to_string();
}

// "ok" or the reading error of the text path (with its position).
template <typename T>
std::string text_outcome(std::string_view text) {
  auto r = json::from_slice<T>(text);
  return r ? std::string("ok") : r.error().to_string();
}

template <typename T>
void expect_reader_outcomes(const std::vector<ReaderCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(reader_outcome<T>(c.input), c.expected) << c.input;
}

// The record read through the value path; a refusal fails the test.
template <typename T>
T read_value(std::string_view text) {
  auto r = json::from_value<T>(parse(text));
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().to_string());
  return r ? std::move(r).value() : T{};
}

// The compact text of a record as its table writes it.
template <typename T>
std::string compact(const T& record) {
  auto v = json::to_value(record);
  EXPECT_TRUE(v);
  return v ? json::to_compact_string(*v) : std::string();
}

}  // namespace telvo::test
