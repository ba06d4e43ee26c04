#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "orchestrator/environment/system_facts.hpp"
#include "platform/system_release.hpp"

namespace telvo::orchestrator {
namespace {

constexpr std::uint64_t kMaxSmallFile = 1 << 20;
constexpr std::uint64_t kMaxPciIds = 16 << 20;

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

}  // namespace

std::vector<std::string> stand_in_display_adapters(const LinuxSystemSources& sources) {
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

StandInOsFacts stand_in_os_facts(const LinuxSystemSources& sources) {
  StandInOsFacts facts;
  auto text = core::read_file(sources.os_release, kMaxSmallFile);
  if (!text) return facts;
  facts.product_name = os_release_value(*text, "PRETTY_NAME");
  if (!facts.product_name) facts.product_name = os_release_value(*text, "NAME");
  facts.display_version = os_release_value(*text, "VERSION_ID");
  if (sources.kernel_release) facts.build = platform::system_release();
  return facts;
}

}  // namespace telvo::orchestrator
