// The project draft export over temporary project folders: the VPM manifest's text-valued
// dependencies with their locked versions, the editor version line, the identity file's three
// states, the folder name, and the draft id's shape.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/json_record.hpp"
#include "core/json_write.hpp"
#include "orchestrator/environment/project_draft_export.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace {

namespace fs = std::filesystem;

class ProjectDraftExportTest : public ::testing::Test {
 protected:
  void put(const std::string& relative, const std::string& text) {
    const fs::path path = project / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  ProjectDraftDocumentV01 exported() {
    auto document = exporter.export_project_draft(project.string());
    EXPECT_TRUE(document.has_value());
    return document.value_or(ProjectDraftDocumentV01{});
  }

  telvo::testing::TempDir dir;
  fs::path project = dir / "MyAvatar";
  std::shared_ptr<telvo::testing::FakeClock> clock = std::make_shared<telvo::testing::FakeClock>("2026-12-14T10:00:00.000Z");
  UnityProjectDraftExporter exporter{clock};
};

TEST_F(ProjectDraftExportTest, DependenciesAreTheTextEntriesWithTheirLockedVersions) {
  struct Case {
    std::string manifest;  // empty: no file
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", "[]"},
      {"{not json", "[]"},
      {"[]", "[]"},
      {R"({"dependencies":{"x":{"version":"1.0.0"},"y":3,"z":null}})", "[]"},
      {R"({"dependencies":{"b.pkg":"1.0.0","a.pkg":"^2.0"},"locked":{"a.pkg":"2.1.0","c.pkg":"1.0.0"}})",
       R"([{"packageId":"a.pkg","versionConstraint":"^2.0","lockedVersion":"2.1.0"},)"
       R"({"packageId":"b.pkg","versionConstraint":"1.0.0"}])"},
  };
  for (const Case& c : cases) {
    fs::remove_all(project);
    fs::create_directories(project);
    if (!c.manifest.empty()) put("Packages/vpm-manifest.json", c.manifest);
    const json::Value document = json::to_value(exported()).value();
    EXPECT_EQ(json::to_compact_string(*document.get("dependencies")), c.expected) << c.manifest;
  }
}

TEST_F(ProjectDraftExportTest, TheFirstEditorVersionLineDecides) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"m_EditorVersion: 2022.3.22f1\r\nm_EditorVersionWithRevision: 2022.3.22f1 (abc)\r\n", "2022.3.22f1"},
      {"m_EditorVersionWithRevision: 2022.3.22f1 (abc)\nm_EditorVersion:\t2022.3.22f1 ", "2022.3.22f1"},
      {"m_EditorVersion:\n", std::nullopt},
      {"m_EditorVersion: latest\nm_EditorVersion: 2022.3.22f1\n", std::nullopt},
      {"nothing here\n", std::nullopt},
  };
  for (const Case& c : cases) {
    put("ProjectSettings/ProjectVersion.txt", c.text);
    const ProjectDraftDocumentV01 document = exported();
    EXPECT_EQ(document.environment.unity_version_constraint, c.version) << c.text;
    EXPECT_EQ(document.missing.size(), c.version ? 9u : 10u) << c.text;
    if (!c.version) {
      EXPECT_EQ(document.missing.back(), DraftMissingAspect::environment_unity_version);
    }
  }
}

TEST_F(ProjectDraftExportTest, IdentityFileStates) {
  fs::create_directories(project);
  EXPECT_EQ(exported().origin.telvo_identity_status, DraftIdentityStatus::absent);
  struct Case {
    std::string text;
    DraftIdentityStatus status;
  };
  const std::vector<Case> cases = {
      {R"({"markedAt":"2026-01-01T00:00:00.000Z","identityVersion":1,"other":true})", DraftIdentityStatus::present},
      {R"({"markedAt":"2026-01-01T00:00:00.000Z","identityVersion":2})", DraftIdentityStatus::unreadable},
      {R"({"identityVersion":1})", DraftIdentityStatus::unreadable},
      {"{", DraftIdentityStatus::unreadable},
  };
  for (const Case& c : cases) {
    put(".telvo/project.json", c.text);
    EXPECT_EQ(exported().origin.telvo_identity_status, c.status) << c.text;
  }
}

TEST_F(ProjectDraftExportTest, OriginTimeAndDraftIdShape) {
  fs::create_directories(project);
  const ProjectDraftDocumentV01 first = exported();
  const ProjectDraftDocumentV01 second = exported();
  EXPECT_EQ(first.origin.project_path, project.string());
  EXPECT_EQ(first.origin.project_name, "MyAvatar");
  EXPECT_EQ(first.exported_at, "2026-12-14T10:00:00.000Z");
  ASSERT_EQ(first.draft_id.size(), 36u);
  EXPECT_EQ(first.draft_id[14], '7');
  EXPECT_NE(std::string("89ab").find(first.draft_id[19]), std::string::npos);
  EXPECT_EQ(first.draft_id.substr(24, 4), "0001");
  // Same millisecond: only the counter parts differ.
  EXPECT_EQ(first.draft_id.substr(0, 13), second.draft_id.substr(0, 13));
  EXPECT_NE(first.draft_id.substr(24), second.draft_id.substr(24));

  struct Name {
    std::string path;
    std::optional<std::string> name;
  };
  for (const Name& n : std::vector<Name>{{"/p/Avatar/", "Avatar"}, {"C:\\Work\\Avatar\\", "Avatar"}, {"C:\\", std::nullopt},
                                         {"/", std::nullopt}, {"/p/..", std::nullopt}}) {
    EXPECT_EQ(project_folder_name(n.path), n.name) << n.path;
  }
}

}  // namespace
}  // namespace telvo::orchestrator
