#include "kelm/unity_adapter/unity_hub_start.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "kelm/unity_adapter/hub_process_table.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/utf16.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace unity_hub_start_test {

json::Value details(std::string_view text) { return *json::parse_json_value_text(text); }

TEST(UnityHubStartTest, LocationFromDetectionDetails) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "pkg" / "app");
  std::ofstream(dir / "pkg" / "AppxManifest.xml") << "<Package><Applications><Application Id=\"Hub\" Executable=\"x\">";
  // As JSON string literals: a Windows path's backslashes are escaped.
  auto json_text = [](const std::filesystem::path& p) { return json::to_compact_string(json::Value(core::path_utf8_lossy(p))); };
  const std::string exe = json_text(dir / "pkg" / "app" / "Unity Hub.exe");
  const std::string no_manifest = json_text(dir / "other" / "app" / "Unity Hub.exe");
  using K = UnityHubLocation::Kind;
  const struct {
    std::string json;
    std::optional<UnityHubLocation> location;
  } rows[] = {
      {R"({"exe":"/opt/hub/unityhub","via":"path"})", UnityHubLocation{K::Exe, "/opt/hub/unityhub"}},
      {R"({"exe":"/opt/hub/unityhub"})", UnityHubLocation{K::Exe, "/opt/hub/unityhub"}},
      {R"({"exe":7})", std::nullopt},
      {R"({"via":"package"})", std::nullopt},
      {R"({"exe":)" + exe + R"(,"via":"package","package":"Unity.Hub_3.0.0_x64__abc123"})",
       UnityHubLocation{K::Package, "Unity.Hub_abc123!Hub"}},
      {R"({"exe":)" + no_manifest + R"(,"via":"package","package":"Unity.Hub_3__pub"})",
       UnityHubLocation{K::Package, "Unity.Hub_pub!UnityHub"}},
      {R"({"exe":)" + exe + R"(,"via":"package","package":"Unity.Hub_3_x64_abc"})", std::nullopt},
      {R"({"exe":)" + exe + R"(,"via":"package"})", std::nullopt},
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

TEST(UnityHubStartTest, ClientIsRecognisedByItsWholeImageName) {
  const struct {
    const char* name;
    bool running;
  } rows[] = {
      {"unity.licensing.client.exe", true},
      {"UNITY.LICENSING.CLIENT.EXE", true},
      {"Unity.Licensing.Client.exe.old", false},
      {"my-unity.licensing.client.exe", false},
      {"unity.licensing.client.ex", false},
      {"Unity Hub.exe", false},
  };
  for (const auto& row : rows) EXPECT_EQ(hub_client_counts_as(row.name), row.running) << row.name;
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

}  // namespace unity_hub_start_test
}  // namespace telvo::kelm
