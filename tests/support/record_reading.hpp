// Table-driven checks of record readers: an input text and what the reader makes of it ("ok" or
// the exact refusal).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"

namespace telvo::test {

struct ReaderCase {
  std::string input;
  std::string expected;  // "ok" or the refusal
};

template <typename T>
std::string reader_outcome(std::string_view text) {
  auto v = json::parse_json_value_text(text);
  if (!v) return "parse: " + v.error().to_string();
  auto r = json::from_value<T>(std::move(*v));
  return r ? std::string("ok") : r.error().to_string();
}

template <typename T>
void expect_reader_outcomes(const std::vector<ReaderCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(reader_outcome<T>(c.input), c.expected) << c.input;
}

}  // namespace telvo::test
