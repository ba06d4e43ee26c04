#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "orchestrator/deployment/deployment_planning.hpp"
#include "support/fake_deployment_adapter.hpp"
#include "support/record_reading.hpp"

namespace telvo::orchestrator {
namespace {

using A = DeploymentAction;
using P = DeploymentPurpose;
using R = DeploymentReason;

const std::string kSha(64, 'a');

DeploymentObservation obs(std::string component, R presence, std::optional<std::string> location = {},
                          std::optional<std::string> version = {}) {
  return DeploymentObservation{std::move(component), presence, std::move(location), std::move(version)};
}

DeploymentIntent intent_of(std::vector<P> purposes, std::vector<DeploymentTool> tools = {}) {
  DeploymentIntent intent;
  intent.purposes = std::move(purposes);
  intent.tools = std::move(tools);
  intent.editor_root = "C:\\Unity";
  return intent;
}

DeploymentInstaller installer_of(InstallerKind kind) {
  return DeploymentInstaller{kind, "C:\\cli\\unity.exe", "1.2.3", kSha, "C:\\Unity"};
}

std::vector<DeploymentObservation> all(R presence, std::initializer_list<const char*> components) {
  std::vector<DeploymentObservation> out;
  for (const char* c : components) out.push_back(obs(c, presence));
  return out;
}

std::string steps_text(const DeploymentPlan& plan) {
  std::string out;
  for (const DeploymentStep& s : plan.steps) {
    if (!out.empty()) out += ' ';
    out += s.component + ":" + std::string(json::enum_name(s.action));
  }
  return out;
}

DeploymentPlan planned(const DeploymentIntent& intent, const std::vector<DeploymentObservation>& observations,
                       const std::optional<DeploymentInstaller>& installer = {}) {
  auto plan = build_deployment_plan(intent, observations, installer, NetworkRegion::other);
  EXPECT_TRUE(plan.has_value()) << (plan ? "" : plan.error());
  return plan ? *plan : DeploymentPlan{};
}

TEST(DeploymentPlanning, CatalogueOrderAndActions) {
  struct Case {
    std::vector<P> purposes;
    std::optional<InstallerKind> kind;
    std::optional<PicoRegion> pico;
    const char* expected;
  };
  const auto missing = all(R::missing, {"steam", "vrchat", "steamvr", "pico_runtime", "unity_hub", "unity_cli",
                                        "unity_editor", "android_modules"});
  const Case cases[] = {
      {{P::pico_pcvr, P::desktop_play}, {}, {},
       "steam:install_steam vrchat:manual_install steamvr:manual_install pico_runtime:manual_install"},
      {{P::pico_pcvr}, {}, PicoRegion::other,
       "steam:install_steam vrchat:manual_install steamvr:manual_install pico_runtime:install_pico_runtime"},
      {{P::quest_avatar, P::pc_avatar}, InstallerKind::hub_cli, {},
       "unity_hub:manual_install unity_editor:install_editor android_modules:add_android_modules"},
      {{P::quest_avatar}, InstallerKind::unity_cli_bootstrap, {},
       "unity_cli:install_unity_cli unity_editor:manual_install android_modules:manual_install"},
      {{P::quest_avatar}, InstallerKind::unity_cli, {},
       "unity_cli:manual_install unity_editor:install_editor android_modules:add_android_modules"},
      {{P::pc_avatar}, {}, {}, "unity_cli:manual_install unity_editor:manual_install"},
  };
  for (const Case& c : cases) {
    DeploymentIntent intent = intent_of(c.purposes);
    intent.pico_region = c.pico;
    std::optional<DeploymentInstaller> installer;
    if (c.kind) installer = installer_of(*c.kind);
    EXPECT_EQ(steps_text(planned(intent, missing, installer)), c.expected);
  }
}

TEST(DeploymentPlanning, PagesLocationsAndMissingObservations) {
  DeploymentIntent pico = intent_of({P::pico_pcvr});
  pico.pico_region = PicoRegion::china_mainland;
  const DeploymentPlan china = planned(pico, {obs("steam", R::verified, "C:\\Steam", "1")});
  EXPECT_EQ(china.steps[3].official_url, "https://www.picoxr.com/cn/software/pico-link");
  EXPECT_EQ(china.steps[0], (DeploymentStep{"steam", A::retain, R::verified, "C:\\Steam", "1",
                                            "https://store.steampowered.com/about/"}));
  // No observation of vrchat: inspect for detection_failed, with its store page.
  EXPECT_EQ(china.steps[1], (DeploymentStep{"vrchat", A::inspect, R::detection_failed, {}, {},
                                            "https://store.steampowered.com/app/438100/"}));
  pico.pico_region.reset();
  EXPECT_EQ(planned(pico, {}).steps[3].official_url, "https://www.picoxr.com/global/software/pico-link");

  // A CLI installed by the system takes its location and version from the installer.
  const DeploymentPlan cli = planned(intent_of({P::pc_avatar}), {obs("unity_cli", R::missing)},
                                     installer_of(InstallerKind::unity_cli_bootstrap));
  EXPECT_EQ(cli.steps[0].location, "C:\\cli\\unity.exe");
  EXPECT_EQ(cli.steps[0].version, "1.2.3");
  EXPECT_EQ(cli.installer, installer_of(InstallerKind::unity_cli_bootstrap));
  ASSERT_TRUE(cli.download_policy.has_value());
  EXPECT_EQ(cli.download_policy->sources, (std::vector<EditorSource>{EditorSource::official, EditorSource::zavoririz}));
  EXPECT_EQ(cli.download_policy->hub_fallback_url, "unityhub://2022.3.22f1/887be4894c44");
}

TEST(DeploymentPlanning, ToolStepsSortedWithReinstall) {
  DeploymentIntent intent = intent_of({}, {DeploymentTool::vrcx, DeploymentTool::vrct});
  intent.reinstall_tools = {DeploymentTool::vrcx};
  const DeploymentPlan plan = planned(intent, all(R::verified, {"vrcx", "vrct"}));
  EXPECT_EQ(steps_text(plan), "vrct:retain vrcx:install_official_tool");
  EXPECT_EQ(plan.steps[1].reason, R::verified);
  EXPECT_FALSE(plan.prerequisites_ready);
  const DeploymentPlan kept = planned(intent_of({}, {DeploymentTool::vrcs}), all(R::verified, {"vrcs"}));
  EXPECT_TRUE(kept.prerequisites_ready);
  EXPECT_EQ(steps_text(planned(intent_of({}, {DeploymentTool::slimevr, DeploymentTool::vrcs}),
                               {obs("slimevr", R::unsuitable), obs("vrcs", R::missing)})),
            "slimevr:inspect vrcs:install_official_tool");
}

TEST(DeploymentPlanning, RefusalsAndAmbiguity) {
  const auto steam_twice = std::vector<DeploymentObservation>{obs("steam", R::verified), obs("steam", R::missing)};
  auto twice = build_deployment_plan(intent_of({P::desktop_play}), steam_twice, {}, NetworkRegion::other);
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), "telvo.deployment.ambiguous_observation");
  // Two observations of a tool the intent does not name are no error.
  EXPECT_TRUE(build_deployment_plan(intent_of({P::desktop_play}), all(R::verified, {"vrct", "vrct"}), {},
                                    NetworkRegion::other)
                  .has_value());

  DeploymentInstaller upper = installer_of(InstallerKind::unity_cli);
  upper.file_sha256[0] = 'A';
  DeploymentInstaller other_case = installer_of(InstallerKind::unity_cli);
  other_case.editor_root = "c:\\unity";
  DeploymentInstaller no_version = installer_of(InstallerKind::unity_cli);
  no_version.version.clear();
  for (const DeploymentInstaller& bad : {upper, other_case, no_version}) {
    auto plan = build_deployment_plan(intent_of({P::pc_avatar}), {}, bad, NetworkRegion::other);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), "telvo.deployment.invalid_installer");
  }
  // Without an avatar purpose the installer answer is dropped unchecked.
  const DeploymentPlan desktop = planned(intent_of({P::desktop_play}), {}, upper);
  EXPECT_FALSE(desktop.installer.has_value());
  EXPECT_FALSE(desktop.download_policy.has_value());
  EXPECT_TRUE(telvo::test::compact(desktop).find(R"("installer":null})") != std::string::npos);

  auto bad_root = intent_of({P::desktop_play});
  bad_root.editor_root = "Unity";
  EXPECT_EQ(build_deployment_plan(bad_root, {}, {}, NetworkRegion::other).error(), "telvo.deployment.invalid_location");
}

TEST(DeploymentPlanning, DigestIsTheRecordDigestAndStable) {
  DeploymentIntent intent = intent_of({P::quest_avatar, P::desktop_play}, {DeploymentTool::vrcx, DeploymentTool::vrct});
  const auto seen = all(R::verified, {"steam", "vrchat", "unity_cli", "unity_editor", "android_modules", "vrcx", "vrct"});
  const DeploymentPlan plan = planned(intent, seen, installer_of(InstallerKind::unity_cli));
  const std::string text = "[" + telvo::test::compact(plan.intent) + "," + telvo::test::compact(plan.steps) + "," +
                           telvo::test::compact(*plan.installer) + "," +
                           telvo::test::compact(*plan.download_policy) + "]";
  EXPECT_EQ(plan.digest, core::sha256_hex(text));
  EXPECT_TRUE(plan.prerequisites_ready);

  DeploymentIntent reordered = intent_of({P::desktop_play, P::quest_avatar}, {DeploymentTool::vrct, DeploymentTool::vrcx});
  EXPECT_EQ(planned(reordered, seen, installer_of(InstallerKind::unity_cli)).digest, plan.digest);
  reordered.use_mirrors = false;
  EXPECT_NE(planned(reordered, seen, installer_of(InstallerKind::unity_cli)).digest, plan.digest);
}

TEST(DeploymentPlanning, ServiceAsksAdapterInOrder) {
  auto adapter = std::make_shared<telvo::test::FakeDeploymentAdapter>();
  auto service = new_deployment_service(adapter, nullptr);
  EXPECT_FALSE(service->busy->load());

  ASSERT_TRUE(plan_deployment(*service, intent_of({P::desktop_play})).has_value());
  EXPECT_EQ(adapter->calls, (std::vector<std::string>{"observe", "installer"}));  // no region asked
  adapter->calls.clear();
  ASSERT_TRUE(plan_deployment(*service, intent_of({P::pc_avatar})).has_value());
  EXPECT_EQ(adapter->calls, (std::vector<std::string>{"region", "observe", "installer"}));

  adapter->calls.clear();
  auto invalid = intent_of({});
  EXPECT_EQ(plan_deployment(*service, invalid).error(), "telvo.deployment.invalid_intent");
  EXPECT_TRUE(adapter->calls.empty());

  adapter->observation_answers = {unexpected(std::string("telvo.deployment.observe_failed"))};
  EXPECT_EQ(plan_deployment(*service, intent_of({P::desktop_play})).error(), "telvo.deployment.observe_failed");
}

}  // namespace
}  // namespace telvo::orchestrator
