#include "orchestrator/kelm_release/turntable_receipt.hpp"

#include <system_error>

#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/tree_removal.hpp"
#include "core/utf16.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/turntable_frames.hpp"

namespace telvo::orchestrator {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTurntablesFolder = ".telvo/turntables";

core::AppErrorV1 receipt_invalid(std::string message) {
  return build_kelm_production_error(kelm_codes::receipt_invalid, std::move(message));
}

bool is_unsigned_equal(const json::Value* value, std::uint64_t expected) {
  return value != nullptr && value->is_unsigned() && value->as_unsigned() == expected;
}

bool is_link(const fs::path& path) {
  auto status = core::link_status(path);
  return !status || status->type == core::EntryType::Symlink;
}

}  // namespace

Result<Turntable, core::AppErrorV1> validate_turntable_receipt(const json::Value& turntable,
                                                               const fs::path& project_root,
                                                               const std::string& unity_fingerprint,
                                                               const std::string& baked_at) {
  const json::Value* folder = turntable.is_object() ? turntable.get("folder") : nullptr;
  if (folder == nullptr || !folder->is_string()) return unexpected(receipt_invalid("The Bridge reported no turntable."));
  std::string_view text = folder->as_string();
  if (!text.starts_with(kTurntablesFolder) || text.size() <= kTurntablesFolder.size() ||
      text[kTurntablesFolder.size()] != '/' || !is_valid_turntable_folder(text.substr(kTurntablesFolder.size() + 1))) {
    return unexpected(receipt_invalid("The turntable folder is outside the work project's turntable folder."));
  }
  const std::string name(text.substr(kTurntablesFolder.size() + 1));
  if (!is_unsigned_equal(turntable.get("frames"), kTurntableFrameCount) ||
      !is_unsigned_equal(turntable.get("size"), kTurntableFrameSize)) {
    return unexpected(receipt_invalid("The turntable has another frame count or size."));
  }
  for (std::uint32_t index = 0; index < kTurntableFrameCount; ++index) {
    auto frame = check_turntable_frame(project_root, name, index);
    if (!frame) return unexpected(receipt_invalid("Frame " + std::to_string(index) + ": " + frame.error().code));
  }
  return Turntable{name, kTurntableFrameCount, kTurntableFrameSize, baked_at, unity_fingerprint};
}

void prune_turntable_folders(const fs::path& project_root, std::optional<std::string_view> keep) {
  const fs::path telvo = project_root / ".telvo";
  const fs::path turntables = telvo / "turntables";
  // A link on the way would take the removals outside the work project.
  if (is_link(telvo) || is_link(turntables)) return;
  auto entries = core::list_directory(turntables);
  if (!entries) return;
  for (const core::DirectoryEntry& entry : *entries) {
    if (keep && entry.name == *keep) continue;
    const fs::path path = turntables / entry.file_name;
    auto status = core::link_status(path);
    if (!status) continue;
    if (status->type == core::EntryType::Symlink) {
      (void)core::remove_file(path);
    } else if (status->type == core::EntryType::Directory) {
      (void)core::remove_tree_no_follow(path);
    }
  }
}

}  // namespace telvo::orchestrator
