#include "orchestrator/environment/play_setup_entries.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"

namespace telvo::orchestrator {
namespace {

using C = PlayConnectionId;

TEST(PlaySetupEntriesTest, CatalogueEntriesKeepTableOrderAndOptionalKeys) {
  json::Array platforms, devices, connections;
  collect_play_platform_entries({{PlayPlatformId::vrchat, "VRChat"}, {PlayPlatformId::reborn, "Reborn"}}, platforms);
  collect_play_device_entries({{PlayDeviceId::pc, "", {}, std::nullopt, false},
                               {PlayDeviceId::quest, "Meta Quest", {C::quest_link, C::standalone}, "meta", false},
                               {PlayDeviceId::pimax, "Pimax", {C::pimax_play}, std::nullopt, true}},
                              devices);
  collect_play_connection_entries({{C::steam_link, "Steam Link", std::nullopt, "https://s.example/x"},
                                   {C::alvr, "ALVR", "alvr", "https://g.example/alvr-org/ALVR"}},
                                  connections);
  EXPECT_EQ(json::to_compact_string(json::Value(platforms)),
            R"([{"id":"vrchat","name":"VRChat"},{"id":"reborn","name":"Reborn"}])");
  EXPECT_EQ(json::to_compact_string(json::Value(devices)),
            R"([{"id":"pc","name":"","connections":[]},)"
            R"({"id":"quest","name":"Meta Quest","connections":["quest-link","standalone"],"store":"meta"},)"
            R"({"id":"pimax","name":"Pimax","connections":["pimax-play"],"other":true}])");
  EXPECT_EQ(json::to_compact_string(json::Value(connections)),
            R"([{"id":"steam-link","name":"Steam Link","component":null,"url":"https://s.example/x"},)"
            R"({"id":"alvr","name":"ALVR","component":"alvr","url":"https://g.example/alvr-org/ALVR"}])");
}

TEST(PlaySetupEntriesTest, OfferedRoutesDropStandaloneOffVrchat) {
  const std::vector<C> pico{C::pico_connect, C::steam_link, C::virtual_desktop, C::alvr, C::standalone};
  EXPECT_EQ(collect_offered_connection_routes(pico, PlayPlatformId::vrchat), pico);
  EXPECT_EQ(collect_offered_connection_routes(pico, PlayPlatformId::chilloutvr),
            (std::vector<C>{C::pico_connect, C::steam_link, C::virtual_desktop, C::alvr}));
  EXPECT_EQ(collect_offered_connection_routes({C::steam_frame}, PlayPlatformId::reborn), std::vector<C>{C::steam_frame});
  EXPECT_TRUE(collect_offered_connection_routes({}, PlayPlatformId::vrchat).empty());
}

TEST(PlaySetupEntriesTest, RequiredSoftwareObservationsAndOrderedLists) {
  std::vector<DeploymentObservation> reported{
      {"steam", DeploymentReason::verified, std::string("C:\\Steam"), std::nullopt},
      {"steam", DeploymentReason::missing, std::nullopt, std::nullopt},
  };
  auto out = collect_required_software_observations({"steamvr", "steam"}, reported);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (DeploymentObservation{"steamvr", DeploymentReason::detection_failed, std::nullopt, std::nullopt}));
  EXPECT_EQ(out[1], reported[0]);
  EXPECT_EQ(json::to_compact_string(core::cant_fail(json::to_value(out[0]), "a record of plain members always writes")),
            R"({"component":"steamvr","presence":"detection_failed","location":null,"version":null})");
  EXPECT_EQ(collect_play_software_checks({"steamvr", "steam"}), (std::vector<std::string>{"steam", "steamvr"}));
  EXPECT_EQ(collect_play_software_checks({"b", "a", "b"}), (std::vector<std::string>{"a", "b"}));
}

TEST(PlaySetupEntriesTest, ActivityMergeReplacesInPlaceAndAppends) {
  json::Object params;
  params.insert("phase", "downloading");
  params.insert("taskId", "t1");
  json::Object activity;
  activity.insert("phase", "verifying");
  activity.insert("completedBytes", json::Value(std::uint64_t{5}));
  merge_activity_params(params, activity);
  EXPECT_EQ(json::to_compact_string(json::Value(params)), R"({"phase":"verifying","taskId":"t1","completedBytes":5})");
}

}  // namespace
}  // namespace telvo::orchestrator
