// The production editor: which Unity editors a Kelm run may use and the check of one editor
// path. Only the exact builds "2022.3.22f1" and "2022.3.22f1c1" are accepted. Listings go
// through a cache of verification outcomes keyed by the candidate path and its file stamp
// (at most 128 entries; the smallest paths are evicted first).
//
// The verification itself (finding the executable and reading its version) is handed in as an
// `EditorVerifier`, so the cache and the selection rules do not depend on how a platform tells
// an editor's version.
//
// Threads: an EditorSelection may be used from any number of threads; its cache lock is held only
// for look-ups and stores, never while verifying.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "kelm/unity_adapter/kelm_production_adapter.hpp"
#include "orchestrator/kelm_production/production_run.hpp"

namespace telvo::kelm {

// What a verified editor install gives: the executable's path and the complete version text.
struct VerifiedEditor {
  std::string executable;
  std::string version;
};
// Verifies an editor from the path of its executable, its "Editor" folder or its install root;
// none when it is not a verifiable editor.
using EditorVerifier = std::function<std::optional<VerifiedEditor>(const std::filesystem::path&)>;

inline constexpr std::size_t kEditorCacheCapacity = 128;
inline constexpr std::string_view kEditorUnavailableMessage =
    "No verified 2022.3.22f1 / 2022.3.22f1c1 Editor. Prepare it in Avatar environment settings.";

// The stamp of a regular file itself (a final link is not followed); none for anything else or
// a time before 1970.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);

class EditorSelection {
 public:
  // `editor_roots`: folders below which editors are installed; `configured`: the editor named at
  // start-up (executable or folder), if any.
  EditorSelection(EditorVerifier verifier, std::vector<std::filesystem::path> editor_roots,
                  std::optional<std::filesystem::path> configured);

  // The verified editor at `path`, or "editor_unavailable".
  Result<orchestrator::ProductionEditor, core::AppErrorV1> select_production_editor(std::string_view path) const;
  // The accepted editors: configured first, then each root's installs; duplicates by path
  // dropped; versions without the "c1" suffix first, then by path. Never fails.
  std::vector<orchestrator::ProductionEditor> list_production_editors();
  // `select_production_editor` through the cache; a refusal is none.
  std::optional<orchestrator::ProductionEditor> verify_editor_cached(const std::filesystem::path& candidate);

 private:
  struct CacheEntry {
    FileStamp stamp;
    std::optional<orchestrator::ProductionEditor> editor;
  };

  EditorVerifier verifier_;
  std::vector<std::filesystem::path> editor_roots_;
  std::optional<std::filesystem::path> configured_;
  std::mutex cache_mutex_;  // "editor cache"
  std::map<std::filesystem::path, CacheEntry> cache_;
};

}  // namespace telvo::kelm
