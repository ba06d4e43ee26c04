// Placement across file systems, shown with /dev/shm (Linux).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>

#include "core/file.hpp"
#include "local_vpm_package.hpp"
#include "support/temp_dir.hpp"
#include "unity_bridge/local_vpm_artifacts.hpp"

namespace telvo::unity_bridge {
namespace {

namespace fs = std::filesystem;
using testing::make_package;

// When the tree cannot be moved into place after the archive was, the archive goes again and
// the answer is the move's own error. The version folder's parent leads to another file system
// (EXDEV); without a second file system at hand the test has nothing to show.
TEST(LocalVpmArtifactsAcrossFileSystems, FailedPlacementAnswersItsErrorAndDropsTheArchive) {
  telvo::testing::TempDir dir;
  const fs::path package = make_package(dir / "pkg");
  std::string pattern = "/dev/shm/telvo-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path elsewhere(pattern);
  struct Removal {
    fs::path path;
    ~Removal() { fs::remove_all(path); }
  } removal{elsewhere};
  fs::create_directories(dir / "root");
  if (core::file_status(dir / "root")->device == core::file_status(elsewhere)->device) {
    GTEST_SKIP() << "/dev/shm is on the test folder's file system";
  }
  fs::create_directory_symlink(elsewhere, dir / "root" / "abc");

  auto placed = create_local_vpm_artifact(package, dir / "root", "abc", "1");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().os_code, EXDEV) << placed.error().to_string();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root" / "abc-1.zip")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root" / ".abc-1.zip.tmp")));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
}  // namespace telvo::unity_bridge
