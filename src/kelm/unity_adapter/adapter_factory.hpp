// Building the process's one Kelm adapter at host start-up.
//
// Start-up thread only; the adapter it returns is shared by every Kelm thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json_value.hpp"
#include "core/time.hpp"
#include "kelm/unity_adapter/editor_selection.hpp"
#include "kelm/unity_adapter/kelm_adapter.hpp"
#include "orchestrator/environment/environment_probe.hpp"
#include "platform/environment.hpp"
#include "platform/process_runner.hpp"
#include "platform/process_table.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::platform {
class KillOnCloseJob;
}

namespace telvo::kelm {

struct KelmAdapterStartup {
  std::filesystem::path warehouse_root;
  // The production store; none: "kelm-production" beside the warehouse root.
  std::optional<std::filesystem::path> store_dir;
  // The project service's editor roots; none: the user's default editors root.
  std::optional<std::vector<std::filesystem::path>> editor_roots;
  std::shared_ptr<bdl_store::BdlStore> library;
  EditorVerifier verify_editor;  // default: the system's editor verification
  // The environment-detection settings Unity Hub is found with; none: the defaults (`env`, the
  // system's registry).
  std::optional<orchestrator::EnvironmentProbeInputs> hub_detection;
  std::shared_ptr<platform::KillOnCloseJob> job;  // the host's, where Unity Hub starts
  platform::EnvLookup env = platform::system_environment();
  std::shared_ptr<const core::Clock> clock;                 // default: the system clock
  std::shared_ptr<const platform::ProcessTable> processes;  // default: the system's
  std::shared_ptr<platform::ProcessRunner> process_runner;  // the host's, for batch editor runs
  // The texture-memory, face-tracking, outfit-removal, recipe-inspection and footprint readers
  // default to the system's.
  KelmReceiptReaders receipt_readers;
};

// The system's editor verification (the version an editor's program names).
EditorVerifier system_editor_verifier();

// "kelm-production" beside the warehouse root (in the folder that holds it; the root itself
// when it has no parent).
std::filesystem::path kelm_production_store_dir(const std::filesystem::path& warehouse_root);

// Unity Hub's detection over `probe`, run afresh at each call: its details (the found Hub's
// `exe`, `via` and `package`; otherwise the places tried, which name no Hub).
std::function<json::Value()> unity_hub_detector(orchestrator::EnvironmentProbe probe);

// The adapter over the start-up inputs: the store folder beside the warehouse root, the editor
// roots, TELVO_UNITY_EDITOR read once now (absent when unset), the library and, always, the Hub
// detector.
std::shared_ptr<KelmAdapter> make_system_kelm_adapter(KelmAdapterStartup startup);

}  // namespace telvo::kelm
