#include "acquisition/warehouse/zip_intake.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <system_error>

#include "acquisition/common/artifact_inspection.hpp"
#include "acquisition/common/library_error_codes.hpp"
#include "acquisition/warehouse/replacement_records.hpp"
#include "core/utf16.hpp"
#include "formats/zip_archive.hpp"
#include "formats/zip_entry_names.hpp"
#include "formats/zip_extraction.hpp"
#include "formats/zip_read_ahead.hpp"
#include "bdl_store/archive_members.hpp"
#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "core/sha256.hpp"

namespace telvo::acquisition {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kExpansionBufferSize = 1 << 20;
constexpr std::uint64_t kExpansionProgressBlock = std::uint64_t{16} << 20;
// 10,000 entries and 8 GiB in all, the rules every ZIP extraction of ours follows.
const formats::ZipExtractionLimits kZipLimits{};

using Code = std::string;
using Step = Result<void, Code>;

Unexpected<Code> fail(std::string_view code) { return unexpected(Code(code)); }

bool valid_copy_id(std::string_view id) { return core::is_id_text(id, 128); }

std::size_t component_count(std::string_view relative) {
  std::size_t count = 0;
  for (const auto& part : core::path_from_utf8(relative)) {
    if (!part.empty() && part != "." && part != "/") ++count;
  }
  return count;
}

// Through core's file layer: std::filesystem takes no link for one on Windows (junctions and
// symbolic links read as the folders they name).
std::optional<core::FileStatus> lstat_of(const fs::path& path) {
  auto status = core::link_status(path);
  if (!status) return std::nullopt;
  return *status;
}

bool is_real_directory(const core::FileStatus& status) { return status.type == core::EntryType::Directory; }

struct Expanded {
  std::uint64_t files = 0;
  std::uint64_t candidates = 0;
};

class Expansion {
 public:
  Expansion(bdl_store::BdlStore& store, const fs::path& root, const bdl_store::ArtifactCopy& copy,
            std::string_view now, const CancelCheck& is_cancelled,
            const ExpansionProgress& on_progress)
      : store_(store), root_(root), copy_(copy), now_(now), is_cancelled_(is_cancelled),
        on_progress_(on_progress) {}

  // The guards are released before the record of the item folder may go.
  ~Expansion() {
    temporary_guard_.reset();
    old_guard_.reset();
    if (record_) record_->finish(std::array{temporary_, old_});
  }

  Result<Expanded, Code> run();

 private:
  bool cancelled() const { return is_cancelled_ && is_cancelled_(); }
  Step locate();
  Step check_existing_expansion();
  Step write_entry(formats::ZipReadAhead& pieces, const formats::PlannedZipEntry& entry,
                   const fs::path& destination);
  Step swap_and_record();

  bdl_store::BdlStore& store_;
  const fs::path& root_;
  const bdl_store::ArtifactCopy& copy_;
  std::string_view now_;
  const CancelCheck& is_cancelled_;
  const ExpansionProgress& on_progress_;

  fs::path canonical_root_;
  fs::path entry_folder_;
  fs::path expanded_dir_;
  fs::path target_;
  fs::path temporary_;
  fs::path old_;
  std::optional<ReplacementRecord> record_;
  std::optional<ExpansionDirGuard> temporary_guard_;
  std::optional<ExpansionDirGuard> old_guard_;
  std::vector<bdl_store::ExpandedArchiveMember> members_;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t candidates_ = 0;
};

Step Expansion::locate() {
  if (!valid_copy_id(copy_.copy_id)) return fail("zip_unsafe_path");
  auto canonical_root = core::canonical_path(root_);
  if (!canonical_root) return fail("expansion_io_failed");
  canonical_root_ = std::move(*canonical_root);

  const fs::path stored(core::path_from_utf8(copy_.stored_path));
  const auto stored_status = core::link_status(stored);
  if (!stored_status) return fail("expansion_io_failed");
  if (stored_status->type == core::EntryType::Directory || stored_status->type == core::EntryType::Symlink) {
    return fail("zip_unsafe_path");
  }
  const auto canonical_stored = core::canonical_path(stored);
  if (!canonical_stored) return fail("expansion_io_failed");
  if (!core::path_within_by_components(*canonical_stored, canonical_root_)) return fail("zip_unsafe_path");

  TELVO_TRY(const std::string digest, digest_file_cancellable(stored, is_cancelled_));
  if (digest != copy_.artifact_sha256) return fail("expansion_content_changed");

  fs::path folder = stored;
  for (std::size_t n = component_count(copy_.relative_path); n > 0; --n) folder = folder.parent_path();
  auto entry_folder = core::canonical_path(folder);
  if (!entry_folder) return fail("expansion_io_failed");
  entry_folder_ = std::move(*entry_folder);
  if (!core::path_within_by_components(entry_folder_, canonical_root_) ||
      core::paths_equal_by_components(entry_folder_, canonical_root_)) {
    return fail("zip_unsafe_path");
  }

  expanded_dir_ = entry_folder_ / "expanded";
  if (!lstat_of(expanded_dir_)) {
    if (auto made = core::create_new_directory(expanded_dir_); !made && made.error().os_code != EEXIST) {
      return fail("expansion_io_failed");
    }
  }
  const auto expanded_status = lstat_of(expanded_dir_);
  if (!expanded_status) return fail("expansion_io_failed");
  if (!is_real_directory(*expanded_status)) return fail("zip_unsafe_path");
  target_ = expanded_dir_ / core::path_from_utf8(copy_.copy_id);
  return {};
}

Step Expansion::check_existing_expansion() {
  const auto status = lstat_of(target_);
  if (!status) return {};
  if (!is_real_directory(*status)) return fail("expansion_content_changed");
  auto members = bdl_store::list_archive_members(store_, copy_.copy_id);
  if (!members) return fail("expansion_store_failed");
  std::map<fs::path, std::string> recorded;
  for (const auto& member : *members) recorded.emplace(core::path_from_utf8(member.stored_path), member.artifact_sha256);
  std::vector<fs::path> files;
  TELVO_TRY_VOID(collect_expansion_files(target_, files));
  for (const fs::path& file : files) {
    const auto found = recorded.find(file);
    if (found == recorded.end() || file_digest_differs(file, is_cancelled_, found->second)) {
      return fail(cancelled() ? "cancelled" : "expansion_content_changed");
    }
  }
  return {};
}

Step Expansion::write_entry(formats::ZipReadAhead& pieces, const formats::PlannedZipEntry& entry,
                            const fs::path& destination) {
  if (!core::ensure_directories(destination.parent_path())) return fail("expansion_io_failed");
  auto out = core::open_new_file(destination);
  if (!out) return fail("expansion_io_failed");
  core::Sha256 digest;
  // The helper inflates the next pieces while this thread hashes and writes this one.
  while (true) {
    if (cancelled()) return fail("cancelled");
    TELVO_TRY(const formats::ZipReadAhead::Piece piece, pieces.next());
    if (piece.bytes.empty()) break;
    bytes_written_ = piece.written;
    digest.update(piece.bytes);
    if (!out->write_all(std::string_view(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size()))) {
      return fail("expansion_io_failed");
    }
    const std::uint64_t before = bytes_written_ - piece.bytes.size();
    if (before / kExpansionProgressBlock != bytes_written_ / kExpansionProgressBlock && on_progress_) {
      on_progress_(members_.size(), bytes_written_);
    }
  }
  // The data reaches the disk with one file-system flush before the swap, not one per file.
  const auto extension = formats::last_component_extension(entry.member_path);
  if (extension && core::ascii_iequals(*extension, "unitypackage")) ++candidates_;
  fs::path stored = entry_folder_ / "expanded" / core::path_from_utf8(copy_.copy_id) / core::path_from_utf8(entry.member_path);
  members_.push_back({entry.member_path, "expanded/" + copy_.copy_id + "/" + entry.member_path,
                      core::path_utf8_lossy(stored), std::string(core::kSha256Prefix) + digest.finish_hex(),
                      entry.declared_size});
  if (on_progress_) on_progress_(members_.size(), bytes_written_);
  if (!out->close()) return fail("expansion_io_failed");
  return {};
}

Step Expansion::swap_and_record() {
  const bool moved_aside = lstat_of(target_).has_value();
  if (moved_aside) {
    if (!core::rename_path(target_, old_)) return fail("expansion_io_failed");
    old_guard_.emplace(old_, canonical_root_);
  }
  if (!core::rename_path(temporary_, target_)) {
    if (!moved_aside) return fail("expansion_io_failed");
    if (core::rename_path(old_, target_)) return fail("expansion_io_failed");
    old_guard_->keep();
    return fail("expansion_recovery_required");
  }
  (void)core::sync_directory(expanded_dir_);
  auto recorded = bdl_store::record_archive_member_copies(store_, copy_, members_, now_);
  if (recorded) return {};
  if (!core::rename_path(target_, temporary_)) {
    if (old_guard_) old_guard_->keep();
    return fail("expansion_recovery_required");
  }
  if (moved_aside && !core::rename_path(old_, target_)) {
    old_guard_->keep();
    return fail("expansion_recovery_required");
  }
  return fail("expansion_store_failed");
}

Result<Expanded, Code> Expansion::run() {
  TELVO_TRY_VOID(locate());
  TELVO_TRY_VOID(check_existing_expansion());

  auto file = core::open_regular_file(core::path_from_utf8(copy_.stored_path), core::LinkPolicy::Refuse);
  if (!file) return fail("expansion_io_failed");
  auto archive = formats::ZipArchive::open(std::move(file).value());
  if (!archive) return fail("zip_invalid");
  TELVO_TRY(const std::vector<formats::PlannedZipEntry> planned,
            formats::plan_zip_extraction(*archive, kZipLimits, is_cancelled_));

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::string n = std::to_string(nanos < 0 ? 0 : nanos);
  temporary_ = expanded_dir_ / core::path_from_utf8(".telvo-expand-" + n);
  old_ = expanded_dir_ / core::path_from_utf8(".telvo-expand-old-" + n);
  // The item folder is recorded before the first expansion name exists, for the start-up recovery.
  const auto item_folder = item_folder_of(canonical_root_, entry_folder_);
  if (!item_folder) return fail("zip_unsafe_path");
  auto record = ReplacementRecord::begin(canonical_root_, *item_folder);
  if (!record) return fail("expansion_io_failed");
  record_.emplace(std::move(*record));
  temporary_guard_.emplace(temporary_, canonical_root_);
  if (!core::create_new_directory(temporary_)) return fail("expansion_io_failed");
  formats::ZipReadAhead pieces(*archive, planned, kZipLimits, bytes_written_);

  for (const formats::PlannedZipEntry& entry : planned) {
    if (cancelled()) return fail("cancelled");
    const fs::path destination = temporary_ / core::path_from_utf8(entry.member_path);
    if (entry.is_directory) {
      if (!core::ensure_directories(destination)) return fail("expansion_io_failed");
      continue;
    }
    TELVO_TRY_VOID(write_entry(pieces, entry, destination));
  }
  // One flush of the file system that holds the new expansion, instead of one per member.
  if (!core::sync_file_system(temporary_)) return fail("expansion_io_failed");
  if (cancelled()) return fail("cancelled");
  TELVO_TRY_VOID(swap_and_record());
  if (old_guard_) old_guard_->release();
  temporary_guard_->release();
  return Expanded{members_.size(), candidates_};
}

}  // namespace

void ExpansionDirGuard::release() {
  if (!armed_) return;
  armed_ = false;
  remove_guarded_dir(path_, root_);
}

Result<void, std::string> collect_expansion_files(const fs::path& directory,
                                                  std::vector<fs::path>& files) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return fail("expansion_io_failed");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    const auto status = core::link_status(path);
    if (!status) return fail("expansion_io_failed");
    if (status->type == core::EntryType::Symlink) return fail("expansion_content_changed");
    if (status->type == core::EntryType::Directory) {
      TELVO_TRY_VOID(collect_expansion_files(path, files));
    } else {
      files.push_back(path);
    }
  }
  if (ec) return fail("expansion_io_failed");
  return {};
}

Result<std::string, std::string> digest_file_cancellable(const fs::path& path,
                                                         const CancelCheck& is_cancelled) {
  auto file = core::open_regular_file(path);
  if (!file) return fail("expansion_io_failed");
  std::vector<char> buffer(kExpansionBufferSize);
  core::HashControl control;
  control.cancelled = is_cancelled;
  control.buffer = buffer;
  auto digest = core::hash_file(*file, control);
  if (!digest) return fail(digest.error().kind == core::IoErrc::Cancelled ? "cancelled" : "expansion_io_failed");
  return digest->content_hash();
}

bool file_digest_differs(const fs::path& path, const CancelCheck& is_cancelled,
                         std::string_view expected) {
  auto digest = digest_file_cancellable(path, is_cancelled);
  return !digest || *digest != expected;
}

ExpansionReport expand_archive_copy(bdl_store::BdlStore& store, const fs::path& root,
                                    const bdl_store::ArtifactCopy& copy, std::string_view now,
                                    const CancelCheck& is_cancelled,
                                    const ExpansionProgress& on_progress) {
  ExpansionReport report;
  report.archive_copy_id = copy.copy_id;
  Result<Expanded, Code> outcome = [&]() -> Result<Expanded, Code> {
    Expansion expansion(store, root, copy, now, is_cancelled, on_progress);
    return expansion.run();
  }();  // the expansion's guards are released here, before the outcome is recorded
  if (outcome) {
    report.state = ExpansionState::expanded;
    report.files = outcome->files;
    report.unitypackage_candidates = outcome->candidates;
    return report;
  }
  const bool was_cancelled = outcome.error() == "cancelled";
  report.state = was_cancelled ? ExpansionState::cancelled : ExpansionState::failed;
  report.error_code = std::string(kLibraryCodePrefix) + outcome.error();
  const auto stored = bdl_store::set_archive_expansion_state(
      store, copy, was_cancelled ? "cancelled" : "failed", *report.error_code, now);
  if (!stored) report.error_code = kLibraryExpansionStateUnconfirmed;
  return report;
}

}  // namespace telvo::acquisition
