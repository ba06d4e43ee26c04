// Which Unity editor job execution would use, decided once at start-up: the editor named by
// TELVO_UNITY_EDITOR, else an installed editor of the production-target version under the
// editors root, else none with the reason.
//
// The editor listing and version rules here are the least the start-up needs (a folder per
// editor named by its version, holding Editor/Unity); environment detection will replace them
// with its own. Pure functions of the file system; main thread at start-up.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::kelm_provider {

inline constexpr std::string_view kProductionTargetVersion = "2022.3.22f1";

struct InstalledEditor {
  std::filesystem::path folder;
  std::string version;
};

struct EditorListing {
  enum class Kind { NothingFound, Failed, Found };
  Kind kind = Kind::NothingFound;
  std::string error;                     // Failed
  std::vector<InstalledEditor> editors;  // Found: not empty, sorted by folder name
};

// Unity version texts such as "2022.3.22f1": three dot-separated numbers, a release letter
// (a, b, c, f, p or x) and a number.
bool parses_as_unity_version(std::string_view text);

// The first component, from the last towards the root, that parses as a Unity version.
std::optional<std::string> find_editor_version_in_path(const std::filesystem::path& path);

EditorListing list_installed_editors(const std::filesystem::path& root);

struct EditorSelection {
  enum class Kind { Explicit, Detected, Unusable };
  Kind kind = Kind::Unusable;
  std::filesystem::path explicit_path;  // Explicit
  InstalledEditor detected;             // Detected
  // Unusable: the debug text of the reason, e.g. NotDetected or
  // NoProductionTarget { observed_versions: ["2021.3.1f1"] }.
  std::string reason;
};

EditorSelection resolve_editor_selection(const std::optional<std::filesystem::path>& explicit_editor,
                                         const EditorListing& listing);

}  // namespace telvo::kelm_provider
