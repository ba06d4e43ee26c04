#include <gtest/gtest.h>

#include <string>

#include "core/json_codec.hpp"
#include "orchestrator/field_checks.hpp"
#include "orchestrator/deployment/intent_validation.hpp"
#include "support/record_reading.hpp"

namespace telvo::orchestrator {
namespace {

using P = DeploymentPurpose;
using T = DeploymentTool;

DeploymentIntent intent_with_root(std::string root) {
  DeploymentIntent intent;
  intent.purposes = {P::desktop_play};
  intent.editor_root = std::move(root);
  return intent;
}

std::string code_of(const DeploymentIntent& intent) {
  const auto code = validate_deployment_intent(intent);
  return code ? std::string(*code) : std::string("ok");
}

TEST(DeploymentIntentValidation, PurposeAndToolRules) {
  struct Case {
    std::vector<P> purposes;
    std::vector<T> tools;
    std::vector<T> reinstall;
    const char* expected;
  };
  const Case cases[] = {
      {{P::desktop_play, P::pico_pcvr, P::pc_avatar, P::quest_avatar}, {}, {}, "ok"},
      {{}, {T::vrcx}, {}, "ok"},
      {{}, {}, {}, "telvo.deployment.invalid_intent"},
      {{P::desktop_play}, {T::vrct, T::vrct}, {}, "telvo.deployment.invalid_intent"},
      {{P::desktop_play}, {T::vrct}, {T::vrcx}, "telvo.deployment.invalid_intent"},
      {{P::desktop_play}, {T::vrct, T::vrcx}, {T::vrcx, T::vrcx}, "telvo.deployment.invalid_intent"},
      {{P::desktop_play}, {T::vrct, T::vrcx}, {T::vrcx}, "ok"},
      {{P::pc_avatar, P::pc_avatar}, {}, {}, "telvo.deployment.invalid_intent"},
      {{P::desktop_play}, {T::slimevr, T::vrct, T::vrcx, T::vrcs, T::vrcs}, {}, "telvo.deployment.invalid_intent"},
  };
  for (const Case& c : cases) {
    DeploymentIntent intent = intent_with_root("C:\\Unity");
    intent.purposes = c.purposes;
    intent.tools = c.tools;
    intent.reinstall_tools = c.reinstall;
    EXPECT_EQ(code_of(intent), c.expected);
  }
  // A fifth purpose is an intent fault even with a bad root too: list rules come first.
  DeploymentIntent five = intent_with_root("relative");
  five.purposes = {P::desktop_play, P::pico_pcvr, P::pc_avatar, P::quest_avatar, P::desktop_play};
  EXPECT_EQ(code_of(five), "telvo.deployment.invalid_intent");
}

TEST(DeploymentIntentValidation, EditorRoots) {
  const char* valid[] = {"C:\\a", "D:/Unity/Editors", "e:\\Program Files/Unity", "C:\\x\\com0", "C:\\COM10",
                         "C:\\console", "C:\\.nul", "C:\\LPT0\\a.b"};
  for (const char* root : valid) EXPECT_EQ(code_of(intent_with_root(root)), "ok") << root;

  const std::string invalid[] = {
      "C:\\",          "\\\\server\\share", "Unity\\Editors", "1:\\Unity",     "C:\\Unity\\",
      "C:\\a\\\\b",    "C:\\a.",            "C:\\a ",         "C:\\a\\..\\b",  "C:\\a:b",
      "C:\\a?",        "C:\\nul",           "C:\\x\\Con.txt", "C:\\cON.tar.gz", "C:\\lpt9",
      "C:\\COM\xC2\xB9", "C:\\a\x01",       "C:\\a\xC2\x85",  "C:\\a|b",       "C:\\a\"b",
      "C:\\" + std::string(238, 'a')};
  for (const std::string& root : invalid) {
    EXPECT_EQ(code_of(intent_with_root(root)), "telvo.deployment.invalid_location") << root;
  }
  EXPECT_EQ(code_of(intent_with_root("C:\\" + std::string(237, 'a'))), "ok");
}

TEST(DeploymentRecords, IntentReadingAndActivityForm) {
  auto only_root = json::from_text<DeploymentIntent>(R"({"editorRoot":"C:\\U"})");
  ASSERT_TRUE(only_root.has_value());
  EXPECT_TRUE(only_root->purposes.empty());
  EXPECT_TRUE(only_root->use_mirrors);
  EXPECT_FALSE(json::from_text<DeploymentIntent>(R"({"editorRoot":"C:\\U","extra":1})").has_value());

  EXPECT_EQ(telvo::test::compact(DeploymentActivity{DeploymentActivityPhase::cache_rejected, {}, {}, {}, {}, {}}),
            R"({"phase":"cache_rejected"})");
  EXPECT_EQ(telvo::test::compact(DeploymentActivity{DeploymentActivityPhase::downloading, "2022.3.22f1",
                                                    EditorSource::zavoririz, 300, 900, "slow"}),
            R"({"phase":"downloading","editorVersion":"2022.3.22f1","source":"zavoririz","completedBytes":300,)"
            R"("totalBytes":900,"cause":"slow"})");
}

TEST(SharedFieldChecks, BoundedIdsAndSingleLines) {
  EXPECT_TRUE(is_valid_bounded_id(std::string(100, 'a')));
  EXPECT_FALSE(is_valid_bounded_id(std::string(101, 'a')));
  EXPECT_TRUE(is_valid_bounded_id("A-b_9"));
  for (const char* bad : {"", "a.b", "a b", "\xC3\xA9"}) EXPECT_FALSE(is_valid_bounded_id(bad)) << bad;

  std::string wide;
  for (int i = 0; i < 60; ++i) wide += "\xC3\xA9" "a";  // 120 characters, 180 bytes
  EXPECT_TRUE(is_single_line_within(wide, 120));
  EXPECT_FALSE(is_single_line_within(wide + "a", 120));
  EXPECT_FALSE(is_single_line_within("   ", 120));
  EXPECT_FALSE(is_single_line_within("a\nb", 120));
  EXPECT_FALSE(is_single_line_within("a\tb", 120));
  EXPECT_TRUE(is_single_line_within("  title  ", 9));
  EXPECT_FALSE(is_single_line_within("  title  ", 8));
}

TEST(SharedFieldChecks, PrefabPathsAndGuids) {
  EXPECT_TRUE(is_valid_prefab_path("Assets/Avatars/My Ava\xC3\xA9" ".prefab"));
  EXPECT_TRUE(is_valid_prefab_path("Assets/.prefab"));  // the shortest: 14 bytes
  for (const char* bad : {"assets/a.prefab", "Assets/a.PREFAB", "Assets\\a.prefab", "Assets//a.prefab",
                          "Assets/./a.prefab", "Assets/../a.prefab", "Assets.prefab", "Assets/a:b.prefab"}) {
    EXPECT_FALSE(is_valid_prefab_path(bad)) << bad;
  }
  EXPECT_FALSE(is_valid_prefab_path("Assets/" + std::string(2035, 'a') + ".prefab"));
  EXPECT_TRUE(is_valid_prefab_path("Assets/" + std::string(2034, 'a') + ".prefab"));

  const std::string guid(32, 'f');
  EXPECT_TRUE(is_valid_prefab_guid("0.4", std::nullopt));
  EXPECT_TRUE(is_valid_prefab_guid("0.5", guid));
  EXPECT_TRUE(is_valid_prefab_guid("0.6", guid));
  EXPECT_FALSE(is_valid_prefab_guid("0.4", guid));
  EXPECT_FALSE(is_valid_prefab_guid("0.5", std::string(32, 'F')));
  EXPECT_FALSE(is_valid_prefab_guid("0.5", "ffffffff-ffff-ffff-ffff-ffffffffffff"));
}

}  // namespace
}  // namespace telvo::orchestrator
