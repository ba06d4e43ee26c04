#include "kelm_provider/editor_selection.hpp"


namespace telvo::kelm_provider {

using orchestrator::EditorListing;

EditorSelection resolve_editor_selection(const std::optional<std::filesystem::path>& explicit_editor,
                                         const EditorListing& listing) {
  EditorSelection selection;
  if (explicit_editor) {
    selection.kind = EditorSelection::Kind::Explicit;
    selection.explicit_path = *explicit_editor;
    return selection;
  }
  switch (listing.kind) {
    case EditorListing::Kind::NoEditors: selection.reason = "no editor is installed"; return selection;
    case EditorListing::Kind::RootUnreadable:
      selection.reason = "the editors root cannot be read: " + listing.error;
      return selection;
    case EditorListing::Kind::Editors:
      break;
  }
  for (const orchestrator::InstalledEditor& editor : listing.editors) {
    if (editor.version.text == orchestrator::kProductionTargetVersion) {
      selection.kind = EditorSelection::Kind::Detected;
      selection.detected = editor;
      return selection;
    }
  }
  std::string versions;
  for (const orchestrator::InstalledEditor& editor : listing.editors) {
    if (!versions.empty()) versions += ", ";
    versions += editor.version.text;
  }
  selection.reason = "only other versions are installed: " + versions;
  return selection;
}

unity_bridge::JobEditorSelection job_editor_selection(const EditorSelection& selection, const EditorListing& listing) {
  using Job = unity_bridge::JobEditorSelection;
  Job out;
  switch (selection.kind) {
    case EditorSelection::Kind::Explicit:
      out.kind = Job::Kind::confirmed;
      out.editor_path = selection.explicit_path;
      return out;
    case EditorSelection::Kind::Detected:
      out.kind = Job::Kind::awaiting_confirmation;
      out.editor_path = selection.detected.folder;
      out.version_text = selection.detected.version.text;
      return out;
    case EditorSelection::Kind::Unusable:
      break;
  }
  out.kind = Job::Kind::unavailable;
  switch (listing.kind) {
    case EditorListing::Kind::NoEditors:
      out.reason = Job::Unavailable::no_editor_found;
      break;
    case EditorListing::Kind::RootUnreadable:
      out.reason = Job::Unavailable::detection_failed;
      out.failure = listing.error;
      break;
    case EditorListing::Kind::Editors:
      out.reason = Job::Unavailable::off_target;
      for (const orchestrator::InstalledEditor& editor : listing.editors) {
        out.off_target_versions.push_back(editor.version.text);
      }
      break;
  }
  return out;
}

}  // namespace telvo::kelm_provider
