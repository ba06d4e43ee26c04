// Canonical text, digests, share text both ways, the source statement check and the store
// failure texts of Kelm recipes.
#include <gtest/gtest.h>

#include <string>

#include "core/encoding.hpp"
#include "core/sha256.hpp"
#include "core/json_parse.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/recipe_share_text.hpp"
#include "orchestrator/kelm_recipe/recipe_store_failure.hpp"
#include "support/kelm_recipe_fixture.hpp"

namespace telvo::orchestrator {
namespace recipe_share_text_test {

const std::string kSha(64, 'a');

ProductionRecipe valid_recipe(const std::string& format = "0.5") {
  std::string sha = kSha;
  auto recipe = json::from_text<ProductionRecipe>(telvo::testing::kelm_recipe_text("line-1", sha, format));
  EXPECT_TRUE(recipe.has_value());
  return *recipe;
}

// A 0.5 shared recipe with a BOOTH statement for both materials.
SharedRecipe valid_shared() {
  SharedRecipe shared;
  shared.format_version = "0.5";
  shared.recipe = valid_recipe();
  shared.sources["avatar"] = BoothRecipeSource{"123", std::string("Shop")};
  shared.sources["dress"] = BoothRecipeSource{"456", std::nullopt};
  return shared;
}

json::Value parse(std::string_view text) { return *json::parse_json_value_text(text); }

std::string detail_of(const core::AppErrorV1& error) { return kelm_error_detail(error); }

TEST(CanonicalJson, SortsKeysAsBytesAtEveryDepthAndKeepsArrays) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"B":2,"ab":3})", R"({"B":2,"a":1,"ab":3})"},
      {R"({"z":[{"y":1,"x":{"d":null,"c":true}}],"é":"/"})", R"({"z":[{"x":{"c":true,"d":null},"y":1}],"é":"/"})"},
      {R"([3,1,2])", R"([3,1,2])"},
      {R"({})", R"({})"},
      {R"({"k":"a\tb\"c\u001fé"})", "{\"k\":\"a\\tb\\\"c\\u001f\xc3\xa9\"}"},
      {R"([-1,3.0,1e16,1.5e-7])", R"([-1,3.0,1e16,1.5e-7])"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_canonical_json(parse(c.in)), c.out) << c.in;
}

TEST(CanonicalJson, DigestIgnoresMemberOrder) {
  const std::string a = digest_json_value(parse(R"({"recipe":"x","plan":{"b":[1,2],"a":null}})"));
  const std::string b = digest_json_value(parse(R"({"plan":{"a":null,"b":[1,2]},"recipe":"x"})"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, core::sha256_content_hash(R"({"plan":{"a":null,"b":[1,2]},"recipe":"x"})"));
  EXPECT_EQ(bare_recipe_digest(a).size(), 64u);
}

TEST(CanonicalJson, RecipeDigestsFollowTheCanonicalText) {
  const ProductionRecipe recipe = valid_recipe();
  const std::string text = write_canonical_json(core::cant_fail(json::to_value(recipe), "a record of plain members always writes"));
  EXPECT_EQ(*compute_recipe_digest(recipe), core::sha256_content_hash(text));
  const SharedRecipe shared = valid_shared();
  EXPECT_EQ(*compute_shared_recipe_digest(shared), core::sha256_content_hash(*canonical_shared_recipe_text(shared)));
  const auto error = build_recipe_serialize_failed("boom");
  EXPECT_EQ(error.code, "telvo.recipe.serialize_failed");
  EXPECT_EQ(error.category, core::ErrorCategory::internal);
  EXPECT_EQ(error.message_key, "errors.recipe.serializeFailed");
  EXPECT_EQ(error.correlation_id, "corr-recipe-digest");
  EXPECT_FALSE(error.recoverable);
  EXPECT_FALSE(error.retryable);
}

TEST(Base64Url, StrictVectors) {
  EXPECT_EQ(core::base64url_encode(std::string_view("")), "");
  EXPECT_EQ(core::base64url_encode(std::string_view("f")), "Zg");
  EXPECT_EQ(core::base64url_encode(std::string_view("fo")), "Zm8");
  EXPECT_EQ(core::base64url_encode(std::string_view("foo")), "Zm9v");
  EXPECT_EQ(core::base64url_encode(std::string_view("\xfb\xff")), "-_8");
  EXPECT_TRUE(core::base64url_decode("")->empty());
  // Padding, non-zero leftover bits, a length leaving remainder 1, and characters outside the alphabet.
  for (const char* bad : {"Zg==", "Zh", "Zm9", "Z", "Zm9vZ", "Zm9v+", "Zm9v/", "Zm 9v", "Zm8\n"}) {
    EXPECT_FALSE(core::base64url_decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(core::base64url_decode("Zm8").value(), core::Bytes({'f', 'o'}));
}

TEST(ShareText, RoundTripsAndTrims) {
  const SharedRecipe shared = valid_shared();
  const auto text = encode_recipe_share_text(shared);
  ASSERT_TRUE(text.has_value()) << detail_of(text.error());
  EXPECT_TRUE(text->starts_with("telvor0.5."));
  EXPECT_EQ(*decode_recipe_share_text(*text), shared);
  EXPECT_EQ(*decode_recipe_share_text(" \n\t" + *text + "\r\n  "), shared);
  // A bare JSON document without prefix is read as it is.
  EXPECT_EQ(*decode_recipe_share_text(*canonical_shared_recipe_text(shared)), shared);
  // The prefix selects nothing: a 0.4 prefix in front of a 0.5 document.
  EXPECT_EQ(*decode_recipe_share_text("telvor0.4." + text->substr(10)), shared);
}

TEST(ShareText, ReadingRefusals) {
  const std::string text = *encode_recipe_share_text(valid_shared());
  std::string broken = text;
  broken.insert(20, "\n");
  std::string capital = text;
  capital.replace(0, 6, "TELVOR");
  struct Case { std::string in; std::string_view detail; };
  const Case cases[] = {
      {broken, kShareTextDamaged},
      {text + "=", kShareTextDamaged},
      {capital, kShareContentInvalid},
      {"telvor0.7." + text.substr(10), kShareContentInvalid},
      {"telvor0.5.", kShareContentInvalid},
      {"", kShareContentInvalid},
      {"word", kShareContentInvalid},
  };
  for (const Case& c : cases) {
    const auto decoded = decode_recipe_share_text(c.in);
    ASSERT_FALSE(decoded.has_value()) << c.in;
    EXPECT_EQ(decoded.error().code, "telvo.kelm_production.recipe_share_invalid");
    EXPECT_EQ(detail_of(decoded.error()), c.detail) << c.in;
  }
}

TEST(ShareText, SizeLimitsAtTheEdges) {
  // 349,557 bytes go on to decoding (and fail as content); one more is refused as too large.
  const auto at = decode_recipe_share_text(std::string(kMaxRecipeShareTextBytes, ' '));
  EXPECT_EQ(detail_of(at.error()), kShareContentInvalid);
  const auto over = decode_recipe_share_text(std::string(kMaxRecipeShareTextBytes + 1, ' '));
  EXPECT_EQ(over.error().code, "telvo.kelm_production.recipe_share_too_large");
  EXPECT_EQ(detail_of(over.error()), kShareTooLarge);
  // A JSON text of 262,145 bytes from a prefixed text is too large before it is read.
  const auto json_over = decode_recipe_share_text("telvor0.5." +
                                                  core::base64url_encode(std::string(kMaxSharedRecipeJsonBytes + 1, ' ')));
  EXPECT_EQ(json_over.error().code, "telvo.kelm_production.recipe_share_too_large");

  // A shared recipe whose canonical text is exactly 262,144 bytes can be shared, one more cannot.
  SharedRecipe shared = valid_shared();
  shared.recipe.adjustments = RecipeAdjustments{};
  shared.recipe.adjustments->fits.push_back(RecipeFit{"dress", {}});
  auto& objects = shared.recipe.adjustments->fits.back().objects;
  auto size = [&] { return canonical_shared_recipe_text(shared)->size(); };
  // Objects of 300-byte paths add a fixed size each; the last object's path takes up the rest.
  objects.push_back(FitObject{});
  const std::size_t one = size();
  objects.front().path = std::string(300, 'p');
  objects.push_back(FitObject{});
  const std::size_t step = size() - one;
  const std::size_t full = (kMaxSharedRecipeJsonBytes - one) / step;
  objects.assign(full, objects.front());
  objects.push_back(FitObject{});
  objects.back().path = std::string(kMaxSharedRecipeJsonBytes - size(), 'q');
  ASSERT_EQ(size(), kMaxSharedRecipeJsonBytes);
  ASSERT_LE(objects.back().path.size(), 512u);
  const auto fits = encode_recipe_share_text(shared);
  ASSERT_TRUE(fits.has_value()) << detail_of(fits.error());
  EXPECT_EQ(*decode_recipe_share_text(*fits), shared);
  objects.back().path.push_back('q');
  const auto too_large = encode_recipe_share_text(shared);
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().code, "telvo.kelm_production.recipe_share_too_large");
}

TEST(SourceStatements, CheckOrderAndMessages) {
  struct Case {
    const char* name;
    void (*edit)(SharedRecipe&);
    std::string_view detail;
  };
  const Case cases[] = {
      {"version", [](SharedRecipe& s) { s.format_version = "0.3"; }, kShareStatementMissing},
      {"recipe version differs", [](SharedRecipe& s) { s.format_version = "0.4"; }, kShareStatementMissing},
      {"count", [](SharedRecipe& s) { s.sources.erase("dress"); }, kShareStatementMissing},
      {"wrong key",
       [](SharedRecipe& s) {
         s.sources.erase("dress");
         s.sources["other"] = BoothRecipeSource{"1", {}};
       },
       kShareStatementMissing},
      {"leading zero", [](SharedRecipe& s) { s.sources["dress"] = BoothRecipeSource{"0123", {}}; }, kShareStatementMissing},
      {"empty id", [](SharedRecipe& s) { s.sources["dress"] = BoothRecipeSource{"", {}}; }, kShareStatementMissing},
      {"21 digits", [](SharedRecipe& s) { s.sources["dress"] = BoothRecipeSource{std::string(21, '1'), {}}; },
       kShareStatementMissing},
      {"bare id in 0.5", [](SharedRecipe& s) { s.sources["dress"] = std::string("456"); }, kShareStatementUnsupported},
      {"invalid id beats form",
       [](SharedRecipe& s) {
         s.sources["avatar"] = std::string("456");
         s.sources["dress"] = BoothRecipeSource{"0", {}};
       },
       kShareStatementMissing},
      {"blank shop", [](SharedRecipe& s) { s.sources["dress"] = BoothRecipeSource{"456", std::string("   ")}; },
       kShareStatementUnsupported},
      {"long shop", [](SharedRecipe& s) { s.sources["dress"] = BoothRecipeSource{"456", std::string(241, 's')}; },
       kShareStatementUnsupported},
      {"C1 in shop", [](SharedRecipe& s) { s.sources["dress"] = BoothRecipeSource{"456", std::string("a\xc2\x85")}; },
       kShareStatementUnsupported},
      {"disagree",
       [](SharedRecipe& s) {
         s.recipe.materials[1].booth_product_id = "123";
         s.sources["dress"] = BoothRecipeSource{"124", {}};
       },
       kShareIdsDisagree},
  };
  for (const Case& c : cases) {
    SharedRecipe shared = valid_shared();
    c.edit(shared);
    const auto checked = check_recipe_source_statements(shared);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error().code, "telvo.kelm_production.recipe_share_invalid") << c.name;
    EXPECT_EQ(detail_of(checked.error()), c.detail) << c.name;
  }
}

TEST(SourceStatements, Accepted) {
  SharedRecipe shop = valid_shared();
  shop.sources["dress"] = BoothRecipeSource{"456", " " + std::string(238, 'x') + " "};
  EXPECT_TRUE(check_recipe_source_statements(shop).has_value());

  SharedRecipe bare;
  bare.format_version = "0.4";
  bare.recipe = valid_recipe("0.4");
  // Format 0.4 names materials by their digest.
  for (RecipeMaterial& material : bare.recipe.materials) {
    const std::string old_id = material.id;
    material.id = "m-" + material.sha256;
    if (bare.recipe.avatar.material_id == old_id) bare.recipe.avatar.material_id = material.id;
    for (RecipeOutfit& outfit : bare.recipe.outfits) {
      if (outfit.material_id == old_id) outfit.material_id = material.id;
    }
    bare.sources[material.id] = std::string("77");
  }
  const auto checked = check_recipe_source_statements(bare);
  EXPECT_TRUE(checked.has_value()) << detail_of(checked.error());
  const auto text = encode_recipe_share_text(bare);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("telvor0.4."));
  EXPECT_EQ(*decode_recipe_share_text(*text), bare);

  // The header check runs first and its error passes through.
  SharedRecipe bad_header = valid_shared();
  bad_header.recipe.title = "";
  bad_header.format_version = "0.3";
  EXPECT_EQ(check_recipe_source_statements(bad_header).error().code, "telvo.kelm_production.recipe_invalid");
}

TEST(RecipeStoreFailure, Texts) {
  EXPECT_EQ(detail_of(build_recipe_store_failed(RecipeStoreError{RecipeStoreError::RevisionConflict{7}})),
            "revision conflict: stored revision is 7");
  EXPECT_EQ(detail_of(build_recipe_store_failed(RecipeStoreError{RecipeStoreError::RevisionConflict{0}})),
            "revision conflict: stored revision is 0");
  EXPECT_EQ(detail_of(build_recipe_store_failed(RecipeStoreError{RecipeStoreError::InvalidRecipeId{}})),
            "invalid recipe id");
  const auto io = build_recipe_store_failed(RecipeStoreError{RecipeStoreError::StorageFailure{""}});
  EXPECT_EQ(io.code, "telvo.kelm_production.recipe_store_failed");
  EXPECT_EQ(detail_of(io), "recipe store io: ");
  EXPECT_EQ(detail_of(build_recipe_store_failed(json::WriteError{"bad"})), "bad");
}

}  // namespace recipe_share_text_test
}  // namespace telvo::orchestrator
