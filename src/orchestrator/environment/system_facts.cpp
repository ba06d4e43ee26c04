#include "orchestrator/environment/system_facts.hpp"

#include "orchestrator/environment/check_items.hpp"

namespace telvo::orchestrator {
namespace {

using platform::RegistryHive;

constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kDisplayClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? text_value(*text) : json::Value(nullptr);
}

}  // namespace

EnvironmentCheckItemV1 detect_windows_version(const platform::RegistrySource& registry,
                                              const LinuxSystemSources& linux_sources) {
  auto product = registry.read_registry_string(RegistryHive::LocalMachine, kVersionKey, "ProductName");
  auto display = registry.read_registry_string(RegistryHive::LocalMachine, kVersionKey, "DisplayVersion");
  auto build = registry.read_registry_string(RegistryHive::LocalMachine, kVersionKey, "CurrentBuildNumber");
  if (!product && !display && !build) {
    StandInOsFacts os = stand_in_os_facts(linux_sources);
    product = std::move(os.product_name);
    display = std::move(os.display_version);
    build = std::move(os.build);
  }
  json::Object facts;
  if (!product && !display && !build) {
    facts.insert("registryKey", text_value("HKLM\\" + std::string(kVersionKey)));
    return make_check_item("windows", EnvironmentZone::play, DetectionPresence::not_detected, std::move(facts));
  }
  facts.insert("productName", optional_text(product));
  facts.insert("displayVersion", optional_text(display));
  facts.insert("build", optional_text(build));
  return make_check_item("windows", EnvironmentZone::play, DetectionPresence::detected, std::move(facts));
}

EnvironmentCheckItemV1 detect_display_adapters(const platform::RegistrySource& registry,
                                               const LinuxSystemSources& linux_sources) {
  std::vector<std::string> gpus;
  for (int i = 0; i < 10; ++i) {
    const std::string subkey = "000" + std::to_string(i);
    if (auto name = registry.read_registry_string(RegistryHive::LocalMachine,
                                                  std::string(kDisplayClassKey) + "\\" + subkey, "DriverDesc"))
      gpus.push_back(*name);
  }
  if (gpus.empty()) gpus = stand_in_display_adapters(linux_sources);
  json::Object facts;
  const bool found = !gpus.empty();
  facts.insert("gpus", text_array(gpus));
  return make_check_item("gpu", EnvironmentZone::play,
                         found ? DetectionPresence::detected : DetectionPresence::not_detected, std::move(facts));
}

EnvironmentCheckItemV1 detect_network_reachability(const std::vector<std::string>& endpoints,
                                                   const platform::TcpConnector& connector) {
  std::vector<std::string> reachable, unreachable;
  for (const auto& endpoint : endpoints) (connector.reachable(endpoint) ? reachable : unreachable).push_back(endpoint);
  json::Object facts;
  const bool any = !reachable.empty();
  facts.insert("reachable", text_array(reachable));
  facts.insert("unreachable", text_array(unreachable));
  return make_check_item("network", EnvironmentZone::play,
                         any ? DetectionPresence::detected : DetectionPresence::not_detected, std::move(facts));
}

EnvironmentCheckItemV1 detect_disk_space(std::string_view folder, const std::optional<std::filesystem::path>& native,
                                         EnvironmentZone zone, const platform::FreeSpace& free_space) {
  json::Object facts;
  facts.insert("target", text_value(folder));
  if (native) {
    auto available = free_space.available_bytes(*native);
    auto total = free_space.total_bytes(*native);
    if (available && total) {
      facts.insert("freeBytes", json::Value(*available));
      facts.insert("totalBytes", json::Value(*total));
      return make_check_item("disk_space", zone, DetectionPresence::detected, std::move(facts));
    }
  }
  return make_check_item("disk_space", zone, DetectionPresence::detection_failed, std::move(facts),
                         std::string(kEnvReadFailed));
}

}  // namespace telvo::orchestrator
