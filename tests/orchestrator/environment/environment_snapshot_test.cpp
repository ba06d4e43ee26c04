#include "orchestrator/environment/environment_snapshot.hpp"

#include <gtest/gtest.h>

#include "orchestrator/environment/fake_machine.hpp"
#include "support/fake_clock.hpp"

namespace telvo::orchestrator {
namespace {

using testing::FakeMachine;
using testing::ScriptedRunner;

// Answers every endpoint as unreachable, and moves the clock on as a slow check would.
class SlowConnector final : public platform::TcpConnector {
 public:
  explicit SlowConnector(telvo::testing::FakeClock& clock) : clock_(clock) {}
  bool reachable(std::string_view) const override {
    clock_.advance(std::chrono::seconds(3));
    return false;
  }

 private:
  telvo::testing::FakeClock& clock_;
};

// A volume whose figures do not move between the two disk checks.
class FixedSpace final : public platform::FreeSpace {
 public:
  Result<std::uint64_t, platform::OsError> available_bytes(const std::filesystem::path&) const override {
    return std::uint64_t{5};
  }
  Result<std::uint64_t, platform::OsError> total_bytes(const std::filesystem::path&) const override {
    return std::uint64_t{9};
  }
};

class NoSettings final : public ManagerSettingsSource {
 public:
  CreatorCompanionReading read_manager_settings(const std::vector<std::filesystem::path>&) const override { return {}; }
};

TEST(EnvironmentSnapshotTest, TwentyThreeItemsInTheFixedOrderOnAnEmptyMachine) {
  FakeMachine m;
  auto clock = std::make_shared<telvo::testing::FakeClock>("2026-03-01T00:00:00.000Z");
  EnvironmentReader reader;
  reader.probe = m.probe();
  reader.probe.vpm_cli_program = "/opt/vpm";
  auto runner = std::make_shared<ScriptedRunner>();
  runner->error = core::IoError::from_errno(ENOENT);
  reader.runner = runner;
  reader.clock = clock;
  reader.settings = std::make_shared<NoSettings>();
  reader.connector = std::make_shared<SlowConnector>(*clock);
  reader.free_space = std::make_shared<FixedSpace>();
  reader.linux_sources.os_release = m.root() / "none";
  reader.linux_sources.pci_devices = m.root() / "none";
  reader.embedded_vpm = {"telvo-vpm", "1"};

  auto snapshot = read_environment_snapshot(reader);
  std::vector<std::string> ids;
  for (const auto& item : snapshot.items) ids.push_back(item.check_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"steam", "vrchat", "steamvr", "openxr_runtime", "oculus_runtime",
                                           "pico_runtime", "vive_runtime", "virtual_desktop", "alvr", "psvr2",
                                           "bigscreen_beyond", "pimax_runtime", "varjo_runtime", "hp_omnicept",
                                           "network", "windows", "gpu", "disk_space", "unity_hub", "unity_editors",
                                           "vpm", "vcc", "disk_space"}));
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(snapshot.items[i].zone, i < 18 ? EnvironmentZone::play : EnvironmentZone::create) << ids[i];
  EXPECT_EQ(snapshot.items[17].facts, snapshot.items[22].facts);
  EXPECT_EQ(snapshot.items[17].presence, DetectionPresence::detected);
  EXPECT_EQ(snapshot.items[0].presence, DetectionPresence::not_detected);
  // Taken after the checks: the network check moved the clock on.
  EXPECT_EQ(snapshot.captured_at, "2026-03-01T00:00:03.000Z");
  EXPECT_EQ(read_environment_zone(reader, EnvironmentZone::create).size(), 5u);
}

}  // namespace
}  // namespace telvo::orchestrator
