// Which Unity version an editor is, established from its program rather than from the folder it
// was found in, and the editor observations of a deployment: one per wanted version under an
// editors root.
//
// Read-only and stateless; any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "orchestrator/deployment_records.hpp"
#include "orchestrator/unity_version.hpp"
#include "platform/file_version.hpp"

namespace telvo::orchestrator {

inline constexpr std::string_view kEditorVerifyTargetMissing = "telvo.editor_verify.target_missing";
inline constexpr std::string_view kEditorVerifyExeMissing = "telvo.editor_verify.exe_missing";
inline constexpr std::string_view kEditorVerifyIdentityUnreadable = "telvo.editor_verify.identity_unreadable";
inline constexpr std::string_view kEditorVerifyNotAnEditor = "telvo.editor_verify.not_an_editor";

// The two editions a deployment accepts, in the order they are tried.
inline constexpr std::string_view kGlobalEditorVersion = "2022.3.22f1";
inline constexpr std::string_view kChinaEditorVersion = "2022.3.22f1c1";

// The editor's program names: the Windows one first, then the native layout's.
inline constexpr std::array<std::string_view, 2> kEditorProgramNames = {"Unity.exe", "Unity"};

struct EditorVerification {
  std::string editor_root;  // the folder holding "Editor", as text (invalid UTF-8 becomes U+FFFD)
  std::string executable;
  std::string version;  // the recognised UnityVersion's text
  bool china_distribution = false;
  EditorClassification classification;
};

struct EditorVerifyError {
  std::string code;  // one of the kEditorVerify codes
  std::string message;
  std::optional<std::string> executable;  // identity_unreadable and not_an_editor
};

// `target` is an editor folder (holding Editor/Unity.exe or Unity.exe; the native layout's
// Editor/Unity and Unity are found too) or the program itself.
Result<EditorVerification, EditorVerifyError> verify_unity_editor(const std::filesystem::path& target,
                                                                  const platform::FileVersionSource& source);
// verify_unity_editor with the system's version source.
Result<EditorVerification, EditorVerifyError> verify_editor_install(const std::filesystem::path& target);

// One "unity_editor" observation per wanted version, for the folder root/<version>: "missing"
// (with the wanted version) when nothing is there, "detection_failed" when the check fails,
// otherwise "verified" for 2022.3.22f1 or 2022.3.22f1c1 and "unsuitable" for any other version.
std::vector<DeploymentObservation> observe_editor_candidates(const std::filesystem::path& root,
                                                             std::span<const std::string_view> versions,
                                                             const platform::FileVersionSource& source);

}  // namespace telvo::orchestrator
