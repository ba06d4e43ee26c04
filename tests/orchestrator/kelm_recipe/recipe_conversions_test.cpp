// The per-element conversions of share plans, share exports and fits: each field of the result,
// its default and its refusal.
#include "orchestrator/kelm_recipe/recipe_conversions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {
namespace {

const std::string kShareMaterialSha(64, 'c');

TEST(RecipeShareMaterialConversion, FieldsCandidatesAndSelectionOrder) {
  using Candidates = std::map<std::string, std::vector<std::string>>;
  using Texts = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> own;  // the material's boothProductId
    Candidates candidates;
    Texts saved;     // by content hash
    Texts received;  // by material id
    std::vector<std::string> expected_candidates;
    std::optional<std::string> expected_selected;
  };
  const std::vector<Case> cases = {
      {"valid ids only, byte order, once", {}, {{"m", {"123", "0123", "123", "45"}}}, {}, {}, {"123", "45"}, {}},
      {"byte order, not numeric", {}, {{"m", {"9", "10"}}}, {}, {}, {"10", "9"}, {}},
      {"too long and not digits", {}, {{"m", {std::string(21, '1'), "12a", "", std::string(20, '1')}}}, {}, {},
       {std::string(20, '1')}, std::string(20, '1')},
      {"no entry, nothing chosen", {}, {{"other", {"7"}}}, {}, {}, {}, {}},
      {"single candidate", {}, {{"m", {"7", "07"}}}, {}, {}, {"7"}, "7"},
      {"two candidates, none chosen", {}, {{"m", {"7", "8"}}}, {}, {}, {"7", "8"}, {}},
      {"received before the candidate", {}, {{"m", {"7"}}}, {}, {{"m", "9"}}, {"7"}, "9"},
      {"saved before received", {}, {{"m", {"7"}}}, {{kShareMaterialSha, "8"}}, {{"m", "9"}}, {"7"}, "8"},
      {"own id before everything", "5", {{"m", {"7"}}}, {{kShareMaterialSha, "8"}}, {{"m", "9"}}, {"7"}, "5"},
      {"own empty id is present", "", {{"m", {"7"}}}, {}, {}, {"7"}, ""},
      {"saved under another hash", {}, {}, {{std::string(64, 'd'), "8"}}, {{"other", "9"}}, {}, {}},
  };
  for (const Case& c : cases) {
    const RecipeMaterial material{"m", "Pkg.unitypackage", kShareMaterialSha, c.own};
    const RecipeShareMaterial share = share_recipe_material(material, c.candidates, c.saved, c.received);
    EXPECT_EQ(share.material_id, "m") << c.name;
    EXPECT_EQ(share.package_name, "Pkg.unitypackage") << c.name;
    EXPECT_EQ(share.candidates, c.expected_candidates) << c.name;
    EXPECT_EQ(share.selected_product_id, c.expected_selected) << c.name;
  }
}

TEST(RecipeShareSourceConversion, ReviewedChoiceThenSelectionElseRefused) {
  struct Case {
    const char* name;
    std::optional<std::string> selected;
    std::map<std::string, std::string> reviewed;
    std::optional<std::string> expected;  // none: refused
  };
  const std::vector<Case> cases = {
      {"reviewed wins", "5", {{"m", "6"}}, "6"},
      {"reviewed without a selection", {}, {{"m", "6"}}, "6"},
      {"selection", "5", {{"other", "6"}}, "5"},
      {"neither", {}, {{"other", "6"}}, {}},
  };
  for (const Case& c : cases) {
    const RecipeShareMaterial material{"m", "Hat Set.unitypackage", {"5", "6"}, c.selected};
    const auto source = share_material_source(material, c.reviewed);
    if (c.expected) {
      ASSERT_TRUE(source.has_value()) << c.name;
      EXPECT_EQ(source->first, "m") << c.name;
      EXPECT_EQ(source->second, *c.expected) << c.name;
      continue;
    }
    ASSERT_FALSE(source.has_value()) << c.name;
    EXPECT_EQ(source.error().code, "telvo.kelm_production.recipe_source_missing");
    EXPECT_EQ(source.error().category, core::ErrorCategory::validation);
    EXPECT_EQ(source.error().message_key, "errors.kelmProduction.failed");
    EXPECT_EQ(source.error().correlation_id, "kelm-production");
    EXPECT_EQ(kelm_error_detail(source.error()), "Choose a BOOTH source for Hat Set.unitypackage before sharing.");
  }
}

TEST(FitConversions, Reference) {
  const FitObject bone{"Armature/Hips", {0.5, 0, -1}, {0, 0, 0, 1}, {1, 1, 1}};
  for (const AppliedFit& fit : {AppliedFit{"s", {}, {}, {}}, AppliedFit{"s", "f-1", "", {bone}}}) {
    EXPECT_EQ(applied_fit_reference(fit), (FitRef{fit.source_id, fit.fit_id, fit.name}));
  }
}

}  // namespace
}  // namespace telvo::orchestrator
