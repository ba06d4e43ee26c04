#include "kelm/unity_adapter/optimizer_packages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "orchestrator/kelm_production/kelm_error.hpp"
#include "support/temp_dir.hpp"

namespace telvo::kelm {
namespace {

namespace fs = std::filesystem;
using project_manager::PackageRequestV1;

// Every repository is registered and cached; the applied requests are kept.
class RecordingVpm final : public KelmVpmEnvironment {
 public:
  explicit RecordingVpm(std::shared_ptr<std::vector<PackageRequestV1>> applied) : applied_(std::move(applied)) {}
  Result<void, core::AppErrorV1> check_official_repository() override { return {}; }
  Result<std::vector<project_manager::RepoInfoV02>, core::AppErrorV1> list_repositories() override {
    project_manager::RepoInfoV02 repo;
    repo.url = "https://vpm.anatawa12.com/vpm.json";
    repo.cached = true;
    return std::vector<project_manager::RepoInfoV02>{repo};
  }
  Result<void, core::AppErrorV1> add_remote_repo(const std::string&, const std::string&) override { return {}; }
  Result<void, core::AppErrorV1> refresh_repo(const std::string&) override { return {}; }
  Result<project_manager::ChangePreviewV1, core::AppErrorV1> compute_install_preview(
      const fs::path&, const std::vector<PackageRequestV1>&) override {
    return project_manager::ChangePreviewV1{};
  }
  Result<void, core::AppErrorV1> apply_package_install(const fs::path&, const std::vector<PackageRequestV1>& requests,
                                                       const std::string&) override {
    *applied_ = requests;
    return {};
  }

 private:
  std::shared_ptr<std::vector<PackageRequestV1>> applied_;
};

struct OptimizerFixture {
  testing::TempDir dir;
  EditorSelection editors{[](const fs::path&) { return std::optional<VerifiedEditor>(); }, {}, std::nullopt};
  orchestrator::ProductionRun run;
  std::shared_ptr<std::vector<PackageRequestV1>> applied = std::make_shared<std::vector<PackageRequestV1>>();

  OptimizerFixture() {
    run.run_id = "r";
    run.project_root = dir.path() / "project";
    fs::create_directories(run.project_root / "Packages");
  }
  void lock(const std::string& sdk, const std::string& ndmf, const std::string& optimizer = "") {
    std::string locked = R"({"com.vrchat.avatars":{"version":")" + sdk + R"("},"nadena.dev.ndmf":{"version":")" + ndmf +
                         "\"}";
    if (!optimizer.empty()) locked += R"(,"com.anatawa12.avatar-optimizer":{"version":")" + optimizer + "\"}";
    std::ofstream(run.project_root / "Packages" / "vpm-manifest.json") << R"({"locked":)" << locked << "}}";
  }
  Result<void, core::AppErrorV1> ensure() {
    auto shared = applied;
    WorkProjectContext context{editors, dir.path() / "store",
                               [shared](const fs::path&) -> Result<std::unique_ptr<KelmVpmEnvironment>, core::AppErrorV1> {
                                 return std::unique_ptr<KelmVpmEnvironment>(std::make_unique<RecordingVpm>(shared));
                               },
                               {}};
    return ensure_optimizer_package(run, context);
  }
};

TEST(OptimizerPackagesTest, CompanionVersionRanges) {
  const struct {
    const char* sdk;
    const char* ndmf;
    bool accepted;
  } rows[] = {
      {"3.10.2", "1.8.0", true},  {"3.7.0+build.5", "1.9.9", true}, {"3.11.0", "1.8.0", false},
      {"3.6.9", "1.8.0", false},  {"4.0.0", "1.8.0", false},        {"3.10.0-beta.1", "1.8.0", false},
      {"3.10.2", "1.7.3", false}, {"3.10.2", "2.0.0", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.sdk) + " / " + row.ndmf);
    OptimizerFixture f;
    f.lock(row.sdk, row.ndmf);
    auto ensured = f.ensure();
    EXPECT_EQ(ensured.has_value(), row.accepted);
    if (!row.accepted) {
      EXPECT_EQ(ensured.error().code, "telvo.kelm_production.optimizer_incompatible");
      EXPECT_EQ(orchestrator::kelm_error_detail(ensured.error()),
                std::string("Avatar Optimizer 1.9.21 requires com.vrchat.avatars >= 3.7.0 < 3.11.0 and "
                            "nadena.dev.ndmf >= 1.8.0 < 2.0.0 (observed SDK ") +
                    row.sdk + ", NDMF " + row.ndmf + ").");
    }
  }
}

TEST(OptimizerPackagesTest, PinnedVersionIsInstalledOnlyWhenMissing) {
  const PackageRequestV1 pinned{"com.anatawa12.avatar-optimizer", std::string("1.9.21")};
  {
    SCOPED_TRACE("not locked");
    OptimizerFixture f;
    f.lock("3.10.2", "1.8.0");
    ASSERT_TRUE(f.ensure().has_value());
    EXPECT_EQ(*f.applied, std::vector<PackageRequestV1>{pinned});
  }
  {
    SCOPED_TRACE("locked without its folder");
    OptimizerFixture f;
    f.lock("3.10.2", "1.8.0", "1.9.21");
    ASSERT_TRUE(f.ensure().has_value());
    EXPECT_EQ(*f.applied, std::vector<PackageRequestV1>{pinned});
  }
  {
    SCOPED_TRACE("locked with its folder");
    OptimizerFixture f;
    f.lock("3.10.2", "1.8.0", "1.9.21");
    fs::create_directories(f.run.project_root / "Packages" / "com.anatawa12.avatar-optimizer");
    std::ofstream(f.run.project_root / "Packages" / "com.anatawa12.avatar-optimizer" / "package.json") << "{}";
    ASSERT_TRUE(f.ensure().has_value());
    EXPECT_TRUE(f.applied->empty());
  }
  {
    SCOPED_TRACE("another version");
    OptimizerFixture f;
    f.lock("3.10.2", "1.8.0", "1.8.0");
    auto refused = f.ensure();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(orchestrator::kelm_error_detail(refused.error()),
              "Work project already carries com.anatawa12.avatar-optimizer 1.8.0; TELVO pins "
              "com.anatawa12.avatar-optimizer 1.9.21.");
  }
  {
    SCOPED_TRACE("no lock");
    OptimizerFixture f;
    std::ofstream(f.run.project_root / "Packages" / "vpm-manifest.json") << R"({"dependencies":{}})";
    auto refused = f.ensure();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "telvo.kelm_production.project_unreadable");
    EXPECT_EQ(orchestrator::kelm_error_detail(refused.error()), "Installed VPM lock is missing.");
  }
}

}  // namespace
}  // namespace telvo::kelm
