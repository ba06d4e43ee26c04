#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <fstream>
#include <string>

#include "core/json_parse.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/production_previews.hpp"
#include "kelm_production_fakes.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "support/test_os.hpp"

namespace telvo::orchestrator {
namespace kelm_production_previews_test {

namespace fs = std::filesystem;
using testing::FakeProductionAccess;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string failure_code(const core::AppErrorV1& error) {
  return error.code.substr(std::string("telvo.kelm_production.").size());
}

TEST(KelmPreviews, PathForm) {
  const std::pair<std::string, bool> cases[] = {
      {".telvo/previews/front/avatar.png", true},
      {".telvo/previews/a_b-c/x.final.png", true},
      {".telvo/previews/0/-.png", true},
      {".telvo/previews/front.png", false},
      {".telvo/previews/a/b/c.png", false},
      {".telvo/previews/.hidden/x.png", false},
      {".telvo/previews/a/x.PNG", false},
      {".telvo/previews/a/.png", false},
      {".telvo/previews//x.png", false},
      {"./.telvo/previews/a/x.png", false},
      {".Telvo/previews/a/x.png", false},
      {".telvo/previews/a/x.png/", false},
      {".telvo/previews/../x.png", false},
      {".telvo/previews/a\\b/x.png", false},
      {".telvo/previews/a b/x.png", false},
      {".telvo/previews/C:/x.png", false},
      {".telvo/previews/\xc3\xa9/x.png", false},
      {".telvo/previews/a/" + std::string(512 - 22, 'x') + ".png", true},
      {".telvo/previews/a/" + std::string(513 - 22, 'x') + ".png", false},
  };
  for (const auto& [path, valid] : cases) {
    SCOPED_TRACE(path.substr(0, 60));
    EXPECT_EQ(is_valid_preview_path(path), valid);
  }
}

TEST(KelmPreviews, PreviewListsAndStillPaths) {
  ProductionRun run;
  run.result = *json::parse_json_value_text(
      R"({"facts":{"previews":[{"path":"a"},1,{"path":2},{"nopath":1},{"path":"b"},{"path":"a"}]}})");
  run.prefabs.resize(3);
  run.prefabs[0].preview = "c";
  run.prefabs[2].preview = "d";
  EXPECT_EQ(get_facts_previews(run), (std::vector<std::string>{"a", "b", "a", "c", "d"}));
  EXPECT_EQ(get_still_previews(run), (std::vector<std::string>{"a", "b", "a"}));
  run.result = *json::parse_json_value_text(R"({"facts":{"previews":{}}})");
  EXPECT_EQ(get_facts_previews(run), (std::vector<std::string>{"c", "d"}));
  run.result = json::Value();
  EXPECT_EQ(get_facts_previews(run), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(make_still_image_path("/store", "run-1", ".telvo/previews/front/avatar.png"),
            fs::path("/store/stills/run-1/.telvo_previews_front_avatar.png"));
}

class KelmPreviewFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    project = dir.path() / "project";
    fs::create_directories(project / ".telvo/previews/front");
    access.root = dir.path() / "store";
    run.run_id = "run-1";
    run.project_root = project;
    run.result = *json::parse_json_value_text(R"({"facts":{"previews":[{"path":".telvo/previews/front/avatar.png"}]}})");
    access.runs["run-1"] = run;
  }
  fs::path preview(std::string_view name = "avatar.png") { return project / ".telvo/previews/front" / name; }

  telvo::testing::TempDir dir;
  fs::path project;
  FakeProductionAccess access;
  ProductionRun run;
};

TEST_F(KelmPreviewFiles, ValidationOfTheFileOnDisk) {
  const std::string path = ".telvo/previews/front/avatar.png";
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string code;
    std::string message_start;
    bool plants_link = false;
  };
  fs::path outside = dir.path() / "outside";
  const Case cases[] = {
      {"good", [&] { write(preview(), kPng + "data"); }, "", ""},
      {"missing", [] {}, "preview_missing", path + ": " + telvo::testing::missing_file_text()},
      {"folder", [&] { fs::create_directories(preview()); }, "preview_unusable",
       "A preview is not a bounded image file: " + path},
      {"empty", [&] { write(preview(), ""); }, "preview_unusable", "A preview is not a bounded image file: "},
      {"largest", [&] { write(preview(), kPng + std::string(kMaxPreviewBytes - 8, 'x')); }, "", ""},
      {"too large", [&] { write(preview(), kPng + std::string(kMaxPreviewBytes - 7, 'x')); }, "preview_unusable",
       "A preview is not a bounded image file: "},
      {"link", [&] {
         write(project / "real.png", kPng);
         fs::create_symlink(project / "real.png", preview());
       }, "preview_unusable", "A preview is not a bounded image file: ", true},
      {"folder link outside", [&] {
         write(outside / "avatar.png", kPng);
         fs::remove_all(project / ".telvo/previews/front");
         fs::create_directory_symlink(outside, project / ".telvo/previews/front");
       }, "preview_invalid", "A preview path is outside the work project's preview folder: " + path, true},
      {"root gone", [&] { fs::remove_all(project); }, "project_missing", telvo::testing::missing_file_text()},
  };
  const auto check = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project);
    fs::remove_all(outside);
    fs::create_directories(project / ".telvo/previews/front");
    c.setup();
    auto resolved = validate_preview_image(project, path);
    if (c.code.empty()) {
      ASSERT_TRUE(resolved.has_value()) << kelm_error_detail(resolved.error());
      EXPECT_EQ(*resolved, fs::canonical(preview()));
    } else {
      ASSERT_FALSE(resolved.has_value());
      EXPECT_EQ(failure_code(resolved.error()), c.code);
      EXPECT_EQ(kelm_error_detail(resolved.error()).substr(0, c.message_start.size()), c.message_start);
    }
  };
  for (const Case& c : cases) {
    if (!c.plants_link) check(c);
  }
  auto malformed = validate_preview_image(dir.path() / "nowhere", ".telvo/previews/a/../x.png");
  ASSERT_FALSE(malformed.has_value());
  EXPECT_EQ(kelm_error_detail(malformed.error()),
            "A preview path is outside the work project's preview folder: .telvo/previews/a/../x.png");

  TELVO_SKIP_WITHOUT_SYMLINKS();
  for (const Case& c : cases) {
    if (c.plants_link) check(c);
  }
}

TEST_F(KelmPreviewFiles, ReadingFallsBackToTheStill) {
  const std::string path = ".telvo/previews/front/avatar.png";
  const auto read_code = [&](std::string_view p) {
    auto bytes = read_production_preview(access, "run-1", p);
    return bytes ? std::string("ok") : failure_code(bytes.error()) + ": " + kelm_error_detail(bytes.error());
  };
  // Not listed: refused before any file is looked at.
  EXPECT_EQ(read_code(".telvo/previews/front/other.png"),
            "preview_unknown: This run reports another set of previews. Read the run again.");
  write(preview(), kPng + "1");
  auto bytes = read_production_preview(access, "run-1", path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, kPng + "1");

  const std::pair<std::string, std::string> contents[] = {
      {kPng.substr(0, 7), "preview_invalid: The preview file is not a bounded PNG image."},
      {"\x88PNG\r\n\x1a\nxx", "preview_invalid: The preview file is not a bounded PNG image."},
      {kPng + std::string(kMaxPreviewBytes - 8, 'x'), "ok"},
  };
  for (const auto& [content, expected] : contents) {
    write(preview(), content);
    EXPECT_EQ(read_code(path), expected);
  }
  // A candidate's preview is listed too.
  access.runs["run-1"].prefabs.resize(1);
  access.runs["run-1"].prefabs[0].preview = ".telvo/previews/front/cand.png";
  write(preview("cand.png"), kPng);
  EXPECT_EQ(read_code(".telvo/previews/front/cand.png"), "ok");

  // Root gone: the still is served, and without one the project error is returned.
  fs::remove_all(project);
  EXPECT_EQ(read_code(path).substr(0, 17), "project_missing: ");
  write(make_still_image_path(access.root, "run-1", path), kPng + "still");
  bytes = read_production_preview(access, "run-1", path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, kPng + "still");
  // An oversized still is read only to one byte past the bound and refused.
  write(make_still_image_path(access.root, "run-1", path), kPng + std::string(kMaxPreviewBytes * 2, 'x'));
  EXPECT_EQ(read_code(path), "preview_invalid: The preview file is not a bounded PNG image.");
  EXPECT_EQ(read_code(path), "preview_invalid: The preview file is not a bounded PNG image.");
  FakeProductionAccess empty;
  EXPECT_EQ(read_code(path).substr(0, 7), "preview");
  auto missing_run = read_production_preview(empty, "run-1", path);
  ASSERT_FALSE(missing_run.has_value());
  EXPECT_EQ(failure_code(missing_run.error()), "run_missing");
}

TEST_F(KelmPreviewFiles, StillsAreWrittenOnceAndPruned) {
  const fs::path stills = access.root / "stills/run-1";
  // No still previews: nothing changes, older files stay.
  write(stills / "old.png", "old");
  ProductionRun bare = run;
  bare.result = *json::parse_json_value_text(R"({"facts":{"previews":[]}})");
  store_run_stills(access.root, bare);
  EXPECT_TRUE(fs::exists(stills / "old.png"));

  run.result = *json::parse_json_value_text(
      R"({"facts":{"previews":[{"path":".telvo/previews/front/avatar.png"},{"path":".telvo/previews/front/back.png"},)"
      R"({"path":".telvo/previews/front/gone.png"},{"path":"../escape.png"}]}})");
  run.prefabs.resize(1);
  run.prefabs[0].preview = ".telvo/previews/front/candidate.png";
  write(preview(), kPng + "a");
  write(preview("back.png"), kPng + "b");
  write(preview("candidate.png"), kPng + "c");
  write(stills / ".telvo_previews_front_avatar.pending", "left over");
  store_run_stills(access.root, run);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(stills)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".telvo_previews_front_avatar.png", ".telvo_previews_front_back.png"}));
  EXPECT_EQ(read(stills / ".telvo_previews_front_avatar.png"), kPng + "a");

  // A still, once written, is never replaced.
  write(preview(), kPng + "changed");
  store_run_stills(access.root, run);
  EXPECT_EQ(read(stills / ".telvo_previews_front_avatar.png"), kPng + "a");

  // An unusable preview gets no still.
  write(preview("back.png"), "");
  fs::remove(stills / ".telvo_previews_front_back.png");
  store_run_stills(access.root, run);
  EXPECT_FALSE(fs::exists(stills / ".telvo_previews_front_back.png"));
}

}  // namespace kelm_production_previews_test
}  // namespace telvo::orchestrator
