// AppErrorV1: the one record every failure of the system is reported as (the error value of a
// failed operation, a task's stored error, the payload of task events), with its category and
// its parameter values, the builders every component uses, and its JSON form.
//
// Written as an object with the keys schemaVersion, code, category, messageKey, [params],
// recoverable, retryable, correlationId, [fieldPath], [redactedContext]; the bracketed ones only
// when present. `params` and `redactedContext` are held and written in key byte order.
//
// Plain values: copy and move freely, use from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_record.hpp"

namespace telvo::core {

enum class ErrorCategory : std::uint8_t {
  validation,
  conflict,
  permission,
  dependency,
  unavailable,
  timeout,
  cancelled,
  external_failure,
  internal,
};
TELVO_JSON_DECLARE_ENUM(ErrorCategory);

// A parameter of an error message: a boolean, a number or a text. Every number is a double
// (whole numbers included); written untagged, a non-finite number as null.
struct ParamValue {
  std::variant<bool, double, std::string> value;

  ParamValue() = default;
  ParamValue(bool b) : value(b) {}
  ParamValue(double d) : value(d) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  ParamValue(I n) : value(static_cast<double>(n)) {}
  ParamValue(std::string s) : value(std::move(s)) {}
  ParamValue(std::string_view s) : value(std::string(s)) {}
  ParamValue(const char* s) : value(std::string(s)) {}

  bool is_bool() const { return value.index() == 0; }
  bool is_number() const { return value.index() == 1; }
  bool is_text() const { return value.index() == 2; }
  bool as_bool() const { return std::get<bool>(value); }
  double as_number() const { return std::get<double>(value); }
  const std::string& as_text() const { return std::get<std::string>(value); }

  friend bool operator==(const ParamValue&, const ParamValue&) = default;
};
TELVO_JSON_DECLARE_KIND(ParamValue);

using ParamMap = std::map<std::string, ParamValue>;

struct AppErrorV1 {
  std::uint8_t schema_version = 1;
  std::string code;  // "telvo.<family>.<snake_name>"
  ErrorCategory category = ErrorCategory::internal;
  std::string message_key;  // "errors.<camelFamily>.<camelKey>"
  std::optional<ParamMap> params;
  bool recoverable = false;
  bool retryable = false;
  std::string correlation_id;
  std::optional<std::string> field_path;
  std::optional<ParamMap> redacted_context;

  friend bool operator==(const AppErrorV1&, const AppErrorV1&) = default;
};
TELVO_JSON_DECLARE_RECORD(AppErrorV1);

// schemaVersion 1, both flags false, no params, field path or redacted context.
AppErrorV1 new_app_error(std::string code, ErrorCategory category, std::string message_key,
                         std::string correlation_id);
// Sets params[key] (creating the map when absent); a value under the same key is replaced.
AppErrorV1 app_error_with_param(AppErrorV1 error, std::string key, ParamValue value);

json::Value serialize_app_error_v1(const AppErrorV1& error);
// Compact JSON text, as stored in a task row's error_json.
std::string write_app_error_v1_json(const AppErrorV1& error);
// The text reader: object or array form, unknown keys skipped, errors with their position.
Result<AppErrorV1, json::ReadError> deserialize_app_error_v1(std::string_view text);

}  // namespace telvo::core
