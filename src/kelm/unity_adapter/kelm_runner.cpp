#include "kelm/unity_adapter/kelm_runner.hpp"

#include <set>
#include <utility>

#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "kelm/unity_adapter/bridge_install.hpp"
#include "kelm/unity_adapter/kelm_production_adapter.hpp"
#include "kelm/unity_adapter/project_guard.hpp"
#include "kelm/unity_adapter/receipt_previews.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/kelm_engine/parameter_budget.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/optimizer_receipts.hpp"
#include "orchestrator/kelm_production/production_previews.hpp"
#include "project_manager/snapshot_prune.hpp"

namespace telvo::kelm {
namespace {

namespace o = orchestrator;
using o::build_kelm_production_error;
using unity_bridge::BridgeCommandKind;

constexpr std::uint64_t kResultDocumentLimit = 64u * 1024u * 1024u;
constexpr std::uint64_t kVpmManifestLimit = 16u * 1024u * 1024u;

core::AppErrorV1 receipt_invalid(std::string message) {
  return build_kelm_production_error(orchestrator::kelm_codes::receipt_invalid, std::move(message));
}

template <typename T>
Result<json::Value, core::AppErrorV1> value_of(const T& record) {
  auto value = json::to_value(record);
  if (!value) return unexpected(build_kelm_production_error(orchestrator::kelm_codes::request_invalid, value.error().message));
  return std::move(*value);
}

bool carries_expected_fingerprint(BridgeCommandKind operation) {
  return operation != BridgeCommandKind::kelm_prepare && operation != BridgeCommandKind::kelm_inspect &&
         operation != BridgeCommandKind::kelm_turntable;
}

std::string operation_name(BridgeCommandKind operation) {
  auto value = json::to_value(operation);
  return value && value->is_string() ? value->as_string() : std::string();
}

// Deletes the preview folders of earlier commands that the run no longer refers to.
void prune_old_preview_folders(const o::ProductionRun& run) {
  const std::set<std::string> kept = preview_names(o::get_facts_previews(run));
  const auto folder = run.project_root / ".telvo" / "previews";
  auto entries = core::list_directory(folder);
  if (!entries) return;
  for (const core::DirectoryEntry& entry : *entries) {
    if (kept.contains(entry.name)) continue;
    auto status = core::link_status(folder / entry.file_name);
    if (!status || status->type != core::EntryType::Directory) continue;
    (void)project_manager::remove_tree_clearing_read_only(folder / entry.file_name);
  }
}

Result<std::string, core::AppErrorV1> write_plan(const std::filesystem::path& root, const std::string& command_id,
                                                 const std::string& text) {
  const auto bridge = root / ".telvo" / "bridge";
  auto failed = [](const core::IoError& error) { return kelm_error_from_io(orchestrator::kelm_codes::request_failed, error); };
  if (auto made = core::ensure_directories(bridge); !made) return unexpected(failed(made.error()));
  const auto pending = bridge / core::path_from_utf8(command_id + ".kelm-plan.pending");
  if (auto written = core::write_file_flushed(pending, text); !written) return unexpected(failed(written.error()));
  if (auto moved = core::replace_file(pending, bridge / core::path_from_utf8(command_id + ".kelm-plan.json")); !moved) {
    return unexpected(failed(moved.error()));
  }
  return core::sha256_hex(text);
}

// Name -> version of the manifest's locked packages with a text version, in the manifest's order.
Result<json::Object, core::AppErrorV1> installed_package_versions(const std::filesystem::path& root) {
  auto text = core::read_file(root / "Packages" / "vpm-manifest.json", kVpmManifestLimit, core::LinkPolicy::Refuse);
  if (!text) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::receipt_invalid, text.error()));
  auto manifest = json::parse_json_value_text(*text);
  if (!manifest) return unexpected(kelm_error_from_json(orchestrator::kelm_codes::receipt_invalid, manifest.error()));
  const json::Value* locked = manifest->get("locked");
  if (locked == nullptr || !locked->is_object()) return unexpected(receipt_invalid("Installed VPM lock is missing."));
  json::Object versions;
  for (const json::Member& member : locked->as_object()) {
    const json::Value* version = member.value.get("version");
    if (version != nullptr && version->is_string()) versions.set(member.key, *version);
  }
  return versions;
}

Result<void, core::AppErrorV1> run_reader(const std::function<Result<void, core::AppErrorV1>(const json::Value&)>& reader,
                                          const json::Value& value) {
  if (!reader) return {};
  return reader(value);
}

}  // namespace

std::uint32_t expected_import_count(std::span<const o::PreparedSource> sources) {
  std::set<std::string> paths;
  for (const o::PreparedSource& source : sources) {
    for (const std::string& path : source.asset_paths) {
      std::string_view at = path;
      while (!at.empty() && at != "Assets") {
        paths.emplace(at);
        const std::size_t slash = at.rfind('/');
        if (slash == std::string_view::npos) break;
        at = at.substr(0, slash);
      }
    }
  }
  return paths.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(paths.size());
}

BridgeCommandKind prepare_operation_for(const std::filesystem::path& project_root) {
  auto status = core::file_status(project_root / "Assets" / "TELVO" / "Production.unity");
  return status && status->type == core::EntryType::File ? BridgeCommandKind::kelm_inspect
                                                           : BridgeCommandKind::kelm_prepare;
}

Result<std::string, core::AppErrorV1> kelm_plan_text(const o::ProductionRun& run,
                                                     const std::optional<o::AssemblySelection>& selection,
                                                     const KelmOperationInput& input) {
  json::Object plan;
  plan.set("schemaVersion", json::Value(std::string("0.1")));
  plan.set("runId", json::Value(run.run_id));
  json::Array sources;
  for (const o::PreparedSource& source : run.sources) {
    json::Object entry;
    entry.set("sourceId", json::Value(source.source_id));
    TELVO_TRY(json::Value role, value_of(source.role));
    entry.set("role", std::move(role));
    json::Array paths;
    for (const std::string& path : source.asset_paths) paths.push_back(json::Value(path));
    entry.set("assetPaths", json::Value(std::move(paths)));
    sources.push_back(json::Value(std::move(entry)));
  }
  plan.set("sources", json::Value(std::move(sources)));
  json::Value selection_value;
  if (selection) {
    TELVO_TRY(selection_value, value_of(*selection));
    json::Value* outfits = selection_value.as_object().find("outfits");
    if (outfits != nullptr && outfits->is_array()) {
      for (json::Value& outfit : outfits->as_array()) {
        const json::Value* source_id = outfit.get("sourceId");
        if (source_id == nullptr || !source_id->is_string()) continue;
        for (const o::SavedFit& fit : input.fits) {
          if (fit.source_id != source_id->as_string()) continue;
          json::Array objects;
          for (const o::FitObject& object : fit.objects) {
            TELVO_TRY(json::Value value, value_of(object));
            objects.push_back(std::move(value));
          }
          json::Object fit_value;
          fit_value.set("objects", json::Value(std::move(objects)));
          outfit.as_object().set("fit", json::Value(std::move(fit_value)));
          break;
        }
      }
    }
  }
  plan.set("selection", std::move(selection_value));
  if (input.apply_target) {
    TELVO_TRY(json::Value value, value_of(*input.apply_target));
    plan.set("applyTarget", std::move(value));
  }
  if (input.texture_changes) {
    json::Array changes;
    for (const auto& change : *input.texture_changes) {
      TELVO_TRY(json::Value value, value_of(change));
      changes.push_back(std::move(value));
    }
    plan.set("textureChanges", json::Value(std::move(changes)));
  }
  if (input.sdk_fixes) {
    json::Array fixes;
    for (const std::string& fix : *input.sdk_fixes) fixes.push_back(json::Value(fix));
    plan.set("sdkFixes", json::Value(std::move(fixes)));
  }
  if (input.outfit_removal) {
    TELVO_TRY(json::Value value, value_of(*input.outfit_removal));
    plan.set("outfitRemoval", std::move(value));
  }
  if (input.face_tracking_patch) {
    TELVO_TRY(json::Value value, value_of(*input.face_tracking_patch));
    plan.set("faceTrackingPatch", std::move(value));
  }
  if (input.optimizer) {
    json::Object optimizer;
    optimizer.set("enabled", json::Value(*input.optimizer));
    plan.set("optimizer", json::Value(std::move(optimizer)));
  }
  return json::to_pretty_string(json::Value(std::move(plan)));
}

Result<o::KelmOperationReceipt, core::AppErrorV1> run_kelm_bridge_operation(
    const o::ProductionRun& run, BridgeCommandKind operation, const std::optional<o::AssemblySelection>& selection,
    const KelmOperationInput& input, const KelmStep& step, const KelmRunnerContext& context) {
  const std::filesystem::path& root = run.project_root;
  TELVO_TRY_VOID(context.editors.select_production_editor(run.editor.path));
  TELVO_TRY_VOID(require_unity_closed(root));
  remove_stale_unity_lockfile(root);
  TELVO_TRY_VOID(install_bridge_package(root));
  prune_old_preview_folders(run);
  if (context.start_hub) context.start_hub();

  const std::string command_id = run.run_id + "-" + o::new_uuid_v7_text();
  TELVO_TRY(std::string plan, kelm_plan_text(run, selection, input));
  TELVO_TRY(std::string plan_hash, write_plan(root, command_id, plan));

  unity_bridge::BridgeCommand command;
  command.schema_version = 5;
  command.command_id = command_id;
  command.operation = operation;
  command.project_id = run.run_id;
  command.dry_run = operation == BridgeCommandKind::kelm_inspect;
  // The editor compares this with its own scene fingerprint, so it is the one Unity last reported
  // (the run's project fingerprint is the tree fingerprint of this side, which never matches it).
  if (carries_expected_fingerprint(operation)) command.expected_project_fingerprint = run.unity_fingerprint;
  command.payload.plan_ref = ".telvo/bridge/" + command_id + ".kelm-plan.json";
  command.payload.plan_hash = plan_hash;

  std::optional<std::uint32_t> expected_imports;
  if (operation == BridgeCommandKind::kelm_prepare && step.step_key == "inspect") {
    expected_imports = expected_import_count(run.sources);
  }
  UnityRunObserver observer(step.link, unity_bridge::new_unity_log_tracker(root, command_id, expected_imports, context.clock),
                            context.clock);
  std::shared_ptr<unity_bridge::BridgeRunner> runner = context.make_runner(core::path_from_utf8(run.editor.path));
  auto ran = runner->run_bridge_command_cancellable({run.run_id, root}, command,
                                                    [&observer] { return observer.poll_unity_progress(); });
  remove_stale_unity_lockfile(root);
  if (!ran) {
    if (auto failure = observer.failure()) return unexpected(std::move(*failure));
    return unexpected(classify_unity_run_failure(step.cancelled_error(), root, command_id, ran.error()));
  }
  unity_bridge::UnityResult& result = *ran;
  if (result.schema_version != 5 || result.command_id != command_id) {
    return unexpected(receipt_invalid("Bridge returned another command/version."));
  }
  if (result.status != unity_bridge::UnityResultStatus::succeeded) {
    std::string message;
    for (std::size_t i = 0; i < result.diagnostics.size(); ++i) {
      if (i > 0) message += "\n";
      message += result.diagnostics[i].message;
    }
    return unexpected(build_kelm_production_error(orchestrator::kelm_codes::bridge_failed, std::move(message)));
  }
  {
    auto text = core::read_file(root / ".telvo" / "bridge" / core::path_from_utf8(command_id + ".result.json"), kResultDocumentLimit,
                                core::LinkPolicy::Refuse);
    if (!text) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::receipt_invalid, text.error()));
    auto document = json::parse_json_value_text(*text);
    if (!document) return unexpected(kelm_error_from_json(orchestrator::kelm_codes::receipt_invalid, document.error()));
    const json::Value* named = document->get("operation");
    if (named == nullptr || !named->is_string() || named->as_string() != operation_name(operation)) {
      return unexpected(receipt_invalid("Bridge returned another operation."));
    }
  }

  json::Value data = std::move(result.data);
  if (!data.is_object()) data = json::Value(json::Object());
  if (const json::Value* texture = data.get("textureMemory")) {
    TELVO_TRY_VOID(run_reader(context.readers.texture_memory, *texture));
  }
  if (const json::Value* face = data.get("faceTracking")) TELVO_TRY_VOID(run_reader(context.readers.face_tracking, *face));
  TELVO_TRY_VOID(run_reader(context.readers.outfit_removal, data));
  TELVO_TRY_VOID(o::parse_optimizer_warnings_receipt(data.as_object(), operation == BridgeCommandKind::kelm_optimizer));

  std::vector<o::Diagnostic> diagnostics = result.diagnostics;
  TELVO_TRY(std::size_t left_out, check_receipt_previews(data, root, command_id));
  if (left_out > 0) {
    diagnostics.push_back({"kelm.preview.failed", o::DiagnosticSeverity::warning,
                           std::to_string(left_out) +
                               " preview images were left out because their files are missing or too large."});
  }
  TELVO_TRY_VOID(run_reader(context.readers.recipe_inspection, data));
  const json::Value* prefabs_value = data.get("prefabs");
  auto prefabs = json::from_value<std::vector<o::PrefabCandidate>>(prefabs_value ? *prefabs_value : json::Value());
  if (!prefabs) return unexpected(receipt_invalid(prefabs.error().to_string()));
  TELVO_TRY_VOID(o::parameter_budget_receipt_error(*prefabs));
  if (context.readers.footprint) TELVO_TRY_VOID(context.readers.footprint(*prefabs));
  const json::Value* fingerprint = data.get("projectFingerprint");
  if (fingerprint == nullptr || !fingerprint->is_string() || fingerprint->as_string().empty()) {
    return unexpected(receipt_invalid("Missing project fingerprint."));
  }
  const json::Value* editor_version = data.get("editorVersion");
  if (editor_version == nullptr || !editor_version->is_string()) {
    return unexpected(receipt_invalid("Missing actual Editor version."));
  }
  o::KelmOperationReceipt receipt;
  receipt.project_fingerprint = fingerprint->as_string();
  receipt.editor_version = editor_version->as_string();
  TELVO_TRY(json::Object package_versions, installed_package_versions(root));
  TELVO_TRY_VOID(check_observed_selection(data));
  InstalledVersions installed;
  for (const json::Member& member : package_versions) installed.emplace(member.key, member.value.as_string());
  collect_missing_shader_diagnostics(diagnostics, root, data, installed);

  json::Array diagnostic_values;
  for (const o::Diagnostic& diagnostic : diagnostics) {
    TELVO_TRY(json::Value value, value_of(diagnostic));
    diagnostic_values.push_back(std::move(value));
  }
  json::Object evidence;
  evidence.set("facts", std::move(data));
  evidence.set("packageVersions", json::Value(std::move(package_versions)));
  evidence.set("diagnostics", json::Value(std::move(diagnostic_values)));
  evidence.set("officialSdkChecks", json::Value(std::string("not_run")));
  evidence.set("visualReview", json::Value(std::string("pending")));
  receipt.prefabs = std::move(*prefabs);
  receipt.evidence = json::Value(std::move(evidence));
  return receipt;
}

}  // namespace telvo::kelm
