#include "orchestrator/environment/editor_verification.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace editor_verification_posix_test {

namespace fs = std::filesystem;

fs::path make_linux_program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "MZ";
  return path;
}

TEST(EditorVerificationPosix, NativeLayoutProgramAndFolderNameVersion) {
  telvo::testing::TempDir dir;
  const fs::path root = dir / "2022.3.22f1c1";
  const fs::path exe = make_linux_program(root / "Editor" / "Unity");
  auto verification = verify_editor_install(root);
  ASSERT_TRUE(verification.has_value()) << verification.error().message;
  EXPECT_EQ(verification->executable, exe.string());
  EXPECT_EQ(verification->version, "2022.3.22f1c1");
  EXPECT_TRUE(verification->china_distribution);

  // A program directly in a folder reads that folder's name; at the top there is none.
  const fs::path loose = make_linux_program(dir / "2021.3.5f1" / "Unity.exe");
  EXPECT_EQ(verify_editor_install(loose)->version, "2021.3.5f1");
  EXPECT_FALSE(platform::InstallFolderVersionSource().read_file_version("Unity").has_value());
}

// Without version resources, the system source reads each editor's install folder name.
TEST(EditorVerificationPosix, CandidatesThroughTheSystemSource) {
  telvo::testing::TempDir dir;
  make_linux_program(dir / "2022.3.22f1c1" / "Editor" / "Unity.exe");
  make_linux_program(dir / "2022.3.22f1" / "Editor" / "Unity.exe");
  const std::string_view wanted[] = {kGlobalEditorVersion, kChinaEditorVersion};
  std::vector<DeploymentObservation> observations =
      observe_editor_candidates(dir.path(), wanted, platform::system_file_version_source());
  EXPECT_EQ(observations[0].presence, DeploymentReason::verified);
  EXPECT_EQ(observations[1].presence, DeploymentReason::verified);
}

}  // namespace editor_verification_posix_test
}  // namespace telvo::orchestrator
