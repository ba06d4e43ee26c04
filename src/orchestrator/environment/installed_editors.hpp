// The Unity editors installed under an editors root (one folder per editor, named by its version
// and holding an "Editor" folder) and the version an editor's install path names.
//
// Reads the file system only; no state; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/unity_version.hpp"

namespace telvo::orchestrator {

struct InstalledEditor {
  UnityVersion version;
  std::filesystem::path folder;
};

struct EditorListing {
  enum class Kind { NoEditors, RootUnreadable, Editors };
  Kind kind = Kind::NoEditors;
  std::string error;                     // RootUnreadable: the platform's message
  std::vector<InstalledEditor> editors;  // Editors: newest first by major, minor, patch, build
};

// The first component, from the last towards the root, that parses as a Unity version.
std::optional<std::string> find_editor_version_in_path(const std::filesystem::path& path);

EditorListing list_installed_editors(const std::filesystem::path& root);

}  // namespace telvo::orchestrator
