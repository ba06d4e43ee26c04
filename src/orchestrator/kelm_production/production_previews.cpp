#include "orchestrator/kelm_production/production_previews.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/io_error.hpp"
#include "core/path_compare.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::string_view kPreviewPrefix = ".telvo/previews/";
constexpr std::array<std::uint8_t, 8> kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

bool is_piece(std::string_view piece) {
  if (piece.empty() || !core::is_id_char(piece.front())) return false;
  return std::all_of(piece.begin(), piece.end(), [](char c) { return core::is_id_char(c) || c == '.'; });
}

core::AppErrorV1 outside_folder(std::string_view preview_path) {
  std::string message = "A preview path is outside the work project's preview folder: ";
  message.append(preview_path);
  return build_kelm_production_error(kelm_codes::preview_invalid, std::move(message));
}

core::AppErrorV1 preview_missing(std::string_view preview_path, const core::IoError& error) {
  std::string message(preview_path);
  message.append(": ").append(error.to_string());
  return build_kelm_production_error(kelm_codes::preview_missing, std::move(message));
}

// A checked file that changed before it was read: a stale handle where the C library knows the code
// (MinGW's does not).
#ifdef ESTALE
constexpr int kChangedSinceCheck = ESTALE;
#else
constexpr int kChangedSinceCheck = EIO;
#endif


// A preview checked by validate: where it resolved to and which file it was.
struct CheckedPreview {
  std::filesystem::path resolved;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

Result<CheckedPreview, core::AppErrorV1> check_preview(const std::filesystem::path& project_root,
                                                       std::string_view preview_path) {
  if (!is_valid_preview_path(preview_path)) return unexpected(outside_folder(preview_path));
  auto root = core::canonical_path(project_root);
  if (!root) return unexpected(build_kelm_production_error(kelm_codes::project_missing, root.error().to_string()));
  std::filesystem::path candidate = project_root;
  std::string_view rest = preview_path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    candidate /= core::path_from_utf8(std::string(rest.substr(0, slash)));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  const auto info = core::link_status(candidate);
  if (!info) return unexpected(preview_missing(preview_path, info.error()));
  if (info->type != core::EntryType::File || info->size < 1 || info->size > kMaxPreviewBytes) {
    std::string message = "A preview is not a bounded image file: ";
    message.append(preview_path);
    return unexpected(build_kelm_production_error(kelm_codes::preview_unusable, std::move(message)));
  }
  auto resolved = core::canonical_path(candidate);
  if (!resolved) return unexpected(preview_missing(preview_path, resolved.error()));
  if (!core::path_within_by_components(*resolved, *root)) return unexpected(outside_folder(preview_path));
  return CheckedPreview{std::move(*resolved), info->device, info->inode};
}

// Reads at most `limit` bytes; the read count tells a caller whether the file held more.
Result<std::string, core::IoError> read_bounded(core::File& file, std::size_t limit) {
  return core::read_up_to(file, limit);
}

// Opens the checked file without following a link and confirms by its descriptor that it is the
// file checked and still bounded; then reads at most one byte past the bound.
Result<std::string, core::IoError> read_checked_preview(const CheckedPreview& checked) {
  TELVO_TRY(core::File file, core::open_regular_file(checked.resolved, core::LinkPolicy::Refuse));
  TELVO_TRY(const core::FileStatus info, file.status());
  if (info.type != core::EntryType::File || info.device != checked.device || info.inode != checked.inode ||
      info.size < 1 || info.size > kMaxPreviewBytes) {
    return unexpected(core::IoError::from_errno(kChangedSinceCheck));
  }
  return read_bounded(file, kMaxPreviewBytes + 1);
}

Result<std::string, core::IoError> read_still(const std::filesystem::path& still) {
  // The run's stills folder and the store's "stills" may not be links.
  TELVO_TRY_VOID(core::check_store_folder(still.parent_path()));
  TELVO_TRY(core::File file, core::open_regular_file(still));
  return read_bounded(file, kMaxPreviewBytes + 1);
}

bool is_bounded_png(std::string_view bytes) {
  return bytes.size() >= kPngSignature.size() && bytes.size() <= kMaxPreviewBytes &&
         std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

void append_facts_previews(const ProductionRun& run, std::vector<std::string>& out) {
  const json::Value* facts = run.result.get("facts");
  const json::Value* previews = facts ? facts->get("previews") : nullptr;
  if (!previews || !previews->is_array()) return;
  for (const json::Value& entry : previews->as_array()) {
    const json::Value* path = entry.get("path");
    if (path && path->is_string()) out.push_back(path->as_string());
  }
}

}  // namespace

bool is_valid_preview_path(std::string_view path) {
  if (path.size() > 512 || !path.starts_with(kPreviewPrefix)) return false;
  const std::string_view rest = path.substr(kPreviewPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view folder = rest.substr(0, slash);
  const std::string_view file = rest.substr(slash + 1);
  return is_piece(folder) && is_piece(file) && file.ends_with(".png");
}

Result<std::filesystem::path, core::AppErrorV1> validate_preview_image(const std::filesystem::path& project_root,
                                                                       std::string_view preview_path) {
  TELVO_TRY(CheckedPreview checked, check_preview(project_root, preview_path));
  return std::move(checked.resolved);
}

std::vector<std::string> get_facts_previews(const ProductionRun& run) {
  std::vector<std::string> previews;
  append_facts_previews(run, previews);
  for (const PrefabCandidate& candidate : run.prefabs) {
    if (candidate.preview) previews.push_back(*candidate.preview);
  }
  return previews;
}

std::vector<std::string> get_still_previews(const ProductionRun& run) {
  std::vector<std::string> previews;
  append_facts_previews(run, previews);
  return previews;
}

Result<std::string, core::AppErrorV1> read_production_preview(KelmProductionAccess& access,
                                                              std::string_view run_id,
                                                              std::string_view preview_path) {
  TELVO_TRY(ProductionRun run, access.load_production_run(run_id));
  const std::vector<std::string> listed = get_facts_previews(run);
  if (std::find(listed.begin(), listed.end(), preview_path) == listed.end()) {
    return unexpected(build_kelm_production_error(
        kelm_codes::preview_unknown, "This run reports another set of previews. Read the run again."));
  }
  std::string bytes;
  auto checked = check_preview(run.project_root, preview_path);
  if (checked) {
    auto read = read_checked_preview(*checked);
    if (!read) return unexpected(build_kelm_production_error(kelm_codes::preview_missing, read.error().to_string()));
    bytes = std::move(*read);
  } else {
    auto still = read_still(make_still_image_path(access.store_root(), run.run_id, preview_path));
    if (!still) return unexpected(std::move(checked).error());
    bytes = std::move(*still);
  }
  if (!is_bounded_png(bytes)) {
    return unexpected(build_kelm_production_error(kelm_codes::preview_invalid, "The preview file is not a bounded PNG image."));
  }
  return bytes;
}

std::filesystem::path make_still_image_path(const std::filesystem::path& store_root, std::string_view run_id,
                                            std::string_view preview_path) {
  std::string name(preview_path);
  std::replace(name.begin(), name.end(), '/', '_');
  return store_root / "stills" / core::path_from_utf8(std::string(run_id)) / core::path_from_utf8(name);
}

void store_run_stills(const std::filesystem::path& store_root, const ProductionRun& run) {
  const std::vector<std::string> previews = get_still_previews(run);
  if (previews.empty()) return;
  const std::filesystem::path folder = store_root / "stills" / core::path_from_utf8(run.run_id);
  // Nothing is copied into or removed from a stills folder reached through a link.
  if (!kelm_store_folder(store_root, "stills") || !core::check_store_folder(folder)) return;
  if (!core::ensure_directories(folder)) return;
  std::vector<std::filesystem::path> stills;
  stills.reserve(previews.size());
  for (const std::string& preview : previews) {
    std::filesystem::path still = make_still_image_path(store_root, run.run_id, preview);
    stills.push_back(still);
    if (core::file_status(still)) continue;  // a still is never replaced
    auto checked = check_preview(run.project_root, preview);
    if (!checked) continue;
    auto bytes = read_checked_preview(*checked);
    if (!bytes || bytes->size() > kMaxPreviewBytes) continue;
    std::filesystem::path pending = still;
    pending.replace_extension("pending");
    if (!core::write_file_flushed(pending, *bytes)) continue;
    (void)core::rename_path(pending, still);
  }
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return;
  std::vector<std::filesystem::path> stale;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    if (!core::paths_contain(it->path(), stills)) stale.push_back(it->path());
  }
  // A file, a link or an empty folder goes; anything else stays.
  for (const auto& path : stale) {
    if (!core::remove_file_if_exists(path)) (void)core::remove_empty_directory(path);
  }
}

}  // namespace telvo::orchestrator
