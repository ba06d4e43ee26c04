// What the record fuzz targets ask of every record table: whatever the text reader reads, the
// value reader reads equal from the parsed value, and the written form reads back equal.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::fuzz {

[[noreturn]] inline void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

template <typename T>
void check_record(std::string_view bytes, const char* name) {
  auto t = json::from_slice<T>(bytes);
  if (!t) return;
  // The whole-value parser also checks the UTF-8 of skipped members, which the record reader
  // passes over; where it parses, the value reader must read the same record.
  auto parsed = json::parse_json_value_from_slice(bytes);
  if (parsed) {
    auto from_value = json::from_value<T>(std::move(*parsed));
    if (!from_value) fail(name, "text reader and value reader disagree: " + from_value.error().to_string());
    if (!(*from_value == *t)) fail(name, "text reader and value reader read different records");
  }
  auto w = json::to_value(*t);
  if (!w) fail(name, "does not write: " + w.error().message);
  const std::string written = json::to_compact_string(*w);
  auto back = json::from_slice<T>(written);
  if (!back) fail(name, "written form does not read back: " + back.error().to_string() + " in " + written);
  if (!(*back == *t)) fail(name, "round trip differs: " + written);
}

}  // namespace telvo::fuzz
