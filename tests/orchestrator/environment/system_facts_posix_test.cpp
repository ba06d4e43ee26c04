#include "orchestrator/environment/system_facts.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/json_write.hpp"
#include "orchestrator/environment/fake_machine.hpp"

namespace telvo::orchestrator {
namespace system_facts_posix_test {

using testing::FakeMachine;

TEST(SystemFactsPosixTest, LinuxFactsStandInForAnEmptyRegistry) {
  FakeMachine m;
  auto sources = testing::no_linux_sources(m.root());
  sources.os_release = m.root() / "os-release";
  std::ofstream(sources.os_release) << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n";
  auto item = detect_windows_version(*m.registry(), sources);
  EXPECT_EQ(json::to_compact_string(item.facts),
            R"x({"productName":"Debian GNU/Linux 12 (bookworm)","displayVersion":"12","build":null})x");

  sources.pci_devices = m.root() / "pci";
  auto device = [&](const std::string& slot, const std::string& cls, const std::string& vendor, const std::string& id) {
    std::filesystem::create_directories(sources.pci_devices / slot);
    std::ofstream(sources.pci_devices / slot / "class") << cls << "\n";
    std::ofstream(sources.pci_devices / slot / "vendor") << vendor << "\n";
    std::ofstream(sources.pci_devices / slot / "device") << id << "\n";
  };
  device("0000:01:00.0", "0x030000", "0x10de", "0x2684");
  device("0000:00:02.0", "0x038000", "0x8086", "0xA780");
  device("0000:00:1f.0", "0x060100", "0x8086", "0x7a06");
  sources.pci_ids = {m.root() / "pci.ids"};
  std::ofstream(sources.pci_ids[0]) << "# comment\n10de  NVIDIA Corporation\n\t2684  AD102 [GeForce RTX 4090]\n"
                                       "\t\t1043 889  sub\n8086  Intel Corporation\n\t7a06  LPC\nC 03  Display controller\n";
  auto gpu = detect_display_adapters(*m.registry(), sources);
  EXPECT_EQ(gpu.presence, DetectionPresence::detected);
  EXPECT_EQ(json::to_compact_string(gpu.facts),
            R"({"gpus":["PCI device 8086:a780","NVIDIA Corporation AD102 [GeForce RTX 4090]"]})");
}

}  // namespace system_facts_posix_test
}  // namespace telvo::orchestrator
