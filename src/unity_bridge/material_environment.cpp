#include "unity_bridge/material_environment.hpp"

namespace telvo::unity_bridge {

std::shared_ptr<const MaterialEnvironment> build_material_environment(
    const std::filesystem::path& unity_editor, const std::filesystem::path& provider_data,
    std::shared_ptr<project_manager::PackageBackend> package_backend,
    std::shared_ptr<platform::ProcessRunner> process_runner, std::shared_ptr<core::Clock> clock) {
  auto env = std::make_shared<MaterialEnvironment>();
  env->bridge_runner = new_unity_bridge_runner(unity_editor, std::move(process_runner));
  env->records_dir = provider_data / "records";
  env->temp_dir = provider_data / "temp";
  env->identities_path = provider_data / "identities.json";
  env->package_backend = std::move(package_backend);
  env->clock = std::move(clock);
  return env;
}

}  // namespace telvo::unity_bridge
