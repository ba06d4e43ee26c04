// Facts about the machine itself: the operating system (`windows`), the display adapters
// (`gpu`), whether the VRChat web service answers a TCP connection (`network`) and the free
// space of the home volume (`disk_space`, once per zone).
//
// The operating system and the adapters come from the registry as the Windows product reads
// them. On Windows that is all. On Linux, when the registry holds none of them (always so unless
// a registry file is given), the Linux facts stand in: /etc/os-release's PRETTY_NAME and
// VERSION_ID with the kernel release, and the PCI devices of the display class (0x03xxxx) named
// from the PCI id list when it is installed.
//
// Reads only; the network check blocks for up to 3 s per address that does not answer. Any
// thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/environment/environment_probe.hpp"
#include "orchestrator/overlay_cards.hpp"
#include "platform/free_space.hpp"
#include "platform/net_reach.hpp"

namespace telvo::orchestrator {

// Where the Linux facts are read; tests point them at fixtures.
struct LinuxSystemSources {
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path pci_devices = "/sys/bus/pci/devices";
  std::vector<std::filesystem::path> pci_ids = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
  bool kernel_release = true;  // add uname's release as the build
};

struct StandInOsFacts {
  std::optional<std::string> product_name, display_version, build;
};

// The facts that stand in for an empty registry: Linux's from `sources`; none on Windows.
StandInOsFacts stand_in_os_facts(const LinuxSystemSources& sources);
std::vector<std::string> stand_in_display_adapters(const LinuxSystemSources& sources);

EnvironmentCheckItemV1 detect_windows_version(const platform::RegistrySource& registry,
                                              const LinuxSystemSources& linux_sources = {});
EnvironmentCheckItemV1 detect_display_adapters(const platform::RegistrySource& registry,
                                               const LinuxSystemSources& linux_sources = {});
EnvironmentCheckItemV1 detect_network_reachability(const std::vector<std::string>& endpoints,
                                                   const platform::TcpConnector& connector);
// `folder` is reported as given; `native` is where it is on this machine (none: not found).
EnvironmentCheckItemV1 detect_disk_space(std::string_view folder, const std::optional<std::filesystem::path>& native,
                                         EnvironmentZone zone, const platform::FreeSpace& free_space);

}  // namespace telvo::orchestrator
