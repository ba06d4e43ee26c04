#include "core/app_error_text.hpp"

#include "core/json_write.hpp"

namespace telvo::core {

namespace {

void render_param(const ParamValue& p, std::string& out) {
  if (p.is_bool()) {
    out += p.as_bool() ? "true" : "false";
  } else if (p.is_number()) {
    json::write_json_f64(p.as_number(), out);
  } else {
    json::write_json_string(p.as_text(), out);
  }
}

void render_params(const std::optional<ParamMap>& params, std::string& out) {
  if (!params) {
    out += "none";
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, value] : *params) {
    if (!first) out += ", ";
    first = false;
    json::write_json_string(key, out);
    out += ": ";
    render_param(value, out);
  }
  out += '}';
}

void render_text(const std::optional<std::string>& text, std::string& out) {
  if (text) {
    json::write_json_string(*text, out);
  } else {
    out += "none";
  }
}

}  // namespace

std::string render_app_error_v1(const AppErrorV1& error) {
  std::string out = "AppErrorV1 { schema_version: ";
  out += std::to_string(error.schema_version);
  out += ", code: ";
  json::write_json_string(error.code, out);
  out += ", category: ";
  out += json::enum_name(error.category);
  out += ", message_key: ";
  json::write_json_string(error.message_key, out);
  out += ", params: ";
  render_params(error.params, out);
  out += ", recoverable: ";
  out += error.recoverable ? "true" : "false";
  out += ", retryable: ";
  out += error.retryable ? "true" : "false";
  out += ", correlation_id: ";
  json::write_json_string(error.correlation_id, out);
  out += ", field_path: ";
  render_text(error.field_path, out);
  out += ", redacted_context: ";
  render_params(error.redacted_context, out);
  out += " }";
  return out;
}

}  // namespace telvo::core
