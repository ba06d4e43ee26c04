// Editors identified by their program's version resource: the fake Unity carries Unity's.
#include "orchestrator/environment/editor_verification.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/utf16.hpp"
#include "support/built_programs.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace editor_verification_win32_test {

namespace fs = std::filesystem;

TEST(EditorVerificationWin32, TheVersionResourceNotTheFolderNameSaysWhichEditor) {
  telvo::testing::TempDir dir;
  const fs::path exe = telvo::testing::install_fake_unity(dir / "2021.3.5f1");
  for (const fs::path& target : {dir / "2021.3.5f1", dir / "2021.3.5f1" / "Editor", exe}) {
    SCOPED_TRACE(core::path_utf8_lossy(target));
    auto verification = verify_editor_install(target);
    ASSERT_TRUE(verification.has_value()) << verification.error().message;
    EXPECT_EQ(verification->version, "2022.3.22f1");
    EXPECT_EQ(verification->executable, core::path_utf8_lossy(exe));
    EXPECT_EQ(verification->editor_root, core::path_utf8_lossy(dir / "2021.3.5f1"));
    EXPECT_EQ(verification->classification.classification, UnityClassification::production_target);
  }
}

// A program without a version resource, or a file that is no program at all, is not an editor
// whose identity can be read; nothing is changed by the check.
TEST(EditorVerificationWin32, MissingOrMalformedVersionResources) {
  telvo::testing::TempDir dir;
  const fs::path plain = dir / "plain" / "Editor" / "Unity.exe";
  fs::create_directories(plain.parent_path());
  fs::copy_file(telvo::testing::built_program("task_crash_child"), plain);
  const fs::path garbage = dir / "garbage" / "Editor" / "Unity.exe";
  fs::create_directories(garbage.parent_path());
  std::ofstream(garbage, std::ios::binary) << "MZ" << std::string(200, '\x7f');
  const fs::path truncated = dir / "truncated" / "Editor" / "Unity.exe";
  fs::create_directories(truncated.parent_path());
  {
    std::ifstream in(telvo::testing::built_program("fake_unity"), std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(truncated, std::ios::binary) << head;
  }
  for (const fs::path& exe : {plain, garbage, truncated}) {
    SCOPED_TRACE(core::path_utf8_lossy(exe));
    const auto size = fs::file_size(exe);
    auto verification = verify_editor_install(exe.parent_path().parent_path());
    ASSERT_FALSE(verification.has_value());
    EXPECT_EQ(verification.error().code, kEditorVerifyIdentityUnreadable);
    EXPECT_TRUE(verification.error().message.starts_with("no version resource on ")) << verification.error().message;
    EXPECT_EQ(verification.error().executable, core::path_utf8_lossy(exe));
    EXPECT_EQ(fs::file_size(exe), size);
  }
}

TEST(EditorVerificationWin32, CandidatesAreVerifiedFromTheirPrograms) {
  telvo::testing::TempDir dir;
  telvo::testing::install_fake_unity(dir / "2022.3.22f1");
  const fs::path plain = dir / "2022.3.22f1c1" / "Editor" / "Unity.exe";
  fs::create_directories(plain.parent_path());
  fs::copy_file(telvo::testing::built_program("task_crash_child"), plain);
  const std::string_view wanted[] = {kGlobalEditorVersion, kChinaEditorVersion};
  const auto observations = observe_editor_candidates(dir.path(), wanted, platform::system_file_version_source());
  ASSERT_EQ(observations.size(), 2u);
  EXPECT_EQ(observations[0].presence, DeploymentReason::verified);
  EXPECT_EQ(observations[0].version, "2022.3.22f1");
  EXPECT_EQ(observations[1].presence, DeploymentReason::detection_failed);
}

}  // namespace editor_verification_win32_test
}  // namespace telvo::orchestrator
