#include "kelm/unity_adapter/adapter_factory.hpp"

#include <utility>

#include "core/utf16.hpp"
#include "orchestrator/environment/editor_verification.hpp"
#include "orchestrator/environment/unity_hub.hpp"
#include "orchestrator/kelm_checks/texture_memory_facts.hpp"
#include "orchestrator/kelm_engine/version_records.hpp"
#include "orchestrator/kelm_production/outfit_removal_bounds.hpp"
#include "orchestrator/kelm_recipe/recipe_materials.hpp"
#include "orchestrator/kelm_scene_changes/face_tracking_facts.hpp"
#include "platform/known_folders.hpp"
#include "platform/registry_source.hpp"

namespace telvo::kelm {

std::filesystem::path kelm_production_store_dir(const std::filesystem::path& warehouse_root) {
  const std::filesystem::path base = warehouse_root.has_parent_path() && warehouse_root.parent_path() != warehouse_root
                                         ? warehouse_root.parent_path()
                                         : warehouse_root;
  return base / "kelm-production";
}

EditorVerifier system_editor_verifier() {
  return [](const std::filesystem::path& target) -> std::optional<VerifiedEditor> {
    auto verified = orchestrator::verify_editor_install(target);
    if (!verified) return std::nullopt;
    return VerifiedEditor{std::move(verified->executable), std::move(verified->version)};
  };
}

std::function<json::Value()> unity_hub_detector(orchestrator::EnvironmentProbe probe) {
  return [probe = std::move(probe)] { return orchestrator::detect_unity_hub(probe).facts; };
}

std::shared_ptr<KelmAdapter> make_system_kelm_adapter(KelmAdapterStartup startup) {
  KelmAdapterConfig config;
  config.store_dir = startup.store_dir ? std::move(*startup.store_dir) : kelm_production_store_dir(startup.warehouse_root);
  if (startup.editor_roots) {
    config.editor_roots = std::move(*startup.editor_roots);
  } else {
    auto root = platform::KnownFolders::from_environment(startup.env).default_unity_editors_root();
    if (!root.empty()) config.editor_roots.push_back(std::move(root));
  }
  // An empty editor counts as unset, as every empty setting does.
  if (auto configured = startup.env("TELVO_UNITY_EDITOR"); configured && !configured->empty()) {
    config.editor_override = core::path_from_utf8(*configured);
  }
  config.library = std::move(startup.library);
  orchestrator::EnvironmentProbeInputs detection;
  if (startup.hub_detection) {
    detection = std::move(*startup.hub_detection);
  } else {
    detection.env = startup.env;
    detection.registry = platform::system_registry_source();
  }
  config.hub_detector = unity_hub_detector(orchestrator::new_environment_probe(detection));
  config.job = std::move(startup.job);
  config.verify_editor = startup.verify_editor ? std::move(startup.verify_editor) : system_editor_verifier();
  config.clock = startup.clock ? std::move(startup.clock) : std::make_shared<core::SystemClock>();
  config.processes =
      startup.processes ? std::move(startup.processes) : platform::system_process_table();
  config.process_runner = std::move(startup.process_runner);
  config.env = startup.env;
  config.receipt_readers = std::move(startup.receipt_readers);
  if (!config.receipt_readers.outfit_removal) {
    config.receipt_readers.outfit_removal = orchestrator::parse_outfit_removal_receipt;
  }
  if (!config.receipt_readers.texture_memory) {
    config.receipt_readers.texture_memory = [](const json::Value& facts) -> Result<void, core::AppErrorV1> {
      TELVO_TRY_VOID(orchestrator::parse_texture_memory_facts(facts));
      return {};
    };
  }
  if (!config.receipt_readers.recipe_inspection) {
    config.receipt_readers.recipe_inspection = orchestrator::check_recipe_inspection_receipt;
  }
  if (!config.receipt_readers.footprint) config.receipt_readers.footprint = orchestrator::validate_footprint_evidence;
  if (!config.receipt_readers.face_tracking) {
    config.receipt_readers.face_tracking = [](const json::Value& facts) -> Result<void, core::AppErrorV1> {
      if (facts.is_null()) return {};  // a null member counts as absent
      TELVO_TRY_VOID(orchestrator::parse_face_tracking_facts(facts));
      return {};
    };
  }
  return std::make_shared<KelmAdapter>(std::move(config));
}

}  // namespace telvo::kelm
