#include "kelm/unity_adapter/bridge_install.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.hpp"
#include "unity_bridge/editor_package.hpp"

namespace telvo::kelm {
namespace {

namespace fs = std::filesystem;
using unity_bridge::EmbeddedPackageFile;

fs::path package_dir(const fs::path& root) { return root / "Packages" / "com.dwex.telvo"; }

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BridgeInstallTest, FreshProjectGetsBothTablesInPlace) {
  testing::TempDir dir;
  ASSERT_TRUE(bridge_package_outdated(dir.path()));
  ASSERT_TRUE(install_bridge_package(dir.path()).has_value());
  std::size_t files = 0;
  for (auto table : {unity_bridge::bridge_package_base_files(), unity_bridge::bridge_package_kelm_files()}) {
    for (const EmbeddedPackageFile& file : table) {
      EXPECT_EQ(read(package_dir(dir.path()) / std::string(file.path)), file.content) << file.path;
      ++files;
    }
  }
  EXPECT_EQ(files, 89U);
  EXPECT_TRUE(fs::is_directory(package_dir(dir.path()) / "Editor" / "Kelm"));
  EXPECT_FALSE(bridge_package_outdated(dir.path()));
}

// One row per kind of change in the project's copy: what the install does to it.
TEST(BridgeInstallTest, OnlyDifferingFilesAreRewritten) {
  const auto base = unity_bridge::bridge_package_base_files();
  const auto kelm = unity_bridge::bridge_package_kelm_files();
  const struct {
    const char* name;
    std::string_view path;
    std::function<void(const fs::path&)> change;
  } rows[] = {
      {"one byte longer", base[0].path, [](const fs::path& p) { std::ofstream(p, std::ios::app) << " "; }},
      {"one byte changed", kelm[5].path,
       [](const fs::path& p) {
         std::string text = read(p);
         text[0] = text[0] == 'x' ? 'y' : 'x';
         std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
       }},
      {"missing meta", kelm.back().path, [](const fs::path& p) { fs::remove(p); }},
      {"empty", base[3].path, [](const fs::path& p) { std::ofstream(p, std::ios::trunc); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    ASSERT_TRUE(install_bridge_package(dir.path()).has_value());
    const fs::path untouched = package_dir(dir.path()) / std::string(kelm[0].path);
    const auto old_time = fs::last_write_time(untouched) - std::chrono::hours(1);
    fs::last_write_time(untouched, old_time);
    std::ofstream(package_dir(dir.path()) / "Extra.txt") << "mine";

    const fs::path target = package_dir(dir.path()) / std::string(row.path);
    row.change(target);
    EXPECT_TRUE(bridge_package_outdated(dir.path()));
    ASSERT_TRUE(install_bridge_package(dir.path()).has_value());
    EXPECT_FALSE(bridge_package_outdated(dir.path()));
    EXPECT_EQ(fs::last_write_time(untouched), old_time);
    EXPECT_EQ(read(package_dir(dir.path()) / "Extra.txt"), "mine");
  }
}

TEST(BridgeInstallTest, FailureIsProjectFailedAndEarlierFilesStay) {
  testing::TempDir dir;
  // A file where the Editor folder belongs: the manifest gets written, then the folder fails.
  fs::create_directories(package_dir(dir.path()));
  std::ofstream(package_dir(dir.path()) / "Editor") << "in the way";
  auto failed = install_bridge_package(dir.path());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "telvo.kelm_production.project_failed");
  EXPECT_FALSE(failed.error().params->at("detail").as_text().empty());
  EXPECT_EQ(read(package_dir(dir.path()) / "package.json"), unity_bridge::bridge_package_base_files()[0].content);
}

}  // namespace
}  // namespace telvo::kelm
