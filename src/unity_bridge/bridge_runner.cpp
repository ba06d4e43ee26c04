#include "unity_bridge/bridge_runner.hpp"

#include <algorithm>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "project_manager/snapshots.hpp"
#include "unity_bridge/bridge_files.hpp"

namespace telvo::unity_bridge {

namespace {

constexpr std::uint64_t kResultFileLimit = 256ull * 1024 * 1024;
constexpr const char* kBridgeEntryPoint = "Telvo.Editor.Bridge.BridgeEntryPoint.Run";
constexpr const char* kKelmEntryPoint = "Telvo.Editor.Bridge.KelmProductionEntryPoint.Run";

UnityRunError file_error(core::IoError error) {
  UnityRunError e;
  e.kind = UnityRunErrorKind::file_operation;
  e.io = std::move(error);
  return e;
}

UnityRunError of_kind(UnityRunErrorKind kind) {
  UnityRunError e;
  e.kind = kind;
  return e;
}

Result<UnityResult, UnityRunError> read_result(const std::filesystem::path& result_path) {
  if (!core::path_exists(result_path)) return unexpected(of_kind(UnityRunErrorKind::result_missing));
  TELVO_TRY_MAP(std::string bytes, core::read_file(result_path, kResultFileLimit), file_error);
  auto result = read_bridge_result(bytes);
  if (!result) {
    UnityRunError e = of_kind(UnityRunErrorKind::result_invalid);
    e.read_error = result.error().to_string();
    return unexpected(std::move(e));
  }
  return std::move(*result);
}

}  // namespace

std::string UnityRunError::to_string() const {
  switch (kind) {
    case UnityRunErrorKind::file_operation:
      return "bridge file operation failed";
    case UnityRunErrorKind::exited_unsuccessfully:
      return "Unity exited unsuccessfully (" +
             (exit_code ? "Some(" + std::to_string(*exit_code) + ")" : std::string("None")) + ")";
    case UnityRunErrorKind::timed_out:
      return "Unity did not finish within the budget";
    case UnityRunErrorKind::stopped:
      return "Unity was stopped on request";
    case UnityRunErrorKind::cleanup_unverified:
      return "Unity child-process cleanup could not be verified";
    case UnityRunErrorKind::result_missing:
      return "Unity did not write a bridge result";
    case UnityRunErrorKind::result_invalid:
      return "Unity wrote an invalid bridge result";
  }
  return "bridge file operation failed";
}

std::string path_text(const std::filesystem::path& path) { return core::path_utf8_lossy(path); }

UnityBridgeRunner::UnityBridgeRunner(std::filesystem::path editor, std::shared_ptr<platform::ProcessRunner> runner)
    : unity_editor(std::move(editor)), process_runner(std::move(runner)) {}

std::shared_ptr<UnityBridgeRunner> new_unity_bridge_runner(std::filesystem::path unity_editor,
                                                           std::shared_ptr<platform::ProcessRunner> process_runner) {
  return std::make_shared<UnityBridgeRunner>(std::move(unity_editor), std::move(process_runner));
}

Result<std::filesystem::path, core::IoError> write_bridge_request(const MaterialTargetProject& project,
                                                                  const BridgeCommand& command) {
  TELVO_TRY_VOID(project_manager::validate_identifier(command.command_id));
  const auto folder = project.project_root / ".telvo" / "bridge";
  TELVO_TRY_VOID(core::ensure_directories(folder));
  auto path = folder / core::path_from_utf8(command.command_id + ".request.json");
  TELVO_TRY_VOID(core::write_file_flushed(path, bridge_request_text(command)));
  return path;
}

std::vector<std::string> build_bridge_batch_arguments(const std::filesystem::path& project_root,
                                                      const std::filesystem::path& request_path,
                                                      const std::filesystem::path& result_path) {
  return {"-batchmode",      "-quit",         "-projectPath", path_text(project_root),
          "-executeMethod",  kBridgeEntryPoint, "-telvoRequest", path_text(request_path),
          "-telvoResult",    path_text(result_path)};
}

Result<UnityResult, UnityRunError> UnityBridgeRunner::run_bridge_command_cancellable(
    const MaterialTargetProject& project, const BridgeCommand& command, const platform::IsCancelled& is_cancelled) {
  TELVO_TRY_MAP(auto request_path, write_bridge_request(project, command), file_error);
  const auto result_path = project.project_root / ".telvo" / "bridge" / core::path_from_utf8(command.command_id + ".result.json");
  TELVO_TRY_VOID_MAP(core::remove_file_if_exists(result_path), file_error);

  auto args = build_bridge_batch_arguments(project.project_root, request_path, result_path);
  const bool face_tracking_patch = kelm_production && command.operation == BridgeCommandKind::kelm_ft_patch;
  if (kelm_production) {
    if (face_tracking_patch) {
      std::erase_if(args, [](const std::string& a) { return a == "-batchmode" || a == "-quit"; });
    }
    auto method = std::find(args.begin(), args.end(), "-executeMethod");
    if (method != args.end() && std::next(method) != args.end()) *std::next(method) = kKelmEntryPoint;
    const auto logs = project.project_root / ".telvo" / "logs";
    TELVO_TRY_VOID_MAP(core::ensure_directories(logs), file_error);
    args.push_back("-logFile");
    args.push_back(path_text(logs / core::path_from_utf8(command.command_id + ".log")));
  }

  platform::ProcessSpec spec = platform::new_process_spec();
  spec.program = unity_editor;
  spec.args = std::move(args);
  spec.env_remove = platform::child_environment_scrub_list();
  spec.timeout = face_tracking_patch ? std::chrono::nanoseconds(kFaceTrackingPatchTimeLimit) : time_limit;
  spec.max_output_bytes = kBridgeOutputCapture;
  TELVO_TRY_MAP(auto outcome, process_runner->run_process_cancellable(spec, is_cancelled), file_error);

  if (face_tracking_patch && !outcome.tree_ended) return unexpected(of_kind(UnityRunErrorKind::cleanup_unverified));
  if (outcome.cancelled) return unexpected(of_kind(UnityRunErrorKind::stopped));
  if (outcome.timed_out) return unexpected(of_kind(UnityRunErrorKind::timed_out));
  if (outcome.exit_code == 0) return read_result(result_path);
  if (core::path_exists(result_path)) return read_result(result_path);
  UnityRunError exited = of_kind(UnityRunErrorKind::exited_unsuccessfully);
  exited.exit_code = outcome.exit_code;
  return unexpected(std::move(exited));
}

}  // namespace telvo::unity_bridge
