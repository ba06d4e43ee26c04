#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json_parse.hpp"
#include "formats/images/image_decode.hpp"
#include "kelm/share_image/share_composition.hpp"
#include "kelm/share_image/share_fixtures.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "provider_host/families/kelm_production/kelm_share_routes.hpp"
#include "provider_host/families/kelm_production/share_image_methods.hpp"
#include "provider_host/routing/route_family_harness.hpp"
#include "support/png_bombs.hpp"
#include "support/special_files.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

namespace fs = std::filesystem;

json::Value parse(const std::string& text) { return *json::parse_json_value_from_slice(text); }

std::string code_of(const core::AppErrorV1& error) {
  return error.code.substr(orchestrator::kKelmProductionCodePrefix.size());
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kInput = "input-0123456789abcdef-ABCDEF-0123456789ab.bin";

// The "kelm.production." routes with nothing but the share image methods.
class ShareMethodsOnly final : public RouteModule {
 public:
  explicit ShareMethodsOnly(std::function<ShareRouteServices()> services) : methods_(std::move(services)) {}
  void bind(RouteBinder& bind) override {
    bind.route_prefix("kelm.production.");
    methods_.bind(bind);
  }

 private:
  KelmShareImageMethods methods_;
};

class ShareRoutes : public ::testing::Test {
 protected:
  ShareRoutes() {
    services.store_dir = dir.path() / "kelm-production";
    services.is_run_busy = [this](std::string_view) { return busy; };
    services.build_release_state = [this](std::string_view run_id) -> Result<json::Value, core::AppErrorV1> {
      if (run_id == "n3-missing") {
        return unexpected(orchestrator::build_kelm_production_error(orchestrator::kelm_codes::run_not_found, "No such run."));
      }
      return parse(state);
    };
    services.read_turntable_frame = [this](std::string_view, std::uint32_t index) -> Result<std::string, core::AppErrorV1> {
      frames_read.push_back(index);
      if (!frame) return unexpected(orchestrator::build_kelm_production_error(orchestrator::kelm_codes::turntable_missing, "gone"));
      return *frame;
    };
  }

  // The answer of the two methods as the family binds them; none for a name they do not take.
  std::optional<ShareRouteResult> call(std::string_view method, const std::string& request) {
    const json::Value payload = parse(request);
    const auto make = [this](const RouteFacilities&) -> RouteModulePtr {
      return std::make_unique<ShareMethodsOnly>([this] { return services; });
    };
    const json::Value answer = test::answer_by_family(make, RouteFacilities{}, RouteRequest{std::string(method), payload, "r", "c"});
    const json::Value* error = answer.get("error");
    if (error != nullptr && error->get("code")->as_string() == "telvo.provider.unknown_method") return std::nullopt;
    return test::result_of_answer(answer);
  }
  std::string export_request(const std::string& params, const std::string& kind = "command") {
    return R"({"kind": ")" + kind + R"(", "params": )" + params + "}";
  }
  std::vector<std::string> artifacts() {
    std::vector<std::string> names;
    if (!fs::exists(services.store_dir / "share-images")) return names;
    for (const auto& e : fs::directory_iterator(services.store_dir / "share-images")) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("share-")) names.push_back(name);
    }
    return names;
  }

  telvo::testing::TempDir dir;
  ShareRouteServices services;
  bool busy = false;
  std::string state = R"({"schemaVersion": "0.1", "turntable": {"frames": 60, "size": 512, "current": true}})";
  std::optional<std::string> frame = testing::png_of(testing::turntable_frame(512, 158));
  std::vector<std::uint32_t> frames_read;
};

TEST_F(ShareRoutes, TakeOnlyTheirTwoMethods) {
  EXPECT_FALSE(call("kelm.production.get", "{}"));
  EXPECT_FALSE(call("kelm.production.exportShareImages", "{}"));
  EXPECT_TRUE(call(kReadShareImageMethod, "{}"));
}

TEST_F(ShareRoutes, RefusesMalformedExportParameters) {
  const std::string ok = R"("schemaVersion": "0.1", "runId": "n3-run", "format": "png", "code": null)";
  const std::string cases[] = {
      export_request("{" + ok + R"(, "index": 0, "extra": 1})"),
      export_request("{" + ok + R"(, "Index": 0})"),
      export_request("{" + ok + R"(, "index": 60})"),
      export_request("{" + ok + R"(, "index": -1})"),
      export_request("{" + ok + R"(, "index": 3.5})"),
      export_request("{" + ok + R"(, "index": "3"})"),
      export_request(R"({"schemaVersion": "0.2", "runId": "n3-run", "format": "png", "code": null, "index": 0})"),
      export_request(R"({"schemaVersion": "0.1", "runId": 7, "format": "png", "code": null, "index": 0})"),
      export_request(R"({"schemaVersion": "0.1", "runId": "n3-run", "format": "PNG", "code": null, "index": 0})"),
      export_request(R"({"schemaVersion": "0.1", "runId": "n3-run", "format": "jpg", "code": null, "index": 0})"),
      export_request(R"({"schemaVersion": "0.1", "runId": "n3-run", "format": "png", "code": "abcdefghjkmn", "index": 0})"),
      export_request(R"({"schemaVersion": "0.1", "runId": "n3-run", "format": "png", "code": 5, "index": 0})"),
      export_request("{" + ok + R"(, "index": 0})", "query"),
      R"({"params": {}})",
      export_request("[]"),
  };
  for (const std::string& request : cases) {
    auto reply = call(kExportShareImageMethod, request);
    ASSERT_TRUE(reply) << request;
    ASSERT_FALSE(*reply) << request;
    EXPECT_EQ(code_of(reply->error()), "params_invalid") << request;
    EXPECT_EQ(orchestrator::kelm_error_detail(reply->error()), "The shared image could not be processed.");
  }
  EXPECT_TRUE(frames_read.empty());
  EXPECT_TRUE(artifacts().empty());
}

TEST_F(ShareRoutes, RefusesABusyRunAndAStaleTurntable) {
  const std::string request = export_request(
      R"({"schemaVersion": "0.1", "runId": "n3-run", "index": 0, "format": "png", "code": null})");
  busy = true;
  EXPECT_EQ(code_of((*call(kExportShareImageMethod, request)).error()), "busy");
  busy = false;
  for (const char* stale : {R"({"turntable": null})", R"({"turntable": {"current": false}})", "{}"}) {
    state = stale;
    EXPECT_EQ(code_of((*call(kExportShareImageMethod, request)).error()), "turntable_missing") << stale;
  }
  auto missing = *call(kExportShareImageMethod, export_request(R"({"schemaVersion": "0.1", "runId": "n3-missing",
      "index": 0, "format": "png", "code": null})"));
  EXPECT_EQ(code_of(missing.error()), "run_not_found");
  EXPECT_TRUE(artifacts().empty());
}

TEST_F(ShareRoutes, ExportsAStillWithOrWithoutACode) {
  for (const char* code : {R"("ABCDEFGHJKMN")", "null"}) {
    frames_read.clear();
    auto reply = *call(kExportShareImageMethod,
                       export_request(std::string(R"({"schemaVersion": "0.1", "runId": "n3-run", "index": 7, "format": "png", "code": )") +
                                      code + "}"));
    ASSERT_TRUE(reply) << code_of(reply.error());
    EXPECT_EQ(frames_read, std::vector<std::uint32_t>{7});
    const json::Object& out = reply->as_object();
    std::vector<std::string> keys;
    for (const auto& m : out) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "artifactId", "byteLength", "mediaType", "width",
                                              "height", "frames"}));
    const std::string name = out.find("artifactId")->as_string();
    EXPECT_EQ(name.size(), 6U + 36 + 4);
    EXPECT_TRUE(name.starts_with("share-") && name.ends_with(".png"));
    EXPECT_EQ(out.find("mediaType")->as_string(), "image/png");
    EXPECT_EQ(out.find("width")->as_unsigned(), 1024U);
    EXPECT_EQ(out.find("height")->as_unsigned(), 1024U);
    EXPECT_EQ(out.find("frames")->as_unsigned(), 1U);
    const fs::path written = services.store_dir / "share-images" / name;
    EXPECT_EQ(fs::file_size(written), out.find("byteLength")->as_unsigned());
  }
  EXPECT_EQ(artifacts().size(), 2U);
}

TEST_F(ShareRoutes, PassesFailuresOfTheFrameOn) {
  const std::string png = export_request(R"({"schemaVersion": "0.1", "runId": "n3-run", "index": 0, "format": "png", "code": null})");
  const std::string gif = export_request(R"({"schemaVersion": "0.1", "runId": "n3-run", "index": 59, "format": "gif", "code": null})");
  frame.reset();
  EXPECT_EQ(code_of((*call(kExportShareImageMethod, png)).error()), "turntable_missing");
  EXPECT_EQ(code_of((*call(kExportShareImageMethod, gif)).error()), "share_image_invalid");
  frame = std::string("BM not a picture");
  EXPECT_EQ(code_of((*call(kExportShareImageMethod, png)).error()), "share_image_invalid");
  frame = testing::png_of(kelm::SharePicture(300, 300, 1, 1, 1, 255));  // scaled to 1024: fits
  EXPECT_TRUE(*call(kExportShareImageMethod, png));
  EXPECT_EQ(artifacts().size(), 1U);
}

TEST(ShareInputId, HasTheInputFileForm) {
  const std::string hyphens = "input-" + std::string(36, '-') + ".bin";
  EXPECT_EQ(check_share_input_id(hyphens), hyphens);
  EXPECT_EQ(check_share_input_id(kInput), kInput);
  for (const std::string& bad :
       {"input-" + std::string(36, '-') + ".png", "input-" + std::string(37, '-') + ".bin",
        "input-" + std::string(35, '-') + ".bin", "input-" + std::string(35, '-') + "/.bin",
        "input-" + std::string(35, 'a') + "g.bin", "Input-" + std::string(36, '-') + ".bin"}) {
    EXPECT_FALSE(check_share_input_id(bad)) << bad;
  }
  EXPECT_EQ(check_share_image_format("gif"), "gif");
  EXPECT_FALSE(check_share_image_format("GIF"));
}

TEST_F(ShareRoutes, ReadsTheCodeAndWritesAPreview) {
  const kelm::SharePicture share =
      *compose_share_image(testing::turntable_frame(2048, 90), std::string("ABCDEFGHJKMN"), kelm::ShareCorner::bottom_right);
  write(services.store_dir / "share-images" / kInput, testing::png_of(share));
  auto reply = *call(kReadShareImageMethod, R"({"kind": "query", "params": {"schemaVersion": "0.1", "inputId": ")" + kInput + R"("}})");
  ASSERT_TRUE(reply) << code_of(reply.error());
  const json::Object& out = reply->as_object();
  EXPECT_EQ(out.find("code")->as_string(), "ABCDEFGHJKMN");
  EXPECT_EQ(out.find("mediaType")->as_string(), "image/png");
  const std::string name = out.find("artifactId")->as_string();
  std::ifstream in(services.store_dir / "share-images" / name, std::ios::binary);
  const std::string preview((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(preview.size(), out.find("byteLength")->as_unsigned());
  auto decoded = formats::decode_image(testing::bytes_of(preview), {});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 480U);
  EXPECT_EQ(decoded->height, 480U);
  EXPECT_TRUE(fs::exists(services.store_dir / "share-images" / kInput));  // the input stays
}

TEST_F(ShareRoutes, RefusesInputsThatAreNotBoundedFiles) {
  const fs::path images = services.store_dir / "share-images";
  fs::create_directories(images);
  const auto input = [](char c) { return "input-" + std::string(36, c) + ".bin"; };
  fs::create_directory(images / input('1'));
  write(images / input('3'), std::string(21 * 1024 * 1024, 'x'));
  write(images / input('5'), "plain text");
  write(images / input('6'), testing::png_of(kelm::SharePicture(600, 300, 9, 9, 9, 255)));
  // One pixel and a GiB of image data after it, which ends inside its stream: the read stops
  // with the row instead of inflating the rest (and failing at its end).
  write(images / input('8'), telvo::testing::png_with_excess_image_data(1, 1, 1ULL << 30));
  std::vector<std::pair<char, const char*>> cases = {
      {'1', "share_image_too_large"}, {'3', "share_image_too_large"}, {'5', "share_image_invalid"},
      {'7', "share_image_invalid"},   {'6', "share_image_no_code"},   {'8', "share_image_no_code"},
  };
  // A link and the special files, where this system can make them.
  telvo::testing::CasesNotRun not_run;
  if (not_run.can_run("a link to a small picture", telvo::testing::Plant::link)) {
    write(dir.path() / "elsewhere.png", testing::png_of(kelm::SharePicture(8, 8, 1, 1, 1, 255)));
    fs::create_symlink(dir.path() / "elsewhere.png", images / input('2'));
    cases.emplace_back('2', "share_image_too_large");
  }
  char special = 'a';
  for (telvo::testing::SpecialFile kind : not_run.special_files()) {
    telvo::testing::make_special_file(images / input(special), kind);
    cases.emplace_back(special++, "share_image_too_large");
  }
  for (const auto& [c, code] : cases) {
    auto reply = *call(kReadShareImageMethod,
                       R"({"kind": "query", "params": {"schemaVersion": "0.1", "inputId": ")" + input(c) + R"("}})");
    ASSERT_FALSE(reply) << c;
    EXPECT_EQ(code_of(reply.error()), code) << c;
  }
  EXPECT_EQ(code_of((*call(kReadShareImageMethod, R"({"kind": "command", "params": {"schemaVersion": "0.1", "inputId": ")" +
                                                       kInput + R"("}})")).error()),
            "params_invalid");
  EXPECT_TRUE(artifacts().empty());
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST_F(ShareRoutes, KeepsTheShareImagesInsideTheStoresParent) {
  TELVO_SKIP_WITHOUT_SYMLINKS();
  // The store's parent is the temporary folder; a link to a sibling of it leads outside.
  fs::create_directories(services.store_dir);
  const fs::path outside = dir.path().parent_path() / ("outside-" + dir.path().filename().string());
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, services.store_dir / "share-images");
  auto resolved = resolve_share_images_dir(services.store_dir);
  fs::remove_all(outside);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(code_of(resolved.error()), "share_image_invalid");
  fs::remove(services.store_dir / "share-images");
  auto inside = resolve_share_images_dir(services.store_dir);
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, fs::canonical(services.store_dir / "share-images"));
}

TEST_F(ShareRoutes, ArtifactsAreCreatedNewAndNamedApart) {
  EXPECT_NE(new_share_artifact_uuid(), new_share_artifact_uuid());
  services.new_uuid_v7_text = [] { return std::string("01234567-89ab-7000-8000-000000000000"); };
  auto first = write_share_artifact(services, "bytes", "png");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "share-01234567-89ab-7000-8000-000000000000.png");
  auto second = write_share_artifact(services, "other", "png");
  ASSERT_FALSE(second);
  EXPECT_EQ(code_of(second.error()), "share_image_encode");
  std::ifstream in(services.store_dir / "share-images" / *first);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "bytes");
}

}  // namespace
}  // namespace telvo::provider_host
