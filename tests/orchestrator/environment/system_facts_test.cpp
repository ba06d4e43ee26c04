#include "orchestrator/environment/system_facts.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "core/json_write.hpp"
#include "orchestrator/environment/fake_machine.hpp"
#include "support/test_os.hpp"

namespace telvo::orchestrator {
namespace system_facts_test {

using platform::RegistryHive;
using testing::FakeMachine;

const std::string kVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::string kClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}";

TEST(SystemFactsTest, WindowsVersionFromTheRegistry) {
  FakeMachine m;
  auto none = detect_windows_version(*m.registry(), testing::no_linux_sources(m.root()));
  EXPECT_EQ(none.presence, DetectionPresence::not_detected);
  EXPECT_EQ(json::to_compact_string(none.facts), R"({"registryKey":"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"})");
  m.value(RegistryHive::LocalMachine, kVersion, "CurrentBuildNumber", json::Value("22631"));
  auto build = detect_windows_version(*m.registry(), testing::no_linux_sources(m.root()));
  EXPECT_EQ(build.presence, DetectionPresence::detected);
  EXPECT_EQ(json::to_compact_string(build.facts), R"({"productName":null,"displayVersion":null,"build":"22631"})");
}

TEST(SystemFactsTest, DisplayAdaptersOfTheTenSubkeys) {
  FakeMachine m;
  m.value(RegistryHive::LocalMachine, kClass + "\\0000", "DriverDesc", json::Value("GPU A"));
  m.value(RegistryHive::LocalMachine, kClass + "\\0002", "DriverDesc", json::Value("GPU A"));
  m.value(RegistryHive::LocalMachine, kClass + "\\0010", "DriverDesc", json::Value("GPU Z"));
  auto item = detect_display_adapters(*m.registry(), testing::no_linux_sources(m.root()));
  EXPECT_EQ(json::to_compact_string(item.facts), R"({"gpus":["GPU A","GPU A"]})");
  FakeMachine empty;
  auto none = detect_display_adapters(*empty.registry(), testing::no_linux_sources(empty.root()));
  EXPECT_EQ(none.presence, DetectionPresence::not_detected);
  EXPECT_EQ(json::to_compact_string(none.facts), R"({"gpus":[]})");
}

TEST(SystemFactsTest, NetworkReachabilityOverALoopbackListenerAndAClosedPort) {
  std::optional<telvo::testing::TcpPortListener> listener(std::in_place);
  ASSERT_NE(listener->port(), 0);
  const std::string open = "127.0.0.1:" + std::to_string(listener->port());
  std::string closed;
  {
    telvo::testing::TcpPortListener gone;
    ASSERT_NE(gone.port(), 0);
    closed = "127.0.0.1:" + std::to_string(gone.port());
  }

  platform::SystemTcpConnector connector;
  auto item = detect_network_reachability({closed, open, "host.invalid:443"}, connector);
  listener.reset();
  EXPECT_EQ(item.presence, DetectionPresence::detected);
  EXPECT_EQ(json::to_compact_string(item.facts),
            R"({"reachable":[")" + open + R"("],"unreachable":[")" + closed + R"(","host.invalid:443"]})");
  auto none = detect_network_reachability({closed}, connector);
  EXPECT_EQ(none.presence, DetectionPresence::not_detected);
}

class FixedSpace final : public platform::FreeSpace {
 public:
  Result<std::uint64_t, platform::OsError> available_bytes(const std::filesystem::path& p) const override {
    if (!std::filesystem::exists(p)) return unexpected(platform::OsError::from_code(ENOENT));
    return std::uint64_t{100};
  }
  Result<std::uint64_t, platform::OsError> total_bytes(const std::filesystem::path&) const override {
    return std::uint64_t{1000};
  }
};

TEST(SystemFactsTest, DiskSpaceOfTheHomeFolder) {
  FakeMachine m;
  FixedSpace space;
  auto item = detect_disk_space("C:\\Users\\A", m.native("C:\\Users\\A"), EnvironmentZone::create, space);
  EXPECT_EQ(item.presence, DetectionPresence::detection_failed);
  EXPECT_EQ(item.error_code, "telvo.env.read_failed");
  EXPECT_EQ(json::to_compact_string(item.facts), R"({"target":"C:\\Users\\A"})");
  m.folder("C:\\Users\\A");
  auto ok = detect_disk_space("C:\\Users\\A", m.native("C:\\Users\\A"), EnvironmentZone::play, space);
  EXPECT_EQ(ok.zone, EnvironmentZone::play);
  EXPECT_EQ(json::to_compact_string(ok.facts), R"({"target":"C:\\Users\\A","freeBytes":100,"totalBytes":1000})");
  EXPECT_EQ(detect_disk_space("", std::nullopt, EnvironmentZone::play, space).presence,
            DetectionPresence::detection_failed);
  auto real = detect_disk_space(m.home().string(), m.home(), EnvironmentZone::play, *platform::system_free_space());
  EXPECT_EQ(real.presence, DetectionPresence::detected);
}

}  // namespace system_facts_test
}  // namespace telvo::orchestrator
