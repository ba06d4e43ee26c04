// Unity version texts and their class against the production target.
#include <gtest/gtest.h>

#include "orchestrator/unity_version.hpp"

namespace telvo::orchestrator {
namespace {

TEST(UnityVersion, GrammarAndClasses) {
  struct Case {
    const char* text;
    std::optional<UnityClassification> cls;
    const char* code;
  };
  using C = UnityClassification;
  const Case cases[] = {
      {"2022.3.22f1", C::production_target, "telvo.env_managers.editor_production_target"},
      {" 2022.3.22f1\t", C::production_target, "telvo.env_managers.editor_production_target"},
      {"2022.3.6f1", C::migration_source, "telvo.env_managers.editor_migration_source"},
      {"2019.4.31f1", C::migration_source, "telvo.env_managers.editor_migration_source"},
      {"2022.3.22f1c1", C::other_unity_version, "telvo.env_managers.editor_china_distribution"},
      {"+2022.03.22f1c2", C::other_unity_version, "telvo.env_managers.editor_china_distribution"},
      {"2022.03.22f1", C::other_unity_version, "telvo.env_managers.editor_off_target"},
      {"2022.3.2t3", C::tuanjie_family, "telvo.env_managers.editor_tuanjie_unsupported"},
      {"6000.0.23f1", C::other_unity_version, "telvo.env_managers.editor_off_target"},
      {"2022.3", std::nullopt, ""},
      {"2022.3.22", std::nullopt, ""},
      {"2022.3.22f", std::nullopt, ""},
      {"2022.3.22F1", std::nullopt, ""},
      {"2022.3.22x1", std::nullopt, ""},
      {"2022.3.22f1c", std::nullopt, ""},
      {"-2022.3.22f1", std::nullopt, ""},
      {"99999999999999999999.3.22f1", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto got = classify_editor_version_text(c.text);
    ASSERT_EQ(got.has_value(), c.cls.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->classification, *c.cls) << c.text;
      EXPECT_EQ(got->code, c.code) << c.text;
    }
  }
  EXPECT_EQ(parse_unity_version(" 2022.3.22f1c1 ")->text, "2022.3.22f1c1");
  EXPECT_EQ(parse_unity_version("2022.3.22f1c1")->china_suffix, std::optional<std::uint64_t>(1));
}

}  // namespace
}  // namespace telvo::orchestrator
