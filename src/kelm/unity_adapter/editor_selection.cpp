#include "kelm/unity_adapter/editor_selection.hpp"

#include <algorithm>
#include <utility>

#include "core/file.hpp"
#include "core/utf16.hpp"
#include "orchestrator/environment/installed_editors.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::kelm {
namespace {

bool accepted_version(std::string_view version) { return version == "2022.3.22f1" || version == "2022.3.22f1c1"; }

bool china_build(const orchestrator::ProductionEditor& editor) { return editor.version.ends_with("c1"); }

}  // namespace

std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path) {
  auto status = core::link_status(path);
  if (!status || status->type != core::EntryType::File || status->modified.seconds < 0) return std::nullopt;
  return FileStamp{status->size, static_cast<std::uint64_t>(status->modified.seconds),
                   static_cast<std::uint32_t>(status->modified.nanoseconds)};
}

EditorSelection::EditorSelection(EditorVerifier verifier, std::vector<std::filesystem::path> editor_roots,
                                 std::optional<std::filesystem::path> configured)
    : verifier_(std::move(verifier)), editor_roots_(std::move(editor_roots)), configured_(std::move(configured)) {}

Result<orchestrator::ProductionEditor, core::AppErrorV1> EditorSelection::select_production_editor(
    std::string_view path) const {
  std::optional<VerifiedEditor> verified;
  if (verifier_ && !path.empty()) verified = verifier_(core::path_from_utf8(path));
  if (!verified || !accepted_version(verified->version)) {
    return unexpected(
        orchestrator::build_kelm_production_error(orchestrator::kelm_codes::editor_unavailable, std::string(kEditorUnavailableMessage)));
  }
  return orchestrator::ProductionEditor{std::move(verified->executable), std::move(verified->version)};
}

std::optional<orchestrator::ProductionEditor> EditorSelection::verify_editor_cached(
    const std::filesystem::path& candidate) {
  auto verify = [&]() -> std::optional<orchestrator::ProductionEditor> {
    auto selected = select_production_editor(core::path_utf8_lossy(candidate));
    if (!selected) return std::nullopt;
    return std::move(*selected);
  };
  const std::optional<FileStamp> first = regular_file_stamp(candidate);
  if (!first) return verify();
  {
    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(candidate);
    if (it != cache_.end() && it->second.stamp == *first) return it->second.editor;
  }
  std::optional<orchestrator::ProductionEditor> editor = verify();
  // Kept only when the file did not change while it was verified.
  const std::optional<FileStamp> second = regular_file_stamp(candidate);
  if (second && *second == *first) {
    std::lock_guard lock(cache_mutex_);
    cache_[candidate] = CacheEntry{*first, editor};
    while (cache_.size() > kEditorCacheCapacity) cache_.erase(cache_.begin());
  }
  return editor;
}

std::vector<orchestrator::ProductionEditor> EditorSelection::list_production_editors() {
  std::vector<std::filesystem::path> candidates;
  if (configured_) candidates.push_back(*configured_);
  for (const auto& root : editor_roots_) {
    const orchestrator::EditorListing listing = orchestrator::list_installed_editors(root);
    for (const auto& installed : listing.editors) candidates.push_back(installed.folder);
  }
  std::vector<orchestrator::ProductionEditor> editors;
  for (const auto& candidate : candidates) {
    std::optional<orchestrator::ProductionEditor> editor = verify_editor_cached(candidate);
    if (!editor) continue;
    const bool seen = std::any_of(editors.begin(), editors.end(),
                                  [&](const orchestrator::ProductionEditor& kept) { return kept.path == editor->path; });
    if (!seen) editors.push_back(std::move(*editor));
  }
  std::sort(editors.begin(), editors.end(),
            [](const orchestrator::ProductionEditor& a, const orchestrator::ProductionEditor& b) {
              if (china_build(a) != china_build(b)) return !china_build(a);
              return a.path < b.path;
            });
  return editors;
}

}  // namespace telvo::kelm
