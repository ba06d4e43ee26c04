// The SDK jobs of the interactive editor: the upload ("kelm-upload.*") and the local test
// ("kelm-test.*") in the work project's `.telvo/bridge`. The request is written whole (through a
// ".pending" file and a rename), the editor package takes it up, reports progress lines (a local
// test also a journal, "kelm-test.started") and answers with one receipt. The jobs poll every
// 250 ms on the given clock: the upload waits 10 min for a pick-up and 90 min in all, a local
// test 10 and 60 min; a cancel is honoured through a cancel document and 30 s of grace.
//
// Bridge documents that are missing, links, folders, over 256 KiB, not one JSON value, or bound
// to another schema, run or job id count as absent, never as errors.
//
// Runs on the release task's thread and blocks it for the whole job.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "kelm/unity_adapter/open_job.hpp"
#include "orchestrator/kelm_production/kelm_adapter_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::kelm {

// "sdk_busy" while an upload or local test request or started marker is in the bridge folder.
Result<void, core::AppErrorV1> check_sdk_task_idle(const std::filesystem::path& project_root);

// The document when it binds to the run and the job (`id_key` "uploadId" or "testId").
std::optional<json::Value> read_bound_sdk_document(const std::filesystem::path& path, std::string_view run_id,
                                                   std::string_view id_key, std::string_view id);

json::Value build_upload_request_document(std::string_view run_id, const orchestrator::UploadJobRequest& request,
                                          std::string_view avatar_id);
json::Value build_local_test_request_document(std::string_view run_id, std::string_view test_id,
                                              std::string_view avatar_id);

// Pretty JSON to the target's ".pending" sibling, then renamed over the target ("upload_failed").
Result<void, core::AppErrorV1> write_bridge_json_atomically(const std::filesystem::path& target,
                                                            const json::Value& value);
// Removes one file; a missing one is fine ("upload_failed").
Result<void, core::AppErrorV1> remove_bridge_file(const std::filesystem::path& path);

// Slot 27: the editor's upload receipt, or the job's error.
Result<orchestrator::SdkUploadOutcome, core::AppErrorV1> start_sdk_upload(
    const orchestrator::ProductionRun& run, const orchestrator::UploadJobRequest& request, const InteractiveTask& task,
    const orchestrator::SdkJobProgressSink& progress, const InteractiveContext& context);

// Slot 28: the editor's local test receipt, or the job's error.
Result<orchestrator::SdkLocalTestOutcome, core::AppErrorV1> start_local_test(
    const orchestrator::ProductionRun& run, std::string_view test_id, const InteractiveTask& task,
    const orchestrator::SdkJobProgressSink& progress, const InteractiveContext& context);

// The polling parts, once the request is on disk.
Result<orchestrator::SdkUploadOutcome, core::AppErrorV1> run_upload_bridge_job(
    const std::filesystem::path& bridge, std::string_view run_id, std::string_view upload_id,
    const InteractiveTask& task, const orchestrator::SdkJobProgressSink& progress, const core::Clock& clock);
Result<orchestrator::SdkLocalTestOutcome, core::AppErrorV1> run_local_test_bridge_job(
    const std::filesystem::path& bridge, std::string_view run_id, std::string_view test_id,
    const InteractiveTask& task, const orchestrator::SdkJobProgressSink& progress, const core::Clock& clock);

}  // namespace telvo::kelm
