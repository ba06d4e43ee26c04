// The Kelm bridge operation runner: one batch run of the editor package's production entry
// point for one Kelm operation. It checks the editor and the project, writes the editor package
// and the plan document, runs the editor through the bridge runner while the observer follows
// its log, then checks every part of the result and builds the receipt the engine stores.
//
// Runs on the calling task's thread and blocks it for the whole editor run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "kelm/unity_adapter/editor_selection.hpp"
#include "kelm/unity_adapter/unity_run.hpp"
#include "orchestrator/kelm_production/kelm_adapter_records.hpp"
#include "orchestrator/kelm_production/production_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_production/removal_records.hpp"
#include "orchestrator/kelm_production/revision_records.hpp"
#include "kelm/unity_adapter/editor_selection.hpp"
#include "kelm/unity_adapter/unity_run.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "unity_bridge/bridge_records.hpp"
#include "unity_bridge/bridge_runner.hpp"

namespace telvo::kelm {

// The optional inputs of one operation (absent unless the operation fills it).
struct KelmOperationInput {
  std::vector<orchestrator::SavedFit> fits;
  std::optional<std::vector<orchestrator::TextureImportChange>> texture_changes;
  std::optional<orchestrator::OutfitRemoval> outfit_removal;
  std::optional<orchestrator::FaceTrackingPatch> face_tracking_patch;
  std::optional<orchestrator::RecipeApplyTarget> apply_target;
  std::optional<std::vector<std::string>> sdk_fixes;
  std::optional<bool> optimizer;
};

// Receipt readers whose records belong to other parts of the system; each answers success or
// the error that refuses the receipt. An empty reader accepts.
struct KelmReceiptReaders {
  std::function<Result<void, core::AppErrorV1>(const json::Value&)> texture_memory;  // data.textureMemory
  std::function<Result<void, core::AppErrorV1>(const json::Value&)> face_tracking;   // data.faceTracking
  std::function<Result<void, core::AppErrorV1>(const json::Value&)> outfit_removal;  // the data object
  std::function<Result<void, core::AppErrorV1>(const json::Value&)> recipe_inspection;  // the data object
  std::function<Result<void, core::AppErrorV1>(std::span<const orchestrator::PrefabCandidate>)> footprint;
};

// The running step as the runner sees it.
struct KelmStep {
  std::string step_key;
  UnityStepLink link;
  std::function<core::AppErrorV1()> cancelled_error;
};

struct KelmRunnerContext {
  const EditorSelection& editors;
  std::shared_ptr<const core::Clock> clock;
  // The batch runner for the run's editor (production mode, 1200 s).
  std::function<std::shared_ptr<unity_bridge::BridgeRunner>(const std::filesystem::path& editor)> make_runner;
  std::function<void()> start_hub;  // may be empty
  KelmReceiptReaders readers;
};

// The plan document's text (two-space indentation).
Result<std::string, core::AppErrorV1> kelm_plan_text(const orchestrator::ProductionRun& run,
                                                     const std::optional<orchestrator::AssemblySelection>& selection,
                                                     const KelmOperationInput& input);

// The number of distinct asset paths and their folders below "Assets" over the run's sources.
std::uint32_t expected_import_count(std::span<const orchestrator::PreparedSource> sources);

// "kelm_inspect" when the work scene exists, else "kelm_prepare".
unity_bridge::BridgeCommandKind prepare_operation_for(const std::filesystem::path& project_root);

Result<orchestrator::KelmOperationReceipt, core::AppErrorV1> run_kelm_bridge_operation(
    const orchestrator::ProductionRun& run, unity_bridge::BridgeCommandKind operation,
    const std::optional<orchestrator::AssemblySelection>& selection, const KelmOperationInput& input,
    const KelmStep& step, const KelmRunnerContext& context);

}  // namespace telvo::kelm
