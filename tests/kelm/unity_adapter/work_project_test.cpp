#include "kelm/unity_adapter/work_project.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "orchestrator/kelm_production/kelm_error.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/editor_package.hpp"

namespace telvo::kelm {
namespace work_project_test {

namespace fs = std::filesystem;
using project_manager::PackageRequestV1;
using project_manager::RepoInfoV02;

// Records what the work project asks of the environment; repositories it adds are cached
// unless `uncached_without_id` names them.
struct VpmScript {
  std::vector<RepoInfoV02> repos;
  std::vector<std::string> calls;
  std::vector<std::string> conflicts;
  std::string uncached_without_id;
  std::vector<PackageRequestV1> applied;
};

class FakeVpm final : public KelmVpmEnvironment {
 public:
  explicit FakeVpm(std::shared_ptr<VpmScript> script) : s_(std::move(script)) {}
  Result<void, core::AppErrorV1> check_official_repository() override {
    s_->calls.push_back("official");
    return {};
  }
  Result<std::vector<RepoInfoV02>, core::AppErrorV1> list_repositories() override { return s_->repos; }
  Result<void, core::AppErrorV1> add_remote_repo(const std::string& url, const std::string& name) override {
    s_->calls.push_back("add " + name);
    RepoInfoV02 repo;
    repo.url = url;
    repo.name = name;
    if (name != s_->uncached_without_id) {
      repo.repo_id = "id." + name;
      repo.cached = true;
    }
    s_->repos.push_back(repo);
    return {};
  }
  Result<void, core::AppErrorV1> refresh_repo(const std::string& id) override {
    s_->calls.push_back("refresh " + id);
    return {};
  }
  Result<project_manager::ChangePreviewV1, core::AppErrorV1> compute_install_preview(
      const fs::path&, const std::vector<PackageRequestV1>&) override {
    s_->calls.push_back("preview");
    project_manager::ChangePreviewV1 preview;
    preview.conflicts = s_->conflicts;
    preview.digest = "d1";
    return preview;
  }
  Result<void, core::AppErrorV1> apply_package_install(const fs::path&, const std::vector<PackageRequestV1>& requests,
                                                       const std::string& digest) override {
    s_->calls.push_back("apply " + digest);
    s_->applied = requests;
    return {};
  }

 private:
  std::shared_ptr<VpmScript> s_;
};

struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<VpmScript> script = std::make_shared<VpmScript>();
  EditorSelection editors{[](const fs::path& path) -> std::optional<VerifiedEditor> {
                            if (path.string() != "/editors/2022.3.22f1/Editor/Unity") return std::nullopt;
                            return VerifiedEditor{path.string(), "2022.3.22f1"};
                          },
                          {},
                          std::nullopt};
  bool cancel = false;
  orchestrator::ProductionRun run;

  Fixture() {
    run.run_id = "kelm-run-1";
    run.project_root = dir.path() / "projects" / "kelm-run-1";
    run.editor.path = "/editors/2022.3.22f1/Editor/Unity";
  }
  WorkProjectContext context() {
    auto shared = script;
    WorkProjectContext c{editors, dir.path() / "store", {}, {}};
    c.open_vpm = [shared](const fs::path& folder) -> Result<std::unique_ptr<KelmVpmEnvironment>, core::AppErrorV1> {
      shared->calls.push_back("open " + folder.filename().string());
      return std::unique_ptr<KelmVpmEnvironment>(std::make_unique<FakeVpm>(shared));
    };
    c.cancelled = [this]() -> Result<void, core::AppErrorV1> {
      if (cancel) return unexpected(core::new_app_error("telvo.task.cancelled", core::ErrorCategory::cancelled,
                                                        "errors.task.cancelled", "kelm-production"));
      return {};
    };
    return c;
  }
  Result<void, core::AppErrorV1> create() { return create_work_project(run, context()); }
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string detail(const core::AppErrorV1& error) { return orchestrator::kelm_error_detail(error); }

TEST(WorkProjectTest, CreatesTheSkeletonPackagesAndEditorPackage) {
  Fixture f;
  auto created = f.create();
  ASSERT_TRUE(created.has_value()) << detail(created.error());
  const fs::path& root = f.run.project_root;
  EXPECT_EQ(read(root / "ProjectSettings" / "ProjectVersion.txt"), "m_EditorVersion: 2022.3.22f1\n");
  const std::string manifest = read(root / "Packages" / "manifest.json");
  EXPECT_EQ(manifest.size(), 1499U);
  EXPECT_TRUE(manifest.starts_with("{\n  \"dependencies\": {\n    \"com.unity.test-framework\": \"1.1.29\",\n"));
  EXPECT_TRUE(manifest.ends_with("    \"com.unity.modules.xr\": \"1.0.0\"\n  }\n}\n"));
  EXPECT_EQ(read(root / "Packages" / "vpm-manifest.json"), "{\"dependencies\":{},\"locked\":{}}\n");
  EXPECT_EQ(read(root / ".telvo" / "kelm-run.txt"), "kelm-run-1");
  EXPECT_NE(read(root / ".telvo" / "project.json").find("\"id\": \"kelm-run-1\""), std::string::npos);
  EXPECT_TRUE(fs::is_directory(root / "Assets"));
  EXPECT_TRUE(fs::is_directory(root / ".telvo" / "bridge"));
  EXPECT_EQ(read(root / "Packages" / "com.dwex.telvo" / "package.json"),
            unity_bridge::bridge_package_base_files()[0].content);
  EXPECT_EQ(f.script->calls, (std::vector<std::string>{"open vpm-environment", "official", "add Modular Avatar",
                                                       "preview", "apply d1"}));
  EXPECT_EQ(f.script->applied, (std::vector<PackageRequestV1>{{"com.vrchat.avatars", std::nullopt},
                                                              {"nadena.dev.modular-avatar", std::nullopt}}));
}

TEST(WorkProjectTest, PinsDecideRequestsAndRepositories) {
  const struct {
    const char* name;
    std::map<std::string, std::string> pins;
    std::vector<std::string> added;
  } rows[] = {
      {"optimizer only", {{"com.anatawa12.avatar-optimizer", "1.8.0"}}, {"Modular Avatar", "AAO: Avatar Optimizer"}},
      {"lilToon and a template",
       {{"jp.lilxyzw.liltoon", "1.7.3"}, {"com.adjerry91.vrcfacetracking.templates", "1.0.0"}},
       {"Modular Avatar", "lilToon"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.run.package_pins = row.pins;
    ASSERT_TRUE(f.create().has_value());
    std::vector<std::string> added;
    for (const auto& call : f.script->calls) {
      if (call.starts_with("add ")) added.push_back(call.substr(4));
    }
    EXPECT_EQ(added, row.added);
    std::vector<PackageRequestV1> expected;
    for (const auto& [id, version] : row.pins) expected.push_back({id, version});
    EXPECT_EQ(f.script->applied, expected);
  }
}

TEST(WorkProjectTest, RefusalsAndFailuresKeepWhatWasWritten) {
  {
    SCOPED_TRACE("editor refused");
    Fixture f;
    f.run.editor.path = "/editors/2023.1.0f1/Editor/Unity";
    auto refused = f.create();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "telvo.kelm_production.editor_unavailable");
    EXPECT_FALSE(fs::exists(f.run.project_root));
  }
  testing::CasesNotRun not_run;
  for (const char* existing : {"folder", "file", "dangling link"}) {
    SCOPED_TRACE(existing);
    const bool link = std::string(existing) == "dangling link";
    if (!not_run.can_run(existing, link ? testing::Plant::link : testing::Plant::nothing)) continue;
    Fixture f;
    fs::create_directories(f.run.project_root.parent_path());
    if (std::string(existing) == "folder") fs::create_directory(f.run.project_root);
    if (std::string(existing) == "file") std::ofstream(f.run.project_root) << "x";
    if (std::string(existing) == "dangling link") fs::create_directory_symlink(f.dir / "elsewhere", f.run.project_root);
    auto refused = f.create();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "telvo.kelm_production.project_exists");
    EXPECT_EQ(detail(refused.error()), "Preparation will not overwrite an existing project.");
    EXPECT_FALSE(fs::exists(f.dir / "elsewhere"));
    EXPECT_TRUE(f.script->calls.empty());
  }
  {
    SCOPED_TRACE("conflicting preview");
    Fixture f;
    f.script->conflicts = {"a conflicts", "b \"quoted\""};
    auto refused = f.create();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "telvo.kelm_production.dependencies_conflict");
    EXPECT_EQ(detail(refused.error()),
              "Package preparation needs explicit conflict handling: [\"a conflicts\", \"b \\\"quoted\\\"\"]");
    EXPECT_TRUE(fs::exists(f.run.project_root / ".telvo" / "kelm-run.txt"));
    EXPECT_FALSE(fs::exists(f.run.project_root / "Packages" / "com.dwex.telvo"));
    EXPECT_EQ(f.script->calls.back(), "preview");
  }
  {
    SCOPED_TRACE("repository without identity");
    Fixture f;
    f.script->uncached_without_id = "Modular Avatar";
    auto refused = f.create();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "telvo.kelm_production.dependencies_unavailable");
    EXPECT_EQ(detail(refused.error()), "The Modular Avatar repository has no verified identity.");
  }
  {
    SCOPED_TRACE("cancelled while the repositories are prepared");
    Fixture f;
    f.cancel = true;
    auto refused = f.create();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "telvo.task.cancelled");
    EXPECT_EQ(f.script->calls.back(), "add Modular Avatar");
  }
  TELVO_SKIP_CASES_NOT_RUN(not_run);
}

TEST(WorkProjectTest, FurtherPackageByRequirement) {
  Fixture f;
  fs::create_directories(f.run.project_root);
  const KnownPackageTable& table = built_in_known_packages();
  const KnownPackage* optimizer = nullptr;
  for (const auto& row : table) {
    if (row.id == "com.anatawa12.avatar-optimizer") optimizer = &row;
  }
  ASSERT_NE(optimizer, nullptr);
  // A cached listing of the repository in the environment, where the track is resolved.
  RepoInfoV02 repo;
  repo.url = optimizer->repository_url;
  repo.repo_id = "com.anatawa12.vpm";
  repo.cached = false;
  f.script->repos.push_back(repo);

  ASSERT_TRUE(install_work_project_package(f.run, *optimizer, ExactVersion{"1.8.2"}, f.context()).has_value());
  EXPECT_EQ(f.script->applied, (std::vector<PackageRequestV1>{{optimizer->id, std::string("1.8.2")}}));
  EXPECT_NE(std::find(f.script->calls.begin(), f.script->calls.end(), "refresh com.anatawa12.vpm"),
            f.script->calls.end());
  ASSERT_TRUE(install_work_project_package(f.run, *optimizer, AnyVersion{}, f.context()).has_value());
  EXPECT_EQ(f.script->applied, (std::vector<PackageRequestV1>{{optimizer->id, std::nullopt}}));

  auto missing = install_work_project_package(f.run, *optimizer, VersionTrack{"1.9"}, f.context());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(detail(missing.error()),
            "The AAO: Avatar Optimizer feed offers no stable 1.9 release of com.anatawa12.avatar-optimizer.");
}

}  // namespace work_project_test
}  // namespace telvo::kelm
