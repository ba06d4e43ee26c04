#include "core/app_error.hpp"


#include "core/json_codec.hpp"
#include "core/json_write.hpp"

namespace telvo::core {

namespace {

Result<json::Value, json::WriteError> write_param_value(const ParamValue& p) {
  if (p.is_bool()) return json::WriteResult(p.as_bool());
  if (p.is_number()) return json::to_value(p.as_number());
  return json::WriteResult(p.as_text());
}

}  // namespace

TELVO_JSON_ENUM(ErrorCategory, "validation", "conflict", "permission", "dependency", "unavailable",
                "timeout", "cancelled", "external_failure", "internal")

TELVO_JSON_UNTAGGED(ParamValue, "ParamValue", write_param_value, bool, double, std::string)

TELVO_JSON_RECORD(AppErrorV1, "AppErrorV1", skip_unknown,
    field<&R::schema_version>("schemaVersion"),
    field<&R::code>("code"),
    field<&R::category>("category"),
    field<&R::message_key>("messageKey"),
    field<&R::params>("params").defaulted().omit_when_absent(),
    field<&R::recoverable>("recoverable"),
    field<&R::retryable>("retryable"),
    field<&R::correlation_id>("correlationId"),
    field<&R::field_path>("fieldPath").defaulted().omit_when_absent(),
    field<&R::redacted_context>("redactedContext").defaulted().omit_when_absent())

AppErrorV1 new_app_error(std::string code, ErrorCategory category, std::string message_key,
                         std::string correlation_id) {
  AppErrorV1 e;
  e.code = std::move(code);
  e.category = category;
  e.message_key = std::move(message_key);
  e.correlation_id = std::move(correlation_id);
  return e;
}

AppErrorV1 app_error_with_param(AppErrorV1 error, std::string key, ParamValue value) {
  if (!error.params) error.params.emplace();
  error.params->insert_or_assign(std::move(key), std::move(value));
  return error;
}

json::Value serialize_app_error_v1(const AppErrorV1& error) {
  return core::cant_fail(json::to_value(error), "an AppErrorV1 always writes");
}

std::string write_app_error_v1_json(const AppErrorV1& error) {
  return json::to_compact_string(serialize_app_error_v1(error));
}

Result<AppErrorV1, json::ReadError> deserialize_app_error_v1(std::string_view text) {
  return json::from_text<AppErrorV1>(text);
}

}  // namespace telvo::core
