// The JSON of a frame line the provider answered, for benchmarks that speak frames to it: a line
// that is not JSON, or an answer without a value, ends the run with the line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/json_parse.hpp"
#include "core/json_value.hpp"

namespace telvo::bench {

namespace frame_values_detail {
[[noreturn]] inline void die(const std::string& message) {
  std::fprintf(stderr, "provider bench: %s\n", message.c_str());
  std::exit(1);
}
}  // namespace frame_values_detail

inline json::Value parsed(const std::string& line) {
  auto frame = json::parse_json_value_text(line);
  if (!frame.has_value()) frame_values_detail::die("not JSON: " + line.substr(0, 200));
  return std::move(*frame);
}

// The response's value; an error answer ends the run.
inline json::Value value_of(const std::string& method, const std::string& line) {
  const json::Value frame = parsed(line);
  const json::Value* payload = frame.get("payload");
  const json::Value* value = payload != nullptr ? payload->get("value") : nullptr;
  if (value == nullptr) frame_values_detail::die(method + " answered: " + line.substr(0, 600));
  return *value;
}

}  // namespace telvo::bench
