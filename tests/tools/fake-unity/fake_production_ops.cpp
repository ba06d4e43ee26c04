#include "fake_production_ops.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include "core/json_parse.hpp"
#include "core/sha256.hpp"

namespace fake_unity {

namespace {

namespace fs = std::filesystem;
using telvo::json::Array;
using telvo::json::Object;
using telvo::json::Value;

const Value* member(const Value& v, std::string_view key) { return v.is_object() ? v.as_object().find(key) : nullptr; }

std::string text_of(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Value error_diagnostic(const std::string& code, const std::string& message) {
  Object d;
  d.set("code", code);
  d.set("severity", "error");
  d.set("message", message);
  return Value(std::move(d));
}

// The scripted status, diagnostics, data and "no result" of the operation.
void apply_script(const Value& script, ProductionAnswer& answer) {
  if (const Value* status = member(script, "status"); status != nullptr && status->is_string()) {
    answer.status = status->as_string();
  }
  if (const Value* diagnostics = member(script, "diagnostics"); diagnostics != nullptr && diagnostics->is_array()) {
    answer.diagnostics = diagnostics->as_array();
  }
  if (const Value* data = member(script, "data"); data != nullptr && data->is_object()) answer.data = *data;
  if (const Value* none = member(script, "noResult"); none != nullptr && none->is_bool()) {
    answer.no_result = none->as_bool();
  }
}

// Reads the plan the request names; the reason it cannot, or empty.
std::string read_plan(const Value& payload, const fs::path& project, Value& plan) {
  const std::string ref = text_of(payload, "planRef");
  if (ref.rfind(".telvo/bridge/plan-", 0) != 0 || ref.find("..") != std::string::npos || ref.find('\\') != std::string::npos) {
    return "planRef outside the bridge folder";
  }
  const std::string bytes = read_all(project / ref);
  if (text_of(payload, "planHash") != "sha256:" + telvo::core::sha256_hex(bytes)) return "planHash differs";
  auto parsed = telvo::json::parse_json_value_from_slice(bytes);
  if (!parsed || !parsed->is_object()) return "plan unreadable";
  plan = std::move(*parsed);
  return {};
}

void execute_production_job(const Value& request, const Value& script, const fs::path& project,
                            ProductionAnswer& answer) {
  Value plan;
  const Value* payload = member(request, "payload");
  if (std::string refused = read_plan(payload != nullptr ? *payload : Value(), project, plan); !refused.empty()) {
    answer.status = "rejected";
    answer.diagnostics.push_back(error_diagnostic("bridge.invalid_plan", refused));
    return;
  }
  Array steps;
  if (const Value* scripted = member(script, "steps"); scripted != nullptr && scripted->is_array()) {
    steps = scripted->as_array();
  } else if (const Value* jobs = member(plan, "jobs"); jobs != nullptr && jobs->is_array()) {
    for (std::size_t i = 0; i < jobs->as_array().size(); ++i) {
      Object step;
      step.set("status", "executed");
      steps.emplace_back(std::move(step));
    }
  }
  Object data;
  data.set("steps", Value(std::move(steps)));
  data.set("planId", text_of(plan, "planId"));
  answer.data = Value(std::move(data));
  if (const Value* snapshot = member(script, "snapshotId"); snapshot != nullptr && snapshot->is_string()) {
    answer.extra.set("snapshotId", *snapshot);
  }
}

bool is_production_operation(const std::string& operation) {
  static const std::set<std::string> operations = {"validate_avatar", "analyze_performance",
                                                   "inspect_avatar_references", "inspect_lighting",
                                                   "inspect_upload_readiness", "execute_production_job"};
  return operations.count(operation) != 0;
}

const Value* operation_script(const std::string& operation, const Value& scenario) {
  const Value* operations = member(scenario, "operations");
  return operations != nullptr ? member(*operations, operation) : nullptr;
}

}  // namespace

std::int64_t production_operation_sleep_ms(const std::string& operation, const Value& scenario) {
  const Value* script = is_production_operation(operation) ? operation_script(operation, scenario) : nullptr;
  const Value* sleep = script != nullptr ? member(*script, "sleepMs") : nullptr;
  return sleep != nullptr && sleep->is_unsigned() ? static_cast<std::int64_t>(sleep->as_unsigned()) : 0;
}

std::optional<ProductionAnswer> carry_out_production_operation(const std::string& operation, const Value& request,
                                                               const Value& scenario, const fs::path& project) {
  if (!is_production_operation(operation)) return std::nullopt;
  const bool job = operation == "execute_production_job";
  const Value* script_found = operation_script(operation, scenario);
  const Value script = script_found != nullptr ? *script_found : Value(Object());
  ProductionAnswer answer;
  answer.data = Value(Object());
  if (job) execute_production_job(request, script, project, answer);
  if (answer.status == "succeeded") apply_script(script, answer);
  return answer;
}

}  // namespace fake_unity
