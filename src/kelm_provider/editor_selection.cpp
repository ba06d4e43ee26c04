#include "kelm_provider/editor_selection.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace telvo::kelm_provider {

namespace {

bool take_number(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
  if (n == 0) return false;
  text.remove_prefix(n);
  return true;
}

bool take_char(std::string_view& text, std::string_view allowed) {
  if (text.empty() || allowed.find(text.front()) == std::string_view::npos) return false;
  text.remove_prefix(1);
  return true;
}

// A text in double quotes with quotes and backslashes escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

bool parses_as_unity_version(std::string_view text) {
  return take_number(text) && take_char(text, ".") && take_number(text) && take_char(text, ".") &&
         take_number(text) && take_char(text, "abcfpx") && take_number(text) && text.empty();
}

std::optional<std::string> find_editor_version_in_path(const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (const auto& part : path) names.push_back(part.string());
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (parses_as_unity_version(*it)) return *it;
  }
  return std::nullopt;
}

EditorListing list_installed_editors(const std::filesystem::path& root) {
  EditorListing listing;
  std::error_code error;
  if (root.empty() || !std::filesystem::is_directory(root, error)) return listing;
  std::filesystem::directory_iterator it(root, error);
  if (error) {
    listing.kind = EditorListing::Kind::Failed;
    listing.error = error.message();
    return listing;
  }
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    if (!parses_as_unity_version(name)) continue;
    if (!std::filesystem::is_regular_file(entry.path() / "Editor" / "Unity", error)) continue;
    listing.editors.push_back(InstalledEditor{entry.path(), name});
  }
  std::sort(listing.editors.begin(), listing.editors.end(),
            [](const InstalledEditor& a, const InstalledEditor& b) { return a.folder < b.folder; });
  if (!listing.editors.empty()) listing.kind = EditorListing::Kind::Found;
  return listing;
}

EditorSelection resolve_editor_selection(const std::optional<std::filesystem::path>& explicit_editor,
                                         const EditorListing& listing) {
  EditorSelection selection;
  if (explicit_editor) {
    selection.kind = EditorSelection::Kind::Explicit;
    selection.explicit_path = *explicit_editor;
    return selection;
  }
  switch (listing.kind) {
    case EditorListing::Kind::NothingFound:
      selection.reason = "NotDetected";
      return selection;
    case EditorListing::Kind::Failed:
      selection.reason = "DetectionFailed { reason: " + debug_quoted(listing.error) + " }";
      return selection;
    case EditorListing::Kind::Found:
      break;
  }
  for (const InstalledEditor& editor : listing.editors) {
    if (editor.version == kProductionTargetVersion) {
      selection.kind = EditorSelection::Kind::Detected;
      selection.detected = editor;
      return selection;
    }
  }
  std::string versions;
  for (const InstalledEditor& editor : listing.editors) {
    if (!versions.empty()) versions += ", ";
    versions += debug_quoted(editor.version);
  }
  selection.reason = "NoProductionTarget { observed_versions: [" + versions + "] }";
  return selection;
}

}  // namespace telvo::kelm_provider
