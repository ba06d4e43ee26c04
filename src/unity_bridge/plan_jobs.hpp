// Production jobs through the bridge: the approved plan document is stored in the project's
// `.telvo/bridge` folder and the `execute_production_job` command names it by path and digest,
// so that the editor can check it reads the file the system approved. Failures are texts the
// callers wrap into their own errors.
//
// Caller's thread; command ids are unique per job.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "unity_bridge/bridge_command.hpp"

namespace telvo::unity_bridge {

struct StoredPlanDocument {
  std::string plan_ref;   // ".telvo/bridge/plan-<commandId>.json"
  std::string plan_hash;  // "sha256:" + 64 lower-case hex digits of the stored bytes
};

// Checks that the plan is one JSON object with `schemaVersion` "0.3" and stores its bytes
// unchanged (through a temporary name) as `.telvo/bridge/plan-<commandId>.json`.
Result<StoredPlanDocument, std::string> store_plan_document(const std::filesystem::path& project_root,
                                                            const std::string& command_id,
                                                            std::string_view plan_bytes);

Result<void, std::string> check_plan_job_request(const std::string& command_id, const std::string& project_id,
                                                 bool dry_run,
                                                 const std::optional<std::string>& expected_project_fingerprint,
                                                 const std::string& plan_schema_version);

// The `execute_production_job` command (protocol version 3); writes no file.
Result<BridgeCommand, std::string> build_plan_job_command(const std::string& command_id, const std::string& project_id,
                                                          bool dry_run,
                                                          const std::optional<std::string>& expected_project_fingerprint,
                                                          const StoredPlanDocument& plan,
                                                          const std::string& plan_schema_version);

struct StagedProductionImport {
  std::string staging_folder;   // <projectRoot>/.telvo/imports/prodjob-<commandId>, as text
  std::string manifest_digest;  // "sha256:" + hex of its manifest.sha256
};

// Checks the package against the digest the caller expects (exactly, letter case included),
// then unpacks it into `.telvo/imports/prodjob-<commandId>` with its manifest.
Result<StagedProductionImport, std::string> stage_import_manifest(const std::filesystem::path& package,
                                                                  const std::filesystem::path& project_root,
                                                                  const std::string& command_id,
                                                                  const std::string& expected_package_digest);

}  // namespace telvo::unity_bridge
