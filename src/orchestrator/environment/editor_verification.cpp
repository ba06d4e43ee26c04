#include "orchestrator/environment/editor_verification.hpp"

#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"

namespace telvo::orchestrator {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return core::path_utf8_lossy(path); }

bool regular_file_at(const fs::path& path) {
  auto status = core::file_status(path);
  return status.has_value() && status->type == core::EntryType::File;
}

struct Located {
  fs::path executable;
  fs::path root;
};

Result<Located, EditorVerifyError> locate_executable(fs::path target) {
  if (target.filename().empty() && target.has_relative_path()) target = target.parent_path();
  auto status = core::file_status(target);
  if (status.has_value() && status->type == core::EntryType::File) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : target;
    if (folder.filename() == "Editor") return Located{target, folder.has_parent_path() ? folder.parent_path() : target};
    return Located{target, folder};
  }
  if (status.has_value() && status->type == core::EntryType::Directory) {
    for (std::string_view name : kEditorProgramNames) {
      const fs::path candidate = target / "Editor" / core::path_from_utf8(name);
      if (regular_file_at(candidate)) return Located{candidate, target};
    }
    for (std::string_view name : kEditorProgramNames) {
      const fs::path candidate = target / core::path_from_utf8(name);
      if (!regular_file_at(candidate)) continue;
      const bool in_editor = target.filename() == "Editor" && target.has_parent_path();
      return Located{candidate, in_editor ? target.parent_path() : target};
    }
    return unexpected(EditorVerifyError{std::string(kEditorVerifyExeMissing),
                                        "no Unity.exe under " + path_text(target) +
                                            " (tried Editor/Unity.exe, Unity.exe)",
                                        std::nullopt});
  }
  return unexpected(
      EditorVerifyError{std::string(kEditorVerifyTargetMissing), path_text(target) + " does not exist", std::nullopt});
}

// The trimmed text, then the part before its first " ", "-" or "_" when it has one.
std::optional<UnityVersion> parse_version_text(std::string_view raw) {
  const std::string_view trimmed = core::trim_unicode_white_space(raw);
  if (auto version = parse_unity_version(trimmed)) return version;
  const std::size_t cut = trimmed.find_first_of(" -_");
  if (cut == std::string_view::npos) return std::nullopt;
  return parse_unity_version(trimmed.substr(0, cut));
}

}  // namespace

Result<EditorVerification, EditorVerifyError> verify_unity_editor(const fs::path& target,
                                                                  const platform::FileVersionSource& source) {
  TELVO_TRY(const Located located, locate_executable(target));
  const std::string executable = path_text(located.executable);
  auto texts = source.read_file_version(located.executable);
  if (!texts.has_value()) {
    return unexpected(EditorVerifyError{std::string(kEditorVerifyIdentityUnreadable), texts.error(), executable});
  }
  for (const std::string& text : *texts) {
    std::optional<UnityVersion> version = parse_version_text(text);
    if (!version) continue;
    EditorVerification verification;
    verification.editor_root = path_text(located.root);
    verification.executable = executable;
    verification.version = version->text;
    verification.china_distribution = version->china_suffix.has_value();
    verification.classification = classify_editor_version(*version);
    return verification;
  }
  std::string joined;
  for (const std::string& text : *texts) {
    if (!joined.empty()) joined += " | ";
    joined += text;
  }
  return unexpected(EditorVerifyError{std::string(kEditorVerifyNotAnEditor),
                                      "version resource readable but no complete Unity editor version in: " + joined,
                                      executable});
}

Result<EditorVerification, EditorVerifyError> verify_editor_install(const fs::path& target) {
  return verify_unity_editor(target, platform::system_file_version_source());
}

std::vector<DeploymentObservation> observe_editor_candidates(const fs::path& root,
                                                             std::span<const std::string_view> versions,
                                                             const platform::FileVersionSource& source) {
  std::vector<DeploymentObservation> observations;
  for (std::string_view wanted : versions) {
    const fs::path folder = root / core::path_from_utf8(wanted);
    DeploymentObservation observation;
    observation.component = "unity_editor";
    observation.location = path_text(folder);
    if (!core::file_status(folder).has_value()) {
      observation.presence = DeploymentReason::missing;
      observation.version = std::string(wanted);
    } else if (auto verification = verify_unity_editor(folder, source); !verification.has_value()) {
      observation.presence = DeploymentReason::detection_failed;
    } else {
      const bool accepted = verification->version == kGlobalEditorVersion || verification->version == kChinaEditorVersion;
      observation.presence = accepted ? DeploymentReason::verified : DeploymentReason::unsuitable;
      observation.version = verification->version;
    }
    observations.push_back(std::move(observation));
  }
  return observations;
}

}  // namespace telvo::orchestrator
