#include "orchestrator/kelm_production/turntable_frames.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/release_store.hpp"

namespace telvo::orchestrator {

namespace {

constexpr std::size_t kMaxFolderLength = 160;
constexpr std::array<char, 8> kPngSignatureChars = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

std::string frame_relative_text(std::string_view folder, std::uint32_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%02u.png", index);
  std::string text = ".telvo/turntables/";
  text.append(folder).append(name);
  return text;
}

core::AppErrorV1 outside_folder(const std::string& relative) {
  return build_kelm_production_error(
      kelm_codes::turntable_invalid, "A turntable frame is outside the work project's turntable folder: " + relative);
}

core::AppErrorV1 frame_missing(const std::string& relative, const std::string& why) {
  return build_kelm_production_error(kelm_codes::turntable_missing, relative + ": " + why);
}

}  // namespace

bool is_valid_turntable_folder(std::string_view folder) {
  if (folder.empty() || folder.size() > kMaxFolderLength || !core::is_alnum(folder.front())) return false;
  return std::all_of(folder.begin(), folder.end(), [](char c) { return core::is_id_char(c); });
}

Result<std::filesystem::path, core::AppErrorV1> check_turntable_frame(const std::filesystem::path& project_root,
                                                                      std::string_view folder, std::uint32_t index) {
  const std::string relative = frame_relative_text(folder, index);
  if (!is_valid_turntable_folder(folder) || index >= kTurntableFrameCount) return unexpected(outside_folder(relative));
  const auto root = core::canonical_path(project_root);
  if (!root) return unexpected(build_kelm_production_error(kelm_codes::project_missing, root.error().to_string()));
  const std::filesystem::path frame = project_root / ".telvo" / "turntables" / core::path_from_utf8(std::string(folder)) /
                                      core::path_from_utf8(relative.substr(relative.rfind('/') + 1));
  const auto status = core::link_status(frame);
  if (!status) return unexpected(frame_missing(relative, status.error().to_string()));
  if (status->type != core::EntryType::File || status->size < 1 || status->size > kMaxTurntableFrameBytes) {
    return unexpected(build_kelm_production_error(kelm_codes::turntable_unusable,
                                                        "A turntable frame is not a bounded image file: " + relative));
  }
  auto resolved = core::canonical_path(frame);
  if (!resolved) return unexpected(frame_missing(relative, resolved.error().to_string()));
  if (!core::path_within_by_components(*resolved, *root)) return unexpected(outside_folder(relative));
  return std::move(*resolved);
}

Result<std::string, core::AppErrorV1> read_turntable_frame(KelmProductionAccess& access, std::string_view run_id,
                                                           std::uint32_t index) {
  TELVO_TRY(ProductionRun run, access.load_production_run(run_id));
  TELVO_TRY(ReleaseRecord record, load_release_record(access.store_root(), run_id));
  if (!record.turntable) {
    return unexpected(build_kelm_production_error(kelm_codes::turntable_missing, "This Avatar has no turntable yet."));
  }
  if (index >= record.turntable->frames) {
    return unexpected(build_kelm_production_error(kelm_codes::turntable_invalid, "The turntable has fewer frames."));
  }
  TELVO_TRY(std::filesystem::path path, check_turntable_frame(run.project_root, record.turntable->command_id, index));
  // One open of the checked path, without following a link; the read stops one byte past the
  // bound, so a file that grew since the check is refused rather than read whole.
  auto bytes = core::read_file(path, kMaxTurntableFrameBytes, core::LinkPolicy::Refuse);
  const auto not_bounded_png = [] {
    return build_kelm_production_error(kelm_codes::turntable_invalid, "The turntable frame is not a bounded PNG image.");
  };
  if (!bytes) {
    if (bytes.error().kind == core::IoErrc::TooLarge) return unexpected(not_bounded_png());
    return unexpected(build_kelm_production_error(kelm_codes::turntable_missing, bytes.error().to_string()));
  }
  if (bytes->size() < kPngSignatureChars.size() ||
      !std::equal(kPngSignatureChars.begin(), kPngSignatureChars.end(), bytes->begin())) {
    return unexpected(not_bounded_png());
  }
  return std::move(*bytes);
}

}  // namespace telvo::orchestrator
