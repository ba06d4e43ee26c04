// The Kelm production family's entry: its methods' kinds, the order of its checks (with two faults
// the earlier step's message wins), the parameter rules at their edges and the error mapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider_host/families/kelm_production/kelm_params.hpp"
#include "provider_host/families/kelm_production/kelm_read_refusals.hpp"
#include "provider_host/families/kelm_production/kelm_routes_fixture.hpp"

namespace telvo::provider_host::test {
namespace kelm_production_router_test {

class KelmRouterChecks : public KelmRoutesFixture {};

// The family's kinds: a request of the other kind is refused before anything else, names are
// compared exactly, and an unknown name is checked as a command.
TEST_F(KelmRouterChecks, HoldsEighteenQueriesAndTwentySixCommandsComparedExactly) {
  const std::vector<std::string> queries = {
      "get",          "list",           "plan",            "listFits",         "getRecipe",         "listRecipes",
      "recipeImage",  "rollbackPlan",   "revisionPlan",    "previewImage",     "planLighting",      "recipeSharePlan",
      "recipeApplyPlan", "faceTrackingPlan", "planOutfitRemoval", "planTextureMemory", "recipeMaterialPlan",
      "previewRecipeShare"};
  const std::vector<std::string> commands = {
      "open",          "prepare",       "prepareRecipe",   "reinspect",       "assemble",          "applyRecipe",
      "sdkFix",        "setOptimizer",  "changeSources",   "rollback",        "restoreRevision",   "applyLighting",
      "applyTextureMemory", "faceTrackingPatch", "removeOutfit", "closeEditor", "delete",          "saveFit",
      "renameFit",     "deleteFit",     "saveRecipe",      "renameRecipe",    "deleteRecipe",      "importRecipe",
      "exportRecipe",  "setCapacity"};
  EXPECT_EQ(queries.size(), 18u);
  EXPECT_EQ(commands.size(), 26u);
  const std::string wrong_kind = "params_invalid: Production method kind does not match its operation.";
  const std::string refused_keys = "params_invalid: Unknown keys or unsupported production version.";
  for (const std::string& verb : queries) {
    EXPECT_EQ(outcome(verb, "command", "{}"), wrong_kind) << verb;
    EXPECT_EQ(outcome(verb, "query", R"({"unknown":1})"), refused_keys) << verb;
  }
  for (const std::string& verb : commands) {
    EXPECT_EQ(outcome(verb, "query", "{}"), wrong_kind) << verb;
    EXPECT_EQ(outcome(verb, "command", R"({"unknown":1})"), refused_keys) << verb;
  }
  EXPECT_EQ(outcome("Get", "query", "{}"), wrong_kind);
  EXPECT_EQ(answer("production.get", request("production.get", "query", "{}")).get("error")->get("code")->as_string(),
            "telvo.provider.unknown_method");
}

TEST_F(KelmRouterChecks, RefusesInTheCheckOrder) {
  const std::string sv = R"("schemaVersion":"0.1")";
  const std::string hex(64, 'a');
  std::string choices65 = "{";
  for (int i = 0; i < 65; ++i) choices65 += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":\"s\"";
  choices65 += "}";
  struct Case {
    std::string verb;
    std::string kind;
    std::string params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"get", "command", "{" + sv + R"(,"runId":"n3-a"})", "params_invalid: Production method kind does not match its operation."},
      {"saveFit", "query", "{}", "params_invalid: Production method kind does not match its operation."},
      {"noSuchThing", "query", "{}", "params_invalid: Production method kind does not match its operation."},
      {"noSuchThing", "command", "{}", "method_invalid: Unknown production method."},
      {"Get", "command", "{" + sv + "}", "method_invalid: Unknown production method."},
      {"list", "query", "[]", "params_invalid: Missing params."},
      {"list", "query", "", "params_invalid: Missing params."},
      {"list", "query", "{" + sv + R"(,"runId":"x"})", "params_invalid: Unknown keys or unsupported production version."},
      {"list", "query", R"({"schemaVersion":"0.2"})", "params_invalid: Unknown keys or unsupported production version."},
      {"list", "query", R"({"schemaVersion":0.1})", "params_invalid: Unknown keys or unsupported production version."},
      {"plan", "query", "{" + sv + R"(,"runId":"n3-a"})", "params_invalid: Unknown keys or unsupported production version."},
      // Two faults: the earlier step's message.
      {"list", "command", "[]", "params_invalid: Production method kind does not match its operation."},
      {"recipeMaterialPlan", "query", "{" + sv + R"(,"recipeId":"r","materialChoices":[]})",
       "params_invalid: Material choices map material IDs to source IDs."},
      {"recipeMaterialPlan", "query", "{" + sv + R"(,"recipeId":"r","materialChoices":{"m":1}})",
       "params_invalid: Material choices map material IDs to source IDs."},
      {"recipeMaterialPlan", "query", "{" + sv + R"(,"recipeId":"r","materialChoices":)" + choices65 + "}",
       "params_invalid: Invalid Recipe material choices."},
      {"recipeMaterialPlan", "query", "{" + sv + R"(,"recipeId":"r","materialChoices":{"m.1":"s"}})",
       "params_invalid: Invalid Recipe material choices."},
      {"recipeMaterialPlan", "query", "{" + sv + R"(,"recipeId":"r","materialChoices":{"m":")" + std::string(257, 's') + "\"}}",
       "params_invalid: Invalid Recipe material choices."},
      {"assemble", "command", "{" + sv + R"(,"runId":"n3-a","planDigest":"x","selection":{},"recipeDifferencesConfirmed":false})",
       "params_invalid: Confirm the reviewed Recipe differences explicitly."},
      {"closeEditor", "command", "{" + sv + R"(,"runId":"n3-a","confirmed":"yes"})",
       "confirmation_required: Confirm saving the open scenes and assets and closing Unity."},
      {"recipeApplyPlan", "query", "{" + sv + R"(,"runId":"n3-a","recipeId":"r","avatarGlobalObjectId":")" + std::string(257, 'g') + "\"}",
       "params_invalid: Invalid Avatar identity."},
      {"recipeApplyPlan", "query", "{" + sv + R"(,"runId":"n3-a","recipeId":"r","avatarGlobalObjectId":""})",
       "params_invalid: Invalid Avatar identity."},
      {"revisionPlan", "query", "{" + sv + R"(,"runId":"n3-a","revisionId":"v.1"})",
       "params_invalid: Invalid version record identity."},
      {"restoreRevision", "command", "{" + sv + R"(,"runId":"n3-a","revisionId":"v.1","planDigest":"x"})",
       "params_invalid: Invalid version record identity."},
      {"rollback", "command", "{" + sv + R"(,"runId":"n3-a","planDigest":")" + std::string(64, 'A') + "\"}",
       "params_invalid: A reviewed plan digest is required."},
      {"saveFit", "command", "{" + sv + R"(,"runId":"n3-a","sourceId":"s","name":"","changesDigest":"x"})",
       "params_invalid: A reviewed fit changes digest is required."},
      {"saveFit", "command", "{" + sv + R"(,"runId":"n3-a","sourceId":"s","name":"","changesDigest":")" + hex + "\"}",
       "params_invalid: Missing name."},
      {"renameFit", "command", "{" + sv + R"(,"fitId":"fit-","name":"A"})", "params_invalid: Invalid fit identity."},
      {"renameFit", "command", "{" + sv + R"(,"fitId":"fot-1","name":"A"})", "params_invalid: Invalid fit identity."},
      {"deleteFit", "command", "{" + sv + R"(,"fitId":"fit-a.b"})", "params_invalid: Invalid fit identity."},
      {"renameFit", "command", "{" + sv + R"(,"fitId":"fit-a","name":"   "})",
       "params_invalid: A fit name is a single line of 1-80 characters."},
      {"renameFit", "command", "{" + sv + R"(,"fitId":"fit-a","name":")" + std::string(81, 'n') + "\"}",
       "params_invalid: A fit name is a single line of 1-80 characters."},
      // Past every check: the fit operations are not built yet.
      {"renameFit", "command", "{" + sv + R"(,"fitId":"fit-a","name":")" + std::string(80, 'n') + "\"}", "unavailable"},
      {"recipeMaterialPlan", "query", "{" + sv + R"(,"recipeId":"r","materialChoices":{"m":")" + std::string(256, 's') + "\"}}",
       "unavailable"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.verb, c.kind, c.params), c.expected) << c.verb << " " << c.params;
}

// The release methods check their requests in the route order; past every check the routes'
// default release part answers unavailable.
TEST_F(KelmRouterChecks, ReleaseMethodsRefuseInTheRouteOrder) {
  struct Case {
    std::string verb;
    std::string kind;
    std::string params;
    std::string expected;
  };
  const std::string rid = R"("schemaVersion":"0.1","runId":"n3-a")";
  const std::vector<Case> cases = {
      {"releaseState", "command", "{" + rid + "}", "params_invalid: Production method kind does not match its operation."},
      {"releaseState", "query", "[]", "params_invalid: Missing params."},
      {"releaseState", "query", "{" + rid + R"(,"x":1})", "params_invalid: Unknown keys or unsupported production version."},
      {"localTest", "command", R"({"schemaVersion":"0.2","runId":"a"})",
       "params_invalid: Unknown keys or unsupported production version."},
      {"upload", "command", "{" + rid + R"(,"avatarName":"A"})",
       "params_invalid: Unknown keys or unsupported production version."},
      {"bakeTurntable", "command", R"({"schemaVersion":"0.1","runId":""})", "params_invalid: Missing runId."},
      {"upload", "command", "{" + rid + R"(,"avatarName":5,"rightsConfirmed":false})",
       "rights_unconfirmed: Confirm that you have the rights to upload this content."},
      {"upload", "command", "{" + rid + R"(,"avatarName":5,"rightsConfirmed":true})", "params_invalid: Missing avatarName."},
      {"turntableFrame", "query", "{" + rid + R"(,"index":60})", "params_invalid: A turntable frame index is 0 to 59."},
      {"turntableFrame", "query", "{" + rid + R"(,"index":1.5})", "params_invalid: A turntable frame index is 0 to 59."},
      {"turntableFrame", "query", "{" + rid + R"(,"index":-1})", "params_invalid: A turntable frame index is 0 to 59."},
      {"turntableFrame", "query", "{" + rid + R"(,"index":"3"})", "params_invalid: A turntable frame index is 0 to 59."},
      {"turntableFrame", "query", "{" + rid + R"(,"index":59})", "unavailable"},
      {"upload", "command", "{" + rid + R"(,"avatarName":"A","rightsConfirmed":true})", "unavailable"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.verb, c.kind, c.params), c.expected) << c.verb << " " << c.params;
}

TEST(KelmParamRules, TableOfEdges) {
  // The one member of the object.
  auto param = [](std::string_view text) { return parse_json_text(text).as_object().at_index(0).value; };
  auto text = [](const auto& result) {
    return result.has_value() ? std::string("ok") : orchestrator::kelm_error_detail(result.error());
  };
  std::string sixteen = "[";
  for (int i = 0; i < 16; ++i) sixteen += (i ? ",\"f" : "\"f") + std::to_string(i) + "\"";
  EXPECT_EQ(text(read_sdk_fixes(param(R"({"fixes":)" + sixteen + "]}"))), "ok");
  EXPECT_EQ(text(read_sdk_fixes(param(R"({"fixes":)" + sixteen + R"(,"g"]})"))),
            "Name between one and sixteen SDK items to fix.");
  EXPECT_EQ(text(read_sdk_fixes(param(R"({"fixes":["a",""]})"))), "Name between one and sixteen SDK items to fix.");
  EXPECT_EQ(text(read_sdk_fixes(param(R"({"fixes":[1]})"))), "Name the SDK items to fix.");
  EXPECT_EQ(text(read_target_rank(param(R"({"targetRank":"very_poor"})"))), "Choose Excellent, Good, Medium or Poor.");
  EXPECT_EQ(text(read_target_rank(param(R"({"targetRank":"bad"})"))), "Choose a target texture rank.");
  EXPECT_EQ(text(read_target_rank(param(R"({"targetRank":{"good":null}})"))), "ok");
  EXPECT_EQ(text(read_texture_platform(param(R"({"platform":"ios"})"))), "Choose PC or Android.");
  EXPECT_EQ(text(read_apply_choice(param(R"({"choice":"new_avatar"})"))), "ok");
  for (const char* bad : {"0", "4", "2.0", "2.5", "\"2\"", "-1"}) {
    EXPECT_EQ(text(read_capacity(param(std::string(R"({"capacity":)") + bad + "}"))), "Capacity must be 1, 2 or 3.")
        << bad;
  }
  EXPECT_EQ(text(read_capacity(param(R"({"capacity":3})"))), "ok");
  for (const char* bad : {"9007199254740992", "0", "1.5", "-3", "\"3\""}) {
    EXPECT_EQ(text(read_expected_revision(param(std::string(R"({"expectedRevision":)") + bad + "}"))),
              "Expected a positive safe Recipe revision.")
        << bad;
  }
  EXPECT_EQ(*read_expected_revision(param(R"({"expectedRevision":9007199254740991})")), 9007199254740991u);
  EXPECT_EQ(*read_expected_revision(param(R"({"expectedRevision":3.0})")), 3u);
  EXPECT_EQ(text(read_fit_id(param(R"({"fitId":"fit-a"})"))), "ok");
  EXPECT_EQ(text(read_outfit_source_id(std::string(257, 's'))), "Invalid outfit source identity.");
  EXPECT_EQ(text(read_confirmed_menu(std::string(64, 'a'), param(R"({"confirmTrustedCode":false})"))),
            "Confirm the reviewed imported menu and its code/replay limits.");
  EXPECT_EQ(text(read_confirmed_menu("", param(R"({"confirmTrustedCode":true})"))), "Missing menuId.");
  EXPECT_EQ(text(read_recipe_sources(param(R"({"sources":{"m":1}})"))), "Expected material source choices.");
  EXPECT_EQ(text(read_preview_path(".telvo/previews/a/b.jpg")), "A preview path names a PNG under .telvo/previews.");
  const auto is_mat = [](std::string_view p) { return p.starts_with("Assets/") && p.ends_with(".mat"); };
  EXPECT_EQ(text(read_review_materials(param(R"({"materials":["Assets/a.mat","Assets/a.mat"]})"), is_mat)),
            "Name distinct reviewed materials to change.");
  EXPECT_EQ(text(read_review_materials(param(R"({"materials":[]})"), is_mat)), "Name distinct reviewed materials to change.");
  // Distinct byte for byte: names that differ only in case are two.
  EXPECT_EQ(text(read_review_materials(param(R"({"materials":["Assets/A.mat","Assets/a.mat"]})"), is_mat)), "ok");
  EXPECT_EQ(text(read_review_materials(param(R"({"materials":"Assets/a.mat"})"), is_mat)),
            "Name the reviewed materials to change.");
  EXPECT_TRUE(has_invalid_bounded_text(std::vector<std::string>{std::string(601, 'x')}));
  EXPECT_FALSE(has_invalid_bounded_text(std::vector<std::string>{std::string(600, 'x')}));
  EXPECT_TRUE(has_invalid_bounded_text(std::vector<std::string>{std::string("a\0b", 3)}));
}

TEST_F(KelmRouterChecks, EntryMapsErrorsAndAnswersUnavailableWithoutRoutes) {
  const json::Value payload = request("kelm.production.list", "query", R"({"schemaVersion":"0.1"})");
  EXPECT_EQ(json::to_compact_string(answer("kelm.production.list", payload, false)),
            R"({"contractVersion":"0.1","requestId":"r1","ok":false,"error":{"contractVersion":"0.1",)"
            R"("code":"telvo.kelm_production.unavailable","category":"unavailable",)"
            R"("messageKey":"errors.kelmProduction.unavailable","recoverable":true,"retryable":false,"correlationId":"c1"}})");
  // A queued read of the family is answered the same.
  EXPECT_EQ(json::to_compact_string(kelm_unavailable_error_response("r1", "c1")),
            json::to_compact_string(answer("kelm.production.list", payload, false)));
  // A line whose project Unity holds: the detail's suffix and the suggested action.
  store_line("n3-a", "ready");
  adapter->locked = true;
  const std::string method = "kelm.production.reinspect";
  json::Value payload2 = request(method, "command", R"({"schemaVersion":"0.1","runId":"n3-a"})");
  payload2.as_object().set("requestId", json::Value("r2"));
  payload2.as_object().set("correlationId", json::Value("c2"));
  const json::Value answered = answer(method, payload2);
  const json::Value* error = answered.get("error");
  ASSERT_NE(error, nullptr) << json::to_compact_string(answered);
  EXPECT_EQ(error->get("code")->as_string(), "telvo.kelm_production.project_open");
  EXPECT_EQ(json::to_compact_string(*error->get("params")),
            R"({"detail":"Unity has this line's project open. Close that Unity window, then try again. You can save and close Unity first.",)"
            R"("suggestedAction":"kelm.production.closeEditor"})");
}

}  // namespace kelm_production_router_test
}  // namespace telvo::provider_host::test
