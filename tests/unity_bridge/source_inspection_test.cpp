#include "unity_bridge/source_inspection.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/sha256.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/intake_fingerprints.hpp"
#include "unity_bridge/unity_package_fixture.hpp"

namespace telvo::unity_bridge {
namespace {

namespace fs = std::filesystem;
using testing::write_package_naming;

void inspection_write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string reason_of(const core::AppErrorV1& e) {
  if (!e.params) return "";
  auto it = e.params->find("reason");
  return it == e.params->end() ? "" : std::get<std::string>(it->second.value);
}

TEST(SourceInspection, InspectsPackagesRisksAndDependencies) {
  telvo::testing::TempDir dir;
  const fs::path src = dir / "My Outfit";
  fs::create_directories(src / "Outfits");
  fs::create_directories(src / "Extra.unitypackage");  // a folder: walked into, not collected
  write_package_naming(src / "Avatar.UNITYPACKAGE",
                       {"Assets\\Tex\\a.png\n", "Assets/Editor/Build.cs", "Assets/Tex/a.png", "./Assets/b.png"});
  write_package_naming(src / "Outfits/Shirt.unitypackage", {});
  write_package_naming(src / "outfit.unitypackage", {"Assets/Tex/a.png", "packages/x.cs"});
  write_package_naming(src / "Extra.unitypackage" / "In.unitypackage", {"Assets/Packages/x.cs"});
  inspection_write_text(src / "Avatar.unitypackage.bak", "x");
  inspection_write_text(src / "readme.txt", "x");
  inspection_write_text(src / "telvo-dependencies.json", R"({"b":"^2","a":" 1.0 "})");

  auto got = inspect_material_source(src, "corr");
  ASSERT_TRUE(got) << got.error().code;
  EXPECT_EQ(got->schema_version, "0.1");
  EXPECT_EQ(got->display_name, "My Outfit");
  std::vector<std::string> order;
  for (const auto& p : got->packages) order.push_back(p.relative_path);
  EXPECT_EQ(order, (std::vector<std::string>{"Avatar.UNITYPACKAGE", "Extra.unitypackage/In.unitypackage",
                                             "Outfits/Shirt.unitypackage", "outfit.unitypackage"}));
  const auto& avatar = got->packages[0];
  EXPECT_EQ(avatar.asset_paths, (std::vector<std::string>{"./Assets/b.png", "Assets/Editor/Build.cs", "Assets/Tex/a.png"}));
  auto digest = core::sha256_file(src / "Avatar.UNITYPACKAGE");
  EXPECT_EQ(avatar.sha256, "sha256:" + digest->hex());
  EXPECT_EQ(avatar.size_bytes, digest->bytes);
  EXPECT_TRUE(got->packages[2].asset_paths.empty());
  EXPECT_EQ(got->packages[3].asset_paths, (std::vector<std::string>{"Assets/Tex/a.png", "packages/x.cs"}));

  using K = orchestrator::ExecutableRiskKind;
  const std::vector<orchestrator::ExecutableRiskEvidence> risks{
      {"Avatar.UNITYPACKAGE", "Assets/Editor/Build.cs", K::c_sharp_source},
      {"Avatar.UNITYPACKAGE", "Assets/Editor/Build.cs", K::editor_content},
      {"Avatar.UNITYPACKAGE", "Assets/Editor/Build.cs", K::build_entry_point},
      {"Extra.unitypackage/In.unitypackage", "Assets/Packages/x.cs", K::c_sharp_source},
      {"outfit.unitypackage", "packages/x.cs", K::c_sharp_source}};
  EXPECT_EQ(got->executable_risks, risks);
  EXPECT_EQ(got->declared_dependencies,
            (std::vector<orchestrator::DeclaredDependencyV01>{{"a", " 1.0 "}, {"b", "^2"}}));
  EXPECT_EQ(got->source_fingerprint, *compute_source_fingerprint(got->packages, got->declared_dependencies, "c"));
  EXPECT_EQ(got->risk_fingerprint, *compute_risk_fingerprint(got->executable_risks, "c"));
}

TEST(SourceInspection, RefusesSourcesThatAreNotPlainPackageFolders) {
  telvo::testing::TempDir dir;
  inspection_write_text(dir / "file.txt", "x");
  fs::create_directories(dir / "empty");
  inspection_write_text(dir / "empty/telvo-dependencies.json", "{}");
  inspection_write_text(dir / "empty/a.zip", "x");
  fs::create_directories(dir / "broken");
  inspection_write_text(dir / "broken/a.unitypackage", "not a gzip tar");
  // Windows drops a name's trailing spaces, so a folder named with spaces alone (holding a package)
  // is made on Linux only: there its name is refused, on Windows it names nothing.
  std::error_code blank_refused;
  const bool blank = fs::create_directory(dir / "   ", blank_refused);
  if (blank) write_package_naming(dir / "   /a.unitypackage", {});

  struct Case {
    fs::path path;
    const char* code;
    const char* key;
    const char* reason;
  };
  std::vector<Case> cases = {
      {dir / "file.txt", "telvo.material.source_invalid", "errors.material.sourceInvalid", ""},
      {dir / "missing", "telvo.material.source_invalid", "errors.material.sourceUnreadable", "entity not found"},
      blank ? Case{dir / "   ", "telvo.material.source_invalid", "errors.material.sourceInvalid", ""}
            : Case{dir / "   ", "telvo.material.source_invalid", "errors.material.sourceUnreadable", "entity not found"},
      {dir / "empty", "telvo.material.source_empty", "errors.material.sourceEmpty", ""},
      {dir / "broken", "telvo.material.archive_invalid", "errors.material.sourceUnreadable", "invalid data"},
  };
  // A folder holding a link that loops, where this system makes links.
  telvo::testing::CasesNotRun not_run;
  if (not_run.can_run("a folder holding a link that loops", telvo::testing::Plant::link)) {
    fs::create_directories(dir / "linked/sub");
    write_package_naming(dir / "linked/a.unitypackage", {});
    fs::create_directory_symlink(dir / "linked/sub", dir / "linked/sub/loop");
    cases.push_back(
        {dir / "linked", "telvo.material.source_unreadable", "errors.material.sourceUnreadable", "invalid input parameter"});
  }
  for (const auto& c : cases) {
    auto got = inspect_material_source(c.path, "corr-1");
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().code, c.code) << c.path;
    EXPECT_EQ(got.error().message_key, c.key) << c.path;
    EXPECT_EQ(got.error().category, core::ErrorCategory::validation);
    EXPECT_EQ(got.error().correlation_id, "corr-1");
    EXPECT_EQ(reason_of(got.error()), c.reason) << c.path;
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST(SourceInspection, RefusesUnsafePathnamesAndOversizedRecords) {
  telvo::testing::TempDir dir;
  const std::string refused[] = {"Assets//a.png", "Assets/a/", "/Assets/a.png", "C:Assets/a.png",
                                 "Assets/../a.png", "", "Packages/Tools/x.cs", std::string(65537, 'a')};
  for (const auto& path : refused) {
    const fs::path src = dir / "src";
    fs::remove_all(src);
    fs::create_directories(src);
    write_package_naming(src / "a.unitypackage", {"Assets/ok.png", path});
    auto got = inspect_material_source(src, "c");
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().code, "telvo.material.archive_invalid") << path;
    EXPECT_EQ(reason_of(got.error()), "invalid data");
  }
  const fs::path src = dir / "big";
  fs::create_directories(src);
  const std::string at_limit = "Assets/" + std::string(65536 - 7, 'a');
  write_package_naming(src / "a.unitypackage", {at_limit});
  auto got = inspect_material_source(src, "c");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->packages[0].asset_paths, std::vector<std::string>{at_limit});
}

TEST(SourceInspection, DeclaredDependencyRules) {
  telvo::testing::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  write_package_naming(src / "a.unitypackage", {});
  const std::string refused[] = {"[]", R"({"a":1})", R"({" ":"1"})", R"({"a":"  "})", "\xEF\xBB\xBF{}", "{"};
  for (const auto& text : refused) {
    inspection_write_text(src / "telvo-dependencies.json", text);
    auto got = inspect_material_source(src, "c");
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().code, "telvo.material.deps_invalid");
    EXPECT_EQ(reason_of(got.error()), "invalid data");
  }
  inspection_write_text(src / "telvo-dependencies.json", "{}");
  auto got = inspect_material_source(src, "c");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->declared_dependencies.empty());
}

}  // namespace
}  // namespace telvo::unity_bridge
