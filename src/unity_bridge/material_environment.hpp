// The folders and services of material intake and execution, built once at start-up and shared
// read-only by every material operation; released with its last holder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/time.hpp"
#include "unity_bridge/bridge_runner.hpp"

namespace telvo::project_manager {
class PackageBackend;
}

namespace telvo::unity_bridge {

inline constexpr const char* kMaterialEditorVersion = "2022.3.22f1";

struct MaterialEnvironment {
  std::filesystem::path records_dir;     // <provider data>/records: build records
  std::filesystem::path temp_dir;        // <provider data>/temp: staging projects
  std::string editor_version = kMaterialEditorVersion;
  std::filesystem::path identities_path;  // <provider data>/identities.json
  std::optional<std::filesystem::path> base_project;  // staging projects copy it when present
  std::shared_ptr<BridgeRunner> bridge_runner;
  std::shared_ptr<project_manager::PackageBackend> package_backend;  // opened on <provider data>/vpm-env
  std::shared_ptr<core::Clock> clock;
};

// The environment for the configured editor and provider data folder, with a batch runner for
// that editor over `process_runner`.
std::shared_ptr<const MaterialEnvironment> build_material_environment(
    const std::filesystem::path& unity_editor, const std::filesystem::path& provider_data,
    std::shared_ptr<project_manager::PackageBackend> package_backend,
    std::shared_ptr<platform::ProcessRunner> process_runner, std::shared_ptr<core::Clock> clock);

}  // namespace telvo::unity_bridge
