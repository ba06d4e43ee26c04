#include "kelm/unity_adapter/unity_hub_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "core/json_parse.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace {

// Lists the Hub's client once `running` is set.
class HubTable final : public platform::ProcessTable {
 public:
  std::atomic<bool> running{false};
  std::atomic<bool> fail{false};
  Result<std::vector<platform::ProcessEntry>, platform::OsError> list_processes() const override {
    if (fail) return unexpected(platform::OsError::from_code(13));
    std::vector<platform::ProcessEntry> entries(1);
    entries[0].image_name = "bash";
    if (running) {
      entries.emplace_back();
      entries.back().image_name = "Unity.Licensing.Client.exe";
    }
    return entries;
  }
  Result<platform::ProcessIdentity, platform::OsError> read_process_identity(std::uint32_t) const override {
    return unexpected(platform::OsError::from_code(3));
  }
};

json::Value details(std::string_view text) { return *json::parse_json_value_text(text); }

TEST(UnityHubStartTest, LocationFromDetectionDetails) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "pkg" / "app");
  std::ofstream(dir / "pkg" / "AppxManifest.xml") << "<Package><Applications><Application Id=\"Hub\" Executable=\"x\">";
  const std::string exe = (dir / "pkg" / "app" / "Unity Hub.exe").string();
  const std::string no_manifest = (dir / "other" / "app" / "Unity Hub.exe").string();
  using K = UnityHubLocation::Kind;
  const struct {
    std::string json;
    std::optional<UnityHubLocation> location;
  } rows[] = {
      {R"({"exe":"/opt/hub/unityhub","via":"path"})", UnityHubLocation{K::Exe, "/opt/hub/unityhub"}},
      {R"({"exe":"/opt/hub/unityhub"})", UnityHubLocation{K::Exe, "/opt/hub/unityhub"}},
      {R"({"exe":7})", std::nullopt},
      {R"({"via":"package"})", std::nullopt},
      {R"({"exe":")" + exe + R"(","via":"package","package":"Unity.Hub_3.0.0_x64__abc123"})",
       UnityHubLocation{K::Package, "Unity.Hub_abc123!Hub"}},
      {R"({"exe":")" + no_manifest + R"(","via":"package","package":"Unity.Hub_3__pub"})",
       UnityHubLocation{K::Package, "Unity.Hub_pub!UnityHub"}},
      {R"({"exe":")" + exe + R"(","via":"package","package":"Unity.Hub_3_x64_abc"})", std::nullopt},
      {R"({"exe":")" + exe + R"(","via":"package"})", std::nullopt},
      {R"({"exe":"hub.exe","via":"package","package":"A__b"})", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(parse_unity_hub_location(details(row.json)), row.location);
  }
}

TEST(UnityHubStartTest, ApplicationIdReading) {
  testing::TempDir dir;
  const struct {
    const char* text;
    std::optional<std::string> id;
  } rows[] = {
      {"<Application Id=\"App\">", "App"},
      {"<Applications><Application Executable=\"a\" Id=\"Two\"/>", "Two"},
      {"<Application Id=\"open-ended", "open-ended"},
      {"<Application Id=\"\">", std::nullopt},
      {"<ApplicationX Id=\"no\">", std::nullopt},
      {"\xff<Application Id=\"bad-utf8\">", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::ofstream(dir / "AppxManifest.xml", std::ios::trunc) << row.text;
    EXPECT_EQ(read_appx_application_id(dir.path()), row.id);
  }
  EXPECT_EQ(read_appx_application_id(dir / "missing"), std::nullopt);
}

TEST(UnityHubStartTest, StartTimelineOnTheVirtualClock) {
  const UnityHubLocation location{UnityHubLocation::Kind::Exe, "/opt/hub"};
  struct Row {
    const char* name;
    bool running_before;
    bool with_location;
    bool launch_fails;
    int comes_up_after_sleeps;  // -1: never
    bool answer;
    int launches;
    std::chrono::seconds elapsed;
  };
  const Row rows[] = {
      {"already running", true, true, false, -1, true, 0, std::chrono::seconds(0)},
      {"no location", false, false, false, -1, false, 0, std::chrono::seconds(0)},
      {"launch fails", false, true, true, -1, false, 1, std::chrono::seconds(0)},
      {"comes up after 3 s", false, true, false, 3, true, 1, std::chrono::seconds(8)},
      {"never comes up", false, true, false, -1, false, 1, std::chrono::seconds(90)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::FakeClock clock;
    HubTable table;
    table.running = row.running_before;
    int launches = 0;
    clock.set_on_sleep([&](int sleeps) {
      if (sleeps == row.comes_up_after_sleeps) table.running = true;
    });
    UnityHubStarter starter{table, clock, [&](const UnityHubLocation& at) -> Result<void, core::IoError> {
                              ++launches;
                              EXPECT_EQ(at, location);
                              if (row.launch_fails) return unexpected(core::IoError::from_errno(2));
                              return {};
                            }};
    const auto start = clock.monotonic_now();
    EXPECT_EQ(start_unity_hub(row.with_location ? std::optional(location) : std::nullopt, starter), row.answer);
    EXPECT_EQ(launches, row.launches);
    EXPECT_EQ(clock.monotonic_now() - start, row.elapsed);
  }
}

TEST(UnityHubStartTest, FailedProcessListingCountsAsNotRunning) {
  testing::FakeClock clock;
  HubTable table;
  table.running = true;
  table.fail = true;
  EXPECT_FALSE(is_hub_client_running(table));
  table.fail = false;
  EXPECT_TRUE(is_hub_client_running(table));
  int launches = 0;
  UnityHubStarter starter{table, clock, [&](const UnityHubLocation&) -> Result<void, core::IoError> {
                            ++launches;
                            return {};
                          }};
  EXPECT_TRUE(start_unity_hub(std::nullopt, starter));
  EXPECT_EQ(launches, 0);
}

}  // namespace
}  // namespace telvo::kelm
