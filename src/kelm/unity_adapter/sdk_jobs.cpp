#include "kelm/unity_adapter/sdk_jobs.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "kelm/unity_adapter/bridge_install.hpp"
#include "kelm/unity_adapter/kelm_production_adapter.hpp"
#include "kelm/unity_adapter/project_guard.hpp"
#include "orchestrator/kelm_engine/run_text.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::kelm {
namespace {

namespace o = orchestrator;
using o::build_kelm_production_error;
using std::chrono::seconds;

constexpr std::uint64_t kDocumentLimit = 262144;
constexpr std::string_view kBusyMessage =
    "An SDK task or its recovery is still pending in Unity. Finish or inspect that task first.";
constexpr std::string_view kOutdatedMessage =
    "Close this project's Unity Editor so TELVO can update its Bridge, then retry the SDK task.";
constexpr std::array<std::string_view, 7> kUploadStages = {"sdk_panel", "sign_in",  "starting", "checking",
                                                           "building",  "uploading", "finishing"};
constexpr std::array<std::string_view, 4> kLocalTestStages = {"sdk_panel", "sign_in", "building", "finishing"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

bool exists_under(const std::filesystem::path& path) { return core::link_status(path).has_value(); }

const std::string* text_member(const json::Value& value, std::string_view key) {
  const json::Value* m = value.get(key);
  return m != nullptr && m->is_string() ? &m->as_string() : nullptr;
}

std::optional<std::string> non_empty_text(const json::Value& value, std::string_view key) {
  const std::string* text = text_member(value, key);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

// What an upload and a local test receipt share.
struct ReceiptCommon {
  std::string outcome;
  std::optional<std::string> reason;
  std::string detail;
  std::vector<std::string> errors;
  std::optional<std::string> sdk_sign_in;
  std::optional<json::Value> sdk_review;
  std::optional<bool> can_publish_avatars;
};

std::optional<ReceiptCommon> read_receipt_common(const json::Value& receipt) {
  const std::string* outcome = text_member(receipt, "outcome");
  if (outcome == nullptr || (*outcome != "succeeded" && *outcome != "failed" && *outcome != "cancelled")) {
    return std::nullopt;
  }
  ReceiptCommon common;
  common.outcome = *outcome;
  common.reason = non_empty_text(receipt, "reason");
  if (const std::string* detail = text_member(receipt, "detail")) common.detail = *detail;
  common.errors = collect_editor_errors(receipt);
  if (const std::string* sign_in = text_member(receipt, "sdkSignIn");
      sign_in != nullptr && (*sign_in == "panel" || *sign_in == "telvo_session")) {
    common.sdk_sign_in = *sign_in;
  }
  if (const json::Value* review = receipt.get("sdkReview")) {
    const json::Value copy = *review;
    common.sdk_review = validate_sdk_review(&copy);
  }
  const json::Value* can_publish = receipt.get("canPublishAvatars");
  const json::Value* observed = receipt.get("canPublishAvatarsObserved");
  if (can_publish != nullptr && can_publish->is_bool() && observed != nullptr && observed->is_bool() &&
      observed->as_bool()) {
    common.can_publish_avatars = can_publish->as_bool();
  }
  return common;
}

// The progress report of a bound progress document with a known stage, or none.
template <std::size_t N>
std::optional<o::SdkJobProgress> read_progress(const json::Value& line, const std::array<std::string_view, N>& stages,
                                               bool with_fraction) {
  const std::string* stage = text_member(line, "stage");
  if (stage == nullptr || !one_of(stages, *stage)) return std::nullopt;
  o::SdkJobProgress report;
  report.stage = *stage;
  if (with_fraction) {
    const json::Value* fraction = line.get("progress");
    if (fraction != nullptr && fraction->is_number()) {
      const double value = fraction->number_as_f64();
      if (value >= 0.0 && value <= 1.0) report.fraction = value;
    }
  }
  if (const std::string* status = text_member(line, "status")) report.status = o::strip_control_chars_text(*status, 200);
  return report;
}

json::Value cancel_document(std::string_view run_id, std::string_view id_key, std::string_view id) {
  json::Object cancel;
  cancel.set("schemaVersion", json::Value(std::string("0.1")));
  cancel.set("runId", json::Value(std::string(run_id)));
  cancel.set(std::string(id_key), json::Value(std::string(id)));
  return json::Value(std::move(cancel));
}

// What both jobs check and write before the editor is involved. `idle_first`: the local test asks
// for idleness before it asks whether Unity holds the project.
struct Prepared {
  bool held = false;
};

Result<Prepared, core::AppErrorV1> prepare_sdk_job(const o::ProductionRun& run, bool idle_first,
                                                   orchestrator::KelmCode folder_code, const InteractiveContext& context,
                                                   const std::string*& avatar) {
  TELVO_TRY_VOID(context.editors.select_production_editor(run.editor.path));
  avatar = avatar_identity(run);
  if (avatar == nullptr) {
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::result_invalid, "Result has no Avatar identity."));
  }
  Prepared prepared;
  if (idle_first) TELVO_TRY_VOID(check_sdk_task_idle(run.project_root));
  prepared.held = is_project_locked_by_unity(run.project_root);
  if (!idle_first) TELVO_TRY_VOID(check_sdk_task_idle(run.project_root));
  if (prepared.held) {
    if (bridge_package_outdated(run.project_root)) {
      return unexpected(build_kelm_production_error(orchestrator::kelm_codes::bridge_outdated, std::string(kOutdatedMessage)));
    }
  } else {
    TELVO_TRY_VOID(install_bridge_package(run.project_root));
  }
  const auto bridge = run.project_root / ".telvo" / "bridge";
  if (auto made = core::ensure_directories(bridge); !made) return unexpected(kelm_error_from_io(folder_code, made.error()));
  return prepared;
}

Result<void, core::AppErrorV1> remove_old_documents(const std::filesystem::path& bridge, std::string_view job) {
  for (std::string_view suffix : {".result.json", ".progress.json", ".cancel"}) {
    TELVO_TRY_VOID(remove_bridge_file(bridge / core::path_from_utf8(std::string(job) + std::string(suffix))));
  }
  return {};
}

// Starts the Hub and, unless the desktop front end starts it, the editor.
Result<void, core::AppErrorV1> start_editor_for_job(const o::ProductionRun& run, const InteractiveContext& context) {
  if (context.start_hub) context.start_hub();
  const bool handed_off =
      context.env && context.env("TELVO_KELM_HANDOFF_FROM_DESKTOP") == std::optional<std::string>("1");
  if (handed_off) return {};
  return start_unity_editor(run, context);
}

}  // namespace

Result<void, core::AppErrorV1> check_sdk_task_idle(const std::filesystem::path& project_root) {
  const auto bridge = project_root / ".telvo" / "bridge";
  for (std::string_view name : {"kelm-upload.json", "kelm-upload.started", "kelm-test.json", "kelm-test.started"}) {
    if (exists_under(bridge / core::path_from_utf8(name))) {
      return unexpected(build_kelm_production_error(orchestrator::kelm_codes::sdk_busy, std::string(kBusyMessage)));
    }
  }
  return {};
}

std::optional<json::Value> read_bound_sdk_document(const std::filesystem::path& path, std::string_view run_id,
                                                   std::string_view id_key, std::string_view id) {
  auto status = core::link_status(path);
  if (!status || status->type != core::EntryType::File || status->size > kDocumentLimit) return std::nullopt;
  auto text = core::read_file(path, kDocumentLimit, core::LinkPolicy::Refuse);
  if (!text) return std::nullopt;
  auto value = json::parse_json_value_from_slice(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const std::string* schema = text_member(*value, "schemaVersion");
  const std::string* run = text_member(*value, "runId");
  const std::string* job = text_member(*value, id_key);
  if (schema == nullptr || *schema != "0.1" || run == nullptr || *run != run_id || job == nullptr || *job != id) {
    return std::nullopt;
  }
  return std::move(*value);
}

json::Value build_upload_request_document(std::string_view run_id, const o::UploadJobRequest& request,
                                          std::string_view avatar_id) {
  json::Object document;
  document.set("schemaVersion", json::Value(std::string("0.1")));
  document.set("runId", json::Value(std::string(run_id)));
  document.set("uploadId", json::Value(request.upload_id));
  document.set("avatarGlobalObjectId", json::Value(std::string(avatar_id)));
  document.set("avatarName", json::Value(request.avatar_name));
  document.set("thumbnail", json::Value(request.thumbnail.value_or(std::string())));
  document.set("rightsConfirmed", json::Value(true));
  return json::Value(std::move(document));
}

json::Value build_local_test_request_document(std::string_view run_id, std::string_view test_id,
                                              std::string_view avatar_id) {
  json::Object document;
  document.set("schemaVersion", json::Value(std::string("0.1")));
  document.set("runId", json::Value(std::string(run_id)));
  document.set("testId", json::Value(std::string(test_id)));
  document.set("avatarGlobalObjectId", json::Value(std::string(avatar_id)));
  return json::Value(std::move(document));
}

Result<void, core::AppErrorV1> write_bridge_json_atomically(const std::filesystem::path& target,
                                                            const json::Value& value) {
  std::filesystem::path pending = target;
  pending.replace_extension("pending");
  if (auto written = core::write_file_flushed(pending, json::to_pretty_string(value)); !written) {
    return unexpected(kelm_error_from_io(orchestrator::kelm_codes::upload_failed, written.error()));
  }
  if (auto moved = core::replace_file(pending, target); !moved) {
    return unexpected(kelm_error_from_io(orchestrator::kelm_codes::upload_failed, moved.error()));
  }
  return {};
}

Result<void, core::AppErrorV1> remove_bridge_file(const std::filesystem::path& path) {
  if (auto removed = core::remove_file_if_exists(path); !removed) {
    return unexpected(kelm_error_from_io(orchestrator::kelm_codes::upload_failed, removed.error()));
  }
  return {};
}

Result<o::SdkUploadOutcome, core::AppErrorV1> run_upload_bridge_job(const std::filesystem::path& bridge,
                                                                    std::string_view run_id,
                                                                    std::string_view upload_id,
                                                                    const InteractiveTask& task,
                                                                    const o::SdkJobProgressSink& progress,
                                                                    const core::Clock& clock) {
  const auto request_path = bridge / "kelm-upload.json";
  const auto start = clock.monotonic_now();
  bool progress_seen = false;
  std::optional<std::pair<core::Clock::Monotonic, core::AppErrorV1>> cancel_pending;
  for (;;) {
    if (auto receipt = read_bound_sdk_document(bridge / "kelm-upload.result.json", run_id, "uploadId", upload_id)) {
      std::optional<ReceiptCommon> common = read_receipt_common(*receipt);
      if (!common) {
        return unexpected(build_kelm_production_error(orchestrator::kelm_codes::receipt_invalid, "The Editor reported an unknown upload outcome."));
      }
      (void)core::remove_file_if_exists(request_path);
      o::SdkUploadOutcome outcome;
      outcome.outcome = std::move(common->outcome);
      outcome.blueprint_id = non_empty_text(*receipt, "blueprintId");
      const json::Value* first = receipt->get("firstUpload");
      outcome.first_upload = first != nullptr && first->is_bool() && first->as_bool();
      outcome.reason = std::move(common->reason);
      outcome.detail = std::move(common->detail);
      outcome.errors = std::move(common->errors);
      outcome.sdk_sign_in = std::move(common->sdk_sign_in);
      outcome.sdk_review = std::move(common->sdk_review);
      outcome.can_publish_avatars = common->can_publish_avatars;
      return outcome;
    }
    if (auto line = read_bound_sdk_document(bridge / "kelm-upload.progress.json", run_id, "uploadId", upload_id)) {
      if (auto report = read_progress(*line, kUploadStages, true)) {
        if (progress) progress(*report);
        progress_seen = true;
      }
    }
    const auto elapsed = [&] { return clock.monotonic_now() - start; };
    if (!cancel_pending) {
      if (task.cancelled) {
        if (auto cancelled = task.cancelled(); !cancelled) {
          if (!progress_seen) {
            TELVO_TRY_VOID(remove_bridge_file(request_path));
            return unexpected(std::move(cancelled).error());
          }
          TELVO_TRY_VOID(write_bridge_json_atomically(bridge / "kelm-upload.cancel",
                                                      cancel_document(run_id, "uploadId", upload_id)));
          cancel_pending.emplace(clock.monotonic_now(), std::move(cancelled).error());
        }
      }
    } else if (clock.monotonic_now() - cancel_pending->first > seconds(30)) {
      (void)core::remove_file_if_exists(request_path);
      return unexpected(std::move(cancel_pending->second));
    }
    if (!progress_seen && elapsed() > seconds(600)) {
      TELVO_TRY_VOID(remove_bridge_file(request_path));
      return unexpected(build_kelm_production_error(
          orchestrator::kelm_codes::editor_unavailable, "Unity did not open the VRChat SDK for this upload. Open the project in Unity, then upload again."));
    }
    if (elapsed() > seconds(5400)) {
      (void)write_bridge_json_atomically(bridge / "kelm-upload.cancel", cancel_document(run_id, "uploadId", upload_id));
      (void)core::remove_file_if_exists(request_path);
      return unexpected(
          build_kelm_production_error(orchestrator::kelm_codes::upload_timeout, "The VRChat SDK did not finish the upload within 90 minutes."));
    }
    clock.sleep_for(std::chrono::milliseconds(250));
  }
}

Result<o::SdkLocalTestOutcome, core::AppErrorV1> run_local_test_bridge_job(const std::filesystem::path& bridge,
                                                                           std::string_view run_id,
                                                                           std::string_view test_id,
                                                                           const InteractiveTask& task,
                                                                           const o::SdkJobProgressSink& progress,
                                                                           const core::Clock& clock) {
  const auto request_path = bridge / "kelm-test.json";
  const auto journal_path = bridge / "kelm-test.started";
  const auto start = clock.monotonic_now();
  // Whole seconds, as this job counts its limits.
  const auto whole_seconds = [&clock](core::Clock::Monotonic since) {
    return std::chrono::duration_cast<seconds>(clock.monotonic_now() - since);
  };
  bool in_build = false;
  bool picked_up = false;
  std::optional<std::pair<core::Clock::Monotonic, core::AppErrorV1>> cancel_pending;
  // Before the build: the cancel document, then the request withdrawn.
  const auto withdraw = [&]() -> Result<void, core::AppErrorV1> {
    TELVO_TRY_VOID(write_bridge_json_atomically(bridge / "kelm-test.cancel", cancel_document(run_id, "testId", test_id)));
    return remove_bridge_file(request_path);
  };
  for (;;) {
    if (auto receipt = read_bound_sdk_document(bridge / "kelm-test.result.json", run_id, "testId", test_id)) {
      std::optional<ReceiptCommon> common = read_receipt_common(*receipt);
      if (!common) {
        return unexpected(
            build_kelm_production_error(orchestrator::kelm_codes::receipt_invalid, "The Editor reported an unknown local test outcome."));
      }
      // With the journal still there the editor's restoration is pending: both files stay.
      if (!exists_under(journal_path)) (void)core::remove_file_if_exists(request_path);
      o::SdkLocalTestOutcome outcome;
      outcome.outcome = std::move(common->outcome);
      outcome.reason = std::move(common->reason);
      outcome.detail = std::move(common->detail);
      outcome.errors = std::move(common->errors);
      outcome.can_publish_avatars = common->can_publish_avatars;
      outcome.sdk_sign_in = std::move(common->sdk_sign_in);
      outcome.sdk_review = std::move(common->sdk_review);
      return outcome;
    }
    if (read_bound_sdk_document(journal_path, run_id, "testId", test_id)) {
      in_build = true;
      picked_up = true;
    }
    if (auto line = read_bound_sdk_document(bridge / "kelm-test.progress.json", run_id, "testId", test_id)) {
      if (auto report = read_progress(*line, kLocalTestStages, false)) {
        if (report->stage == "building" || report->stage == "finishing") in_build = true;
        if (progress) progress(*report);
        picked_up = true;
      }
    }
    if (!in_build) {
      if (!cancel_pending) {
        if (task.cancelled) {
          if (auto cancelled = task.cancelled(); !cancelled) {
            TELVO_TRY_VOID(write_bridge_json_atomically(bridge / "kelm-test.cancel",
                                                        cancel_document(run_id, "testId", test_id)));
            cancel_pending.emplace(clock.monotonic_now(), std::move(cancelled).error());
          }
        }
      } else if (whole_seconds(cancel_pending->first) >= seconds(30)) {
        TELVO_TRY_VOID(remove_bridge_file(request_path));
        return unexpected(std::move(cancel_pending->second));
      }
    }
    if (!picked_up && whole_seconds(start) >= seconds(600)) {
      TELVO_TRY_VOID(withdraw());
      return unexpected(
          build_kelm_production_error(orchestrator::kelm_codes::editor_unavailable, "Unity did not pick up the local test within 10 minutes."));
    }
    if (whole_seconds(start) >= seconds(3600)) {
      if (!in_build) TELVO_TRY_VOID(withdraw());
      return unexpected(build_kelm_production_error(
          orchestrator::kelm_codes::local_test_timeout, "The SDK did not finish the local test within 60 minutes. Inspect Unity before retrying."));
    }
    clock.sleep_for(std::chrono::milliseconds(250));
  }
}

Result<o::SdkUploadOutcome, core::AppErrorV1> start_sdk_upload(const o::ProductionRun& run,
                                                               const o::UploadJobRequest& request,
                                                               const InteractiveTask& task,
                                                               const o::SdkJobProgressSink& progress,
                                                               const InteractiveContext& context) {
  const std::string* avatar = nullptr;
  TELVO_TRY(Prepared prepared, prepare_sdk_job(run, /*idle_first=*/false, orchestrator::kelm_codes::upload_failed, context, avatar));
  const auto bridge = run.project_root / ".telvo" / "bridge";
  TELVO_TRY_VOID(remove_old_documents(bridge, "kelm-upload"));
  TELVO_TRY_VOID(write_bridge_json_atomically(bridge / "kelm-upload.json",
                                              build_upload_request_document(run.run_id, request, *avatar)));
  if (!prepared.held) {
    if (auto started = start_editor_for_job(run, context); !started) {
      // Withdrawn like the local test's: a request left behind would make every later SDK job
      // of the project "sdk_busy" until an editor opened by hand took it up.
      if (!exists_under(bridge / "kelm-upload.started")) (void)core::remove_file_if_exists(bridge / "kelm-upload.json");
      return unexpected(std::move(started).error());
    }
  }
  return run_upload_bridge_job(bridge, run.run_id, request.upload_id, task, progress, *context.clock);
}

Result<o::SdkLocalTestOutcome, core::AppErrorV1> start_local_test(const o::ProductionRun& run,
                                                                  std::string_view test_id,
                                                                  const InteractiveTask& task,
                                                                  const o::SdkJobProgressSink& progress,
                                                                  const InteractiveContext& context) {
  const std::string* avatar = nullptr;
  TELVO_TRY(Prepared prepared, prepare_sdk_job(run, /*idle_first=*/true, orchestrator::kelm_codes::local_test_failed, context, avatar));
  const auto bridge = run.project_root / ".telvo" / "bridge";
  TELVO_TRY_VOID(remove_old_documents(bridge, "kelm-test"));
  TELVO_TRY_VOID(write_bridge_json_atomically(bridge / "kelm-test.json",
                                              build_local_test_request_document(run.run_id, test_id, *avatar)));
  if (!prepared.held) {
    if (auto started = start_editor_for_job(run, context); !started) {
      if (!exists_under(bridge / "kelm-test.started")) (void)core::remove_file_if_exists(bridge / "kelm-test.json");
      return unexpected(std::move(started).error());
    }
  }
  return run_local_test_bridge_job(bridge, run.run_id, test_id, task, progress, *context.clock);
}

}  // namespace telvo::kelm
