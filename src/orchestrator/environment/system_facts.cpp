#include "orchestrator/environment/system_facts.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "orchestrator/environment/check_items.hpp"
#include "platform/system_release.hpp"

namespace telvo::orchestrator {
namespace {

using platform::RegistryHive;

constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kDisplayClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr std::uint64_t kMaxSmallFile = 1 << 20;
constexpr std::uint64_t kMaxPciIds = 16 << 20;

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? text_value(*text) : json::Value(nullptr);
}

// The value of KEY=VALUE in os-release text, quotes removed.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
    std::string_view value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

std::string trim_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The device names of a pci.ids text for the wanted vendor:device pairs (lower-case hex).
std::map<std::string, std::string> pci_names(std::string_view text, const std::vector<std::string>& wanted) {
  std::map<std::string, std::string> out;
  std::string vendor_id, vendor_name;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("C ")) break;  // the device classes follow the vendors
    if (line.front() != '\t' && line.size() > 6 && line[4] == ' ') {
      vendor_id = std::string(line.substr(0, 4));
      vendor_name = std::string(line.substr(6));
    } else if (line.size() > 7 && line[0] == '\t' && line[1] != '\t' && line[5] == ' ') {
      const std::string key = vendor_id + ":" + std::string(line.substr(1, 4));
      if (std::find(wanted.begin(), wanted.end(), key) != wanted.end()) out[key] = vendor_name + " " + std::string(line.substr(7));
    }
  }
  return out;
}

std::vector<std::string> linux_display_adapters(const LinuxSystemSources& sources) {
  std::vector<std::string> devices;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(sources.pci_devices, ec), end; !ec && it != end; it.increment(ec))
    devices.push_back(core::path_utf8_lossy(it->path().filename()));
  std::sort(devices.begin(), devices.end());
  std::vector<std::string> ids;
  for (const auto& device : devices) {
    auto cls = core::read_file(sources.pci_devices / core::path_from_utf8(device) / "class", kMaxSmallFile);
    if (!cls || !cls->starts_with("0x03")) continue;
    auto vendor = core::read_file(sources.pci_devices / core::path_from_utf8(device) / "vendor", kMaxSmallFile);
    auto id = core::read_file(sources.pci_devices / core::path_from_utf8(device) / "device", kMaxSmallFile);
    if (!vendor || !id) continue;
    auto hex = [](std::string v) {
      v = trim_line(std::move(v));
      if (v.starts_with("0x")) v = v.substr(2);
      std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return v;
    };
    ids.push_back(hex(*vendor) + ":" + hex(*id));
  }
  if (ids.empty()) return {};
  std::map<std::string, std::string> names;
  for (const auto& file : sources.pci_ids) {
    if (auto text = core::read_file(file, kMaxPciIds)) {
      names = pci_names(*text, ids);
      break;
    }
  }
  std::vector<std::string> out;
  for (const auto& id : ids) {
    auto it = names.find(id);
    out.push_back(it != names.end() ? core::utf8_lossy(it->second) : "PCI device " + id);
  }
  return out;
}

}  // namespace

EnvironmentCheckItemV1 detect_windows_version(const platform::RegistrySource& registry,
                                              const LinuxSystemSources& linux_sources) {
  auto product = registry.read_registry_string(RegistryHive::LocalMachine, kVersionKey, "ProductName");
  auto display = registry.read_registry_string(RegistryHive::LocalMachine, kVersionKey, "DisplayVersion");
  auto build = registry.read_registry_string(RegistryHive::LocalMachine, kVersionKey, "CurrentBuildNumber");
  if (!product && !display && !build) {
    if (auto text = core::read_file(linux_sources.os_release, kMaxSmallFile)) {
      product = os_release_value(*text, "PRETTY_NAME");
      if (!product) product = os_release_value(*text, "NAME");
      display = os_release_value(*text, "VERSION_ID");
      if (linux_sources.kernel_release) build = platform::system_release();
    }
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
  if (gpus.empty()) gpus = linux_display_adapters(linux_sources);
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
