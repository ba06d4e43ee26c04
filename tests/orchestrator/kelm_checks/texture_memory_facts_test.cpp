// Texture memory arithmetic and rules: estimates per format, project texture paths, the checks
// of measured facts, and the import settings snapshot with its comparison.
#include <gtest/gtest.h>

#include <string>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/kelm_checks/project_asset_paths.hpp"
#include "orchestrator/kelm_checks/texture_memory_facts.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {
namespace texture_memory_facts_test {

json::Value parse(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

TEST(TextureEstimates, FormatsSizesMipsAndFaces) {
  struct Case {
    std::uint32_t w, h;
    bool mips;
    const char* format;
    std::uint32_t faces;
    std::optional<std::uint64_t> bytes;
  };
  const Case cases[] = {
      {2048, 2048, true, "BC7", 1, 5592432},      {2048, 2048, false, "BC7", 1, 4194304},
      {2048, 2048, true, "ASTC_4x4", 1, 5592432}, {1024, 1024, true, "DXT1", 1, 699064},
      {4, 1, true, "RGBA32", 1, 28},              {30, 30, false, "ASTC_6x6", 1, 400},
      {256, 256, true, "RGBA32", 6, 2097144},     {4096, 4096, true, "RGBA32", 1, 89478484},
      {16384, 16384, true, "RGBAFloat", 6, 34359738336ull},
      {16, 16, true, "bc7", 1, std::nullopt},     {16, 16, true, "ASTC_4X4", 1, std::nullopt},
      {16, 16, true, "RGB565", 1, std::nullopt},  {0, 16, true, "BC7", 1, std::nullopt},
      {16385, 16, true, "BC7", 1, std::nullopt},  {16, 16, true, "BC7", 3, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(estimate_texture_bytes(c.w, c.h, c.mips, c.format, c.faces), c.bytes)
        << c.w << "x" << c.h << " " << c.format << " faces " << c.faces;
  }
}

TEST(ProjectAssetPaths, TexturesAndMaterials) {
  for (std::string_view ok : {"Assets/Textures/body.png", "Assets/a"}) EXPECT_TRUE(is_project_texture_path(ok)) << ok;
  for (std::string_view bad : {"Assets/Textures/body.png.meta", "Assets/Textures/BODY.PNG.META", "Assets/",
                               "Assets//a.png", "Assets/a./b.png", "Assets/../a.png", "Packages/a.png",
                               "assets/a.png", "Assets/a:b.png", "Assets/a\x7f.png", "Assets/a\xc2\x85.png"}) {
    EXPECT_FALSE(is_project_texture_path(bad)) << bad;
  }
  std::string long_path = "Assets/" + std::string(4085, 'a') + ".mat";
  EXPECT_TRUE(is_project_material_path(long_path));
  long_path.insert(7, "a");
  for (std::string_view ok : {"Assets/A.MAT", "Assets/Outfit/Materials/Body.mat"}) {
    EXPECT_TRUE(is_project_material_path(ok)) << ok;
  }
  for (std::string_view bad : std::initializer_list<std::string_view>{"Assets/../x.mat", "Assets//x.mat", "Assets/x /y.mat", "assets/x.mat",
                               "Assets/x.mat ", "Assets/x.png", "Assets/x|.mat", std::string_view(long_path)}) {
    EXPECT_FALSE(is_project_material_path(bad)) << bad.substr(0, 40);
  }
}

// One texture entry: id, path, width, height, format, mipmap, faces, estimatedBytes, known,
// maxSize, editable, reason.
std::string texture(std::string id, std::string path, int w, int h, std::string format, bool editable,
                    std::uint64_t bytes, bool known = true, long long faces = 1, int max_size = 2048,
                    bool mips = true) {
  return R"({"id":")" + id + R"(","path":")" + path + R"(","width":)" + std::to_string(w) + R"(,"height":)" +
         std::to_string(h) + R"(,"format":")" + format + R"(","mipmap":)" + (mips ? "true" : "false") + R"(,"faces":)" + std::to_string(faces) +
         R"(,"estimatedBytes":)" + std::to_string(bytes) + R"(,"known":)" + (known ? "true" : "false") +
         R"(,"maxSize":)" + std::to_string(max_size) + R"(,"editable":)" + (editable ? "true" : "false") +
         R"(,"reason":"")" + "}";
}

std::string report(std::string platform, std::string textures, std::uint64_t total, bool complete,
                   std::string rank) {
  return R"({"platform":")" + platform + R"(","textures":[)" + textures + R"(],"totalBytes":)" +
         std::to_string(total) + R"(,"complete":)" + (complete ? "true" : "false") + R"(,"rank":")" + rank + "\"}";
}

std::string facts(std::string pc, std::string android) { return "[" + pc + "," + android + "]"; }

TEST(TextureMemoryFacts, AcceptsConsistentMeasurements) {
  const std::string bc7 = texture("g:1", "Assets/a.png", 2048, 2048, "BC7", true, 5592432);
  const std::string empty_pc = report("pc", "", 0, true, "excellent");
  const std::string cases[] = {
      "[]",
      facts(report("pc", bc7, 5592432, true, "excellent"), report("android", bc7, 5592432, true, "excellent")),
      // A total exactly at a limit keeps the rank; an unknown texture counts as 0 bytes.
      facts(empty_pc, report("android", texture("g:1", "Assets/a.png", 1024, 2560, "RGBA32", false, 10485760, true, 1, 2048, false),
                             10485760, true, "excellent")),
      facts(empty_pc, report("android", texture("g:1", "Assets/a.png", 16, 16, "Unknown", false, 0, false), 0, false,
                             "unknown")),
      // Textures that are not editable may share a path and be of any size.
      facts(empty_pc, report("android",
                             texture("g:1", "Assets/a.png", 1000, 1024, "RGBA32", false, 4096000, true, 1, 16, false) + "," +
                                 texture("g:2", "Assets/a.png", 1000, 1024, "RGBA32", false, 4096000, true, 1, 16, false),
                             8192000, true, "excellent")),
      // Enumerations in their object form.
      facts(report("pc", "", 0, true, "excellent"), R"({"platform":{"android":null},"textures":[],"totalBytes":0,"complete":true,"rank":{"excellent":null}})"),
  };
  for (const std::string& text : cases) {
    auto parsed = parse_texture_memory_facts(parse(text));
    EXPECT_TRUE(parsed.has_value()) << text;
  }
  auto parsed = parse_texture_memory_facts(parse(cases[1]));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[1].platform, TexturePlatform::android);
  EXPECT_EQ((*parsed)[1].textures[0].estimated_bytes, 5592432u);
}

TEST(TextureMemoryFacts, RefusesInconsistentMeasurements) {
  const std::string pc = report("pc", "", 0, true, "excellent");
  const auto android = [&](std::string textures, std::uint64_t total, bool complete = true,
                           std::string rank = "excellent") {
    return facts(pc, report("android", std::move(textures), total, complete, std::move(rank)));
  };
  const std::string bc7 = texture("g:1", "Assets/a.png", 2048, 2048, "BC7", true, 5592432);
  const std::string cases[] = {
      "[" + pc + "]",
      facts(report("android", "", 0, true, "excellent"), pc),
      "null",
      R"([{"platform":"pc","textures":[],"totalBytes":0,"complete":true,"rank":"Good"}])",
      android(texture("g:1", "Assets/a.png", 1000, 1024, "RGBA32", true, 4096000, true, 1, 1024, false), 4096000),
      android(texture("g:1", "Assets/a.png", 2048, 2048, "BC7", true, 5592432, true, 1, 16), 5592432),
      android(texture("g:1", "Assets/a.png", 2048, 2048, "BC7", true, 5592432, true, 1, 48), 5592432),
      android(texture("g:1", "Assets/a.png", 256, 256, "RGBA32", true, 2097144, true, 6), 2097144),
      android(texture("g:1", "Assets/a.png.meta", 2048, 2048, "BC7", true, 5592432), 5592432),
      android(bc7 + "," + texture("g:2", "Assets/a.png", 2048, 2048, "BC7", true, 5592432), 11184864, true, "good"),
      android(bc7 + "," + texture("g:1", "Assets/b.png", 2048, 2048, "BC7", false, 5592432), 11184864, true, "good"),
      android(texture("g:1", "Assets/a.png", 2048, 2048, "BC7", false, 5592431), 5592431),
      android(texture("g:1", "Assets/a.png", 16, 16, "Unknown", false, 1, false), 1, false, "unknown"),
      android(texture("g:1", "Assets/a.png", 16, 16, "Unknown", false, 0, false), 0, true, "excellent"),
      android(texture("g:1", "Assets/a.png", 16, 16, "Unknown", false, 0, false), 0, false, "excellent"),
      android(bc7, 5592433),
      android(bc7, 5592432, true, "good"),
      android(texture("", "Assets/a.png", 2048, 2048, "BC7", true, 5592432), 5592432),
      android(texture("g:1", "Assets/a.png", 16, 16, std::string(65, 'X'), false, 0, false), 0, false, "unknown"),
      // Every key is required, no other is accepted, and faces must fit 32 bits.
      android(R"({"id":"g:1"})", 0),
      android(R"(["g:1","Assets/a.png",16,16,"Unknown",true,1,0,false,32,false])", 0, false, "unknown"),
      android(texture("g:1", "Assets/a.png", 16, 16, "Unknown", false, 0, false, 4294967296ll), 0, false, "unknown"),
  };
  for (const std::string& text : cases) {
    auto parsed = parse_texture_memory_facts(parse(text));
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().code, "telvo.kelm_production.result_invalid");
    EXPECT_EQ(kelm_error_detail(parsed.error()), "Texture memory facts are malformed.");
  }
  std::string many;
  for (int i = 0; i <= 2048; ++i) {
    if (i > 0) many += ",";
    many += texture("g:" + std::to_string(i), "Assets/a.png", 16, 16, "Unknown", false, 0, false);
  }
  EXPECT_FALSE(parse_texture_memory_facts(parse(android(many, 0, false, "unknown"))).has_value());
}

TEST(TextureSettingsSnapshot, KeysByPlatformAndPathAndComparison) {
  ProductionRun run;
  EXPECT_TRUE(texture_settings_snapshot(run).is_null());
  run.result = parse(R"({"facts":{"textureMemory":[
    {"platform":"pc","textures":[{"path":"Assets/a.png","width":2048,"height":1024,"format":"BC7","maxSize":2048,"mipmap":true,"extra":1},
                                 {"path":"Packages/x.png","width":1},{"path":7},{"width":1}]},
    {"platform":"android","textures":[{"path":"Assets/a.png","width":512}]},
    {"textures":[{"path":"Assets/b.png"}]},
    {"platform":"pc"}, 5]}})");
  const json::Value snapshot = texture_settings_snapshot(run);
  EXPECT_EQ(json::to_compact_string(snapshot),
            R"({"\"android\":Assets/a.png":{"width":512,"height":null,"format":null,"maxSize":null,"mipmap":null},)"
            R"("\"pc\":Assets/a.png":{"width":2048,"height":1024,"format":"BC7","maxSize":2048,"mipmap":true},)"
            R"("null:Assets/b.png":{"width":null,"height":null,"format":null,"maxSize":null,"mipmap":null}})");
  run.result = parse(R"({"facts":{"textureMemory":[{"platform":"pc","textures":[{"path":"Assets/x.meta"}]}]}})");
  EXPECT_TRUE(texture_settings_snapshot(run).is_null());

  const json::Value recorded = parse(R"({"k":{"maxSize":2048,"w":1},"only":{"maxSize":1}})");
  struct Case {
    const char* current;
    bool changed;
  };
  const Case cases[] = {
      {"null", false},
      {R"({"k":{"w":1,"maxSize":2048}})", false},
      {R"({"k":{"maxSize":1024,"w":1}})", true},
      {R"({"k":{"maxSize":2048.0,"w":1}})", true},
      {R"({"other":{"maxSize":1}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(texture_settings_changed(recorded, parse(c.current)), c.changed) << c.current;
  EXPECT_FALSE(texture_settings_changed(json::Value(), recorded));
}

}  // namespace texture_memory_facts_test
}  // namespace telvo::orchestrator
