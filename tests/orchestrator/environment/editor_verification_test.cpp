#include "orchestrator/environment/editor_verification.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace editor_verification_test {

namespace fs = std::filesystem;

// Version texts per program path; a path without an entry has no version resource.
class TableVersionSource final : public platform::FileVersionSource {
 public:
  std::map<fs::path, Result<std::vector<std::string>, std::string>> table;
  Result<std::vector<std::string>, std::string> read_file_version(const fs::path& path) const override {
    auto found = table.find(path);
    if (found == table.end()) return unexpected("no version resource on " + path.string());
    return found->second;
  }
};

fs::path make_program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "MZ";
  return path;
}

TEST(EditorVerification, FindsTheProgramFromTheFolderItsEditorFolderOrItself) {
  telvo::testing::TempDir dir;
  const fs::path root = dir / "2022.3.22f1";
  const fs::path exe = make_program(root / "Editor" / "Unity.exe");
  TableVersionSource source;
  source.table.emplace(exe, std::vector<std::string>{"2022.3.22f1_1a2b3c"});
  for (const fs::path& target : {root, root / "Editor", exe, fs::path(root.string() + "/")}) {
    SCOPED_TRACE(target.string());
    auto verification = verify_unity_editor(target, source);
    ASSERT_TRUE(verification.has_value()) << verification.error().message;
    EXPECT_EQ(verification->editor_root, root.string());
    EXPECT_EQ(verification->executable, exe.string());
    EXPECT_EQ(verification->version, "2022.3.22f1");
    EXPECT_FALSE(verification->china_distribution);
    EXPECT_EQ(verification->classification.classification, UnityClassification::production_target);
  }
}

TEST(EditorVerification, Failures) {
  telvo::testing::TempDir dir;
  const fs::path empty = dir / "empty";
  fs::create_directories(empty);
  const fs::path unread = make_program(dir / "unread" / "Editor" / "Unity.exe");
  const fs::path blank = make_program(dir / "blank" / "Editor" / "Unity.exe");
  const fs::path beta = make_program(dir / "beta" / "Editor" / "Unity.exe");
  TableVersionSource source;
  source.table.emplace(blank, unexpected(std::string("version resource present but no ProductVersion/FileVersion string on x")));
  source.table.emplace(beta, std::vector<std::string>{"6000.0.x-beta", "6000.0.0.1"});

  struct Case {
    fs::path target;
    std::string_view code;
    std::string message;
    std::optional<std::string> executable;
  };
  const Case cases[] = {
      {dir / "nowhere", kEditorVerifyTargetMissing, (dir / "nowhere").string() + " does not exist", std::nullopt},
      {empty, kEditorVerifyExeMissing, "no Unity.exe under " + empty.string() + " (tried Editor/Unity.exe, Unity.exe)",
       std::nullopt},
      {dir / "unread", kEditorVerifyIdentityUnreadable, "no version resource on " + unread.string(), unread.string()},
      {dir / "blank", kEditorVerifyIdentityUnreadable,
       "version resource present but no ProductVersion/FileVersion string on x", blank.string()},
      {dir / "beta", kEditorVerifyNotAnEditor,
       "version resource readable but no complete Unity editor version in: 6000.0.x-beta | 6000.0.0.1", beta.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.string());
    auto verification = verify_unity_editor(c.target, source);
    ASSERT_FALSE(verification.has_value());
    EXPECT_EQ(verification.error().code, c.code);
    EXPECT_EQ(verification.error().message, c.message);
    EXPECT_EQ(verification.error().executable, c.executable);
  }
}

TEST(EditorVerification, FirstParsingTextWins) {
  telvo::testing::TempDir dir;
  const fs::path exe = make_program(dir / "x" / "Editor" / "Unity.exe");
  TableVersionSource source;
  source.table.emplace(exe, std::vector<std::string>{"  Unity 6  ", " 2022.3.22f1c1 ", "2022.3.6f1"});
  auto verification = verify_unity_editor(dir / "x", source);
  ASSERT_TRUE(verification.has_value());
  EXPECT_EQ(verification->version, "2022.3.22f1c1");
  EXPECT_TRUE(verification->china_distribution);
}

TEST(EditorCandidates, OneObservationPerWantedVersion) {
  telvo::testing::TempDir dir;
  const fs::path china = make_program(dir / "2022.3.22f1c1" / "Editor" / "Unity.exe");
  TableVersionSource source;
  source.table.emplace(china, std::vector<std::string>{"2022.3.22f1c1"});
  const std::string_view wanted[] = {kGlobalEditorVersion, kChinaEditorVersion};

  std::vector<DeploymentObservation> observations = observe_editor_candidates(dir.path(), wanted, source);
  ASSERT_EQ(observations.size(), 2u);
  EXPECT_EQ(observations[0], (DeploymentObservation{"unity_editor", DeploymentReason::missing,
                                                     (dir / "2022.3.22f1").string(), "2022.3.22f1"}));
  EXPECT_EQ(observations[1], (DeploymentObservation{"unity_editor", DeploymentReason::verified,
                                                     (dir / "2022.3.22f1c1").string(), "2022.3.22f1c1"}));

  // A global folder whose program reports another version, and one whose program is unreadable.
  const fs::path global = make_program(dir / "2022.3.22f1" / "Editor" / "Unity.exe");
  source.table.emplace(global, std::vector<std::string>{"2022.3.6f1"});
  source.table.erase(china);
  observations = observe_editor_candidates(dir.path(), wanted, source);
  EXPECT_EQ(observations[0].presence, DeploymentReason::unsuitable);
  EXPECT_EQ(observations[0].version, "2022.3.6f1");
  EXPECT_EQ(observations[1].presence, DeploymentReason::detection_failed);
  EXPECT_EQ(observations[1].version, std::nullopt);
  EXPECT_EQ(observations[1].location, (dir / "2022.3.22f1c1").string());
}

}  // namespace editor_verification_test
}  // namespace telvo::orchestrator
