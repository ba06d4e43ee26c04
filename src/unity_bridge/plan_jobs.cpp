#include "unity_bridge/plan_jobs.hpp"

#include <cstdio>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_record.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "project_manager/snapshots.hpp"
#include "unity_bridge/bridge_runner.hpp"
#include "unity_bridge/package_staging.hpp"

namespace telvo::unity_bridge {

namespace {

constexpr const char* kPlanSchemaVersion = "0.3";

std::string unsupported_version(const std::string& version) {
  return "计划 schemaVersion " + version + " 不在支持集合内";
}

// The id names a file: it must be an identifier (no separators, no "..").
Result<void, std::string> check_file_id(const std::string& command_id, const char* empty_text) {
  if (command_id.empty()) return unexpected(std::string(empty_text));
  auto valid = project_manager::validate_identifier(command_id);
  if (!valid) return unexpected("command_id 不合法：" + valid.error().to_string());
  return {};
}

}  // namespace

Result<StoredPlanDocument, std::string> store_plan_document(const std::filesystem::path& project_root,
                                                            const std::string& command_id,
                                                            std::string_view plan_bytes) {
  TELVO_TRY_VOID(check_file_id(command_id, "command_id is required"));
  auto parsed = json::parse_json_value_from_slice(plan_bytes);
  if (!parsed) return unexpected("计划文档不是合法 JSON：" + parsed.error().to_string());
  if (!parsed->is_object()) {
    return unexpected("计划文档不是合法 JSON：" + json::invalid_type_message(json::describe_value(*parsed), "a map"));
  }
  const json::Value* version = parsed->as_object().find("schemaVersion");
  if (version == nullptr || !version->is_string()) return unexpected(std::string("计划文档缺少 schemaVersion"));
  if (version->as_string() != kPlanSchemaVersion) return unexpected(unsupported_version(version->as_string()));

  const auto folder = project_root / ".telvo" / "bridge";
  if (auto made = core::ensure_directories(folder); !made) {
    return unexpected("job 目录创建失败：" + made.error().to_string());
  }
  const std::string name = "plan-" + command_id + ".json";
  const auto temporary = folder / core::path_from_utf8(name + ".tmp");
  if (auto written = core::write_file_flushed(temporary, plan_bytes); !written) {
    return unexpected("临时文件写入失败：" + written.error().to_string());
  }
  if (auto placed = core::rename_path(temporary, folder / core::path_from_utf8(name)); !placed) {
    return unexpected("计划文件落位失败：" + placed.error().to_string());
  }
  return StoredPlanDocument{".telvo/bridge/" + name, "sha256:" + core::sha256_hex(plan_bytes)};
}

Result<void, std::string> check_plan_job_request(const std::string& command_id, const std::string& project_id,
                                                 bool dry_run,
                                                 const std::optional<std::string>& expected_project_fingerprint,
                                                 const std::string& plan_schema_version) {
  if (command_id.empty() || project_id.empty()) return unexpected(std::string("command_id/project_id 必填"));
  if (plan_schema_version != kPlanSchemaVersion) return unexpected(unsupported_version(plan_schema_version));
  if (!dry_run && !expected_project_fingerprint) {
    return unexpected(std::string("实跑必须提供 expectedProjectFingerprint（乐观锁）"));
  }
  return {};
}

Result<BridgeCommand, std::string> build_plan_job_command(const std::string& command_id, const std::string& project_id,
                                                          bool dry_run,
                                                          const std::optional<std::string>& expected_project_fingerprint,
                                                          const StoredPlanDocument& plan,
                                                          const std::string& plan_schema_version) {
  TELVO_TRY_VOID(check_plan_job_request(command_id, project_id, dry_run, expected_project_fingerprint,
                                        plan_schema_version));
  BridgeCommand command;
  command.schema_version = 3;
  command.command_id = command_id;
  command.operation = BridgeCommandKind::execute_production_job;
  command.project_id = project_id;
  command.dry_run = dry_run;
  command.expected_project_fingerprint = expected_project_fingerprint;
  command.payload.plan_hash = plan.plan_hash;
  command.payload.plan_ref = plan.plan_ref;
  command.payload.plan_schema_version = plan_schema_version;
  return command;
}

Result<StagedProductionImport, std::string> stage_import_manifest(const std::filesystem::path& package,
                                                                  const std::filesystem::path& project_root,
                                                                  const std::string& command_id,
                                                                  const std::string& expected_package_digest) {
  TELVO_TRY_VOID(check_file_id(command_id, "command_id 必填"));
  auto actual = sha256_file_hex(package);
  if (!actual) return unexpected("来源物读取失败：" + actual.error().to_string());
  if (*actual != expected_package_digest) {
    return unexpected("来源物哈希漂移（期望 " + expected_package_digest + "，实际 " + *actual + "）");
  }
  const auto folder = project_root / ".telvo" / "imports" / core::path_from_utf8("prodjob-" + command_id);
  if (auto staged = stage_unity_package(package, folder); !staged) {
    return unexpected("来源物解包失败：" + staged.error().to_string());
  }
  auto manifest = sha256_file_hex(folder / "manifest.sha256");
  if (!manifest) return unexpected("manifest 摘要计算失败：" + manifest.error().to_string());
  return StagedProductionImport{path_text(folder), *manifest};
}

}  // namespace telvo::unity_bridge
