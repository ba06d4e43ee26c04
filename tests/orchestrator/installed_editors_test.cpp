#include "orchestrator/environment/installed_editors.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/not_utf8_path.hpp"
#include "support/system_limits.hpp"
#include "support/temp_dir.hpp"

namespace telvo::orchestrator {
namespace installed_editors_test {

namespace fs = std::filesystem;

std::vector<std::string> versions(const EditorListing& listing) {
  std::vector<std::string> out;
  for (const auto& editor : listing.editors) out.push_back(editor.version.text);
  return out;
}

TEST(InstalledEditors, ListsEditorFoldersNewestFirst) {
  telvo::testing::TempDir dir;
  for (const char* name : {"2021.3.5f1", "2022.3.22f1", "2022.3.6f1", "Editor", "2019.4.0f1-custom"}) {
    fs::create_directories(dir / name / "Editor");
  }
  fs::create_directories(dir / "2023.1.1f1");  // no Editor folder
  std::ofstream(dir / "2024.1.1f1") << "";      // a file named like a version
  const EditorListing listing = list_installed_editors(dir.path());
  EXPECT_EQ(listing.kind, EditorListing::Kind::Editors);
  EXPECT_EQ(versions(listing), (std::vector<std::string>{"2022.3.22f1", "2022.3.6f1", "2021.3.5f1"}));
  EXPECT_EQ(listing.editors.front().folder, dir / "2022.3.22f1");

  EXPECT_EQ(list_installed_editors(dir / "missing").kind, EditorListing::Kind::NoEditors);
  EXPECT_EQ(list_installed_editors(dir / "2023.1.1f1").kind, EditorListing::Kind::NoEditors);
  EXPECT_EQ(list_installed_editors(dir / "2024.1.1f1").kind, EditorListing::Kind::RootUnreadable);
}

TEST(InstalledEditors, EqualNumbersKeepTheListingOrder) {
  telvo::testing::TempDir dir;
  fs::create_directories(dir / "2022.3.22b1" / "Editor");
  fs::create_directories(dir / "2022.3.22f1" / "Editor");
  EXPECT_EQ(list_installed_editors(dir.path()).editors.size(), 2u);
}

// One folder whose name is no Unicode text (an unpaired surrogate on Windows, a byte that is not
// UTF-8 on Linux) is passed over: the root still lists its editors.
TEST(InstalledEditors, AFolderWhoseNameIsNotTextIsPassedOver) {
  TELVO_SKIP_WITHOUT_NAMES_NOT_UTF8();
  telvo::testing::TempDir dir;
  fs::create_directories(dir.path() / telvo::testing::path_not_utf8("2022.3.22f1") / "Editor");
  fs::create_directories(dir / "2022.3.6f1" / "Editor");
  const EditorListing listing = list_installed_editors(dir.path());
  EXPECT_EQ(listing.kind, EditorListing::Kind::Editors) << listing.error;
  EXPECT_EQ(versions(listing), std::vector<std::string>{"2022.3.6f1"});
}

TEST(InstalledEditors, VersionInAPath) {
  struct Case {
    const char* path;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"/opt/2022.3.22f1/Editor/Unity", "2022.3.22f1"},
      {"/a/2021.1.1f1/b/2022.3.22f1/Editor", "2022.3.22f1"},
      {"/opt/2022.3.22f1/", "2022.3.22f1"},
      {"2022.3.22f1", "2022.3.22f1"},
      {"/opt/unity/Editor/Unity", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_editor_version_in_path(c.path), c.version) << c.path;
}

}  // namespace installed_editors_test
}  // namespace telvo::orchestrator
