// Presence of stored copies: whether the file a copy row names is still there as recorded,
// judged from the path's own metadata (a link at its end is never followed) and its size; the
// content is never read. Also the file metadata the checks share (`stat_stored_file`).
//
// A PresenceContext belongs to one pass on one thread; it caches the canonical form of each
// parent folder it met, so a folder is resolved once per pass. Copies of one item lie in one
// folder and come one after another: the last folder's verdict and path are reused as they are,
// and on Linux each copy below the root is looked up from the root held open, its folders each
// found a folder (no link) once per pass: those straight below the root from one listing of the
// root once many are asked, deeper ones by one look each. A folder found missing there makes the
// copies in it missing without a look of their own; a root listed empty has every folder missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/epoch_time.hpp"
#include "core/file.hpp"
#include "core/result.hpp"
#include "core/string_index.hpp"
#include "core/text_pool.hpp"

namespace telvo::json {
class Value;
}
namespace telvo::bdl_store {
struct LibraryCopyRow;
struct LibraryCopyView;
}

namespace telvo::acquisition {

struct PlannedFile;

enum class CopyPresence : std::uint8_t { present, changed, missing, unreadable };

// "present", "changed", "missing", "unreadable".
std::string_view copy_presence_text(CopyPresence presence);

// What a stored path is, read without following a link at its end.
struct StoredFileStat {
  enum class Type : std::uint8_t { regular, directory, link, other };
  Type type = Type::other;  // other: FIFO, socket, device
  std::uint64_t size = 0;
  std::optional<core::FileTime> modified;  // none for a time outside the FileTime range
  std::optional<core::FileTime> created;   // birth time, none when the file system keeps none
  friend bool operator==(const StoredFileStat&, const StoredFileStat&) = default;
};

struct StatFailure {
  bool not_found = false;
};

// statx without following a final link.
Result<StoredFileStat, StatFailure> stat_stored_file(const std::filesystem::path& path);

// How long what a context finds of the root's folders holds. `as_found`: each copy is judged as the
// folders are when it is checked (a folder made after the root was listed is seen). `one_moment`:
// the context serves one pass that shows the library at one moment, such as a library page: a name
// the root's listing did not hold may be taken as missing without a look of its own.
enum class PresencePass : std::uint8_t { as_found, one_moment };

class PresenceContext {
 public:
  // `root` is canonicalized once; a failure leaves the context without a root.
  explicit PresenceContext(const std::filesystem::path& root, PresencePass pass = PresencePass::as_found);

  CopyPresence check(const bdl_store::LibraryCopyRow& row);
  // The copy whose stored path is the text `stored_text`, recorded with `size_bytes`.
  CopyPresence check(std::string_view stored_text, std::uint64_t size_bytes);
  // The canonical form of the folder, cached; none when it cannot be resolved.
  const std::optional<std::filesystem::path>& canonical_parent(const std::filesystem::path& parent);
  const std::optional<std::filesystem::path>& root() const { return root_; }

 private:
  // The path a stored text names; the last path with its file name replaced when the text's
  // folder part is the last parsed one's (no parse of the whole text, the folder's verdict kept).
  const std::filesystem::path& stored_path(std::string_view text);
  // Puts `name_text` in place of path_'s file name; false where that would not give the text.
  bool replace_name(std::string_view name_text);
  // The canonical form of `folder` from that of the folder above it, into `entry` (none: it does
  // not resolve); false where it must be resolved whole.
  bool canonical_from_folder_above(const std::filesystem::path& folder, std::optional<std::filesystem::path>& entry);
  // Whether the folder of `path_` resolves to a place inside the root.
  bool folder_inside_root();
  // Whether the stored text's folder is the root, or a folder (no link) straight below one
  // already found inside the root: read from the text and one look at that folder, without
  // resolving it. False says nothing: then the resolved path decides.
  bool folder_known_inside(std::string_view text);
  // The presence of a copy whose stored text lies below the root, looked up from the root held
  // open once its folders are known to be folders, no link among them: so the copy lies inside
  // the root, and each costs one look-up. None where that does not decide (a folder missing, a
  // link, a name to resolve): then the whole path decides.
  std::optional<CopyPresence> check_below_root(std::string_view text, std::uint64_t size_bytes);
  // What a folder below the root was found to be: a folder (no link), missing, or anything else.
  enum class FolderKind : std::uint8_t { real, missing, other };
  // Whether each folder of `folder` (a text relative to the root) is a folder and no link (real),
  // or one of them is missing below real ones (missing: so is every copy in it), each found once
  // per pass.
  FolderKind folders_below_root(std::string_view folder);
  // What `folder` (relative to the root, its folders above already found real) is.
  FolderKind look_at_folder(std::string_view folder);
  // Whether the root's listing tells that a folder straight below the root, if the listing lacks
  // it, is missing (as look_at_folder would find it).
  bool unlisted_is_missing(std::string_view top) const;
  // Whether the root finds a listed name under its other case (or cannot tell).
  bool root_folds_case(std::string_view listed_name);
  // Whether a folder of the stored text was found missing in this context: then so is the copy,
  // without a stat of its own (a warehouse on a drive that is not there).
  bool under_missing_folder(std::string_view text);
  // After the stored text was not found: which of its folders are missing, from its own upward
  // until one is there, each folder asked once per context.
  void note_missing_folders(std::string_view text);

  std::optional<std::filesystem::path> root_;
  std::unordered_map<std::filesystem::path::string_type, std::optional<std::filesystem::path>> parents_;
  std::filesystem::path path_;  // the last stored path
  std::string parsed_;          // the text last parsed whole into path_
  std::size_t parsed_folder_size_ = 0;  // its part up to its last separator; 0: nothing to reuse
  std::optional<bool> name_reusable_;   // whether its parse ends in its name, once asked
  std::optional<bool> folder_inside_;   // its folder's verdict, once asked
  std::set<std::string, std::less<>> missing_folders_;  // as stored texts name them
  std::set<std::string, std::less<>> present_folders_;
  std::string last_missing_;  // the folder of missing_folders_ last found above a copy
  std::string root_text_;      // the canonical root as text (POSIX)
  std::set<std::string, std::less<>> inside_folders_;  // folder texts found inside the root
  std::string last_inside_;   // the folder of inside_folders_ last found above a copy
  std::optional<core::File> root_folder_;   // none: not opened yet
  // Folders relative to the root as found in this pass (real: nor any above them is a link), and
  // the entries of the root's listing; their texts end to end in one pool.
  core::TextPool folder_texts_;
  core::StringIndex<FolderKind> folders_;
  std::string last_real_folder_;             // the last copy's real folder
  std::string last_missing_folder_;          // the last folder found missing
  std::string unreal_folder_;                // the last folder found to be no folder
  std::size_t top_folders_looked_at_ = 0;    // folders straight below the root looked at one by one
  bool root_listed_ = false;                 // its entries then joined folders_
  bool root_empty_ = false;                  // the root's listing found no entry at all
  // One moment's pass whose root listing named every entry with its type, all ASCII, and whose root
  // matches names exactly (case included): an ASCII name it did not list is not there.
  bool root_names_exact_ = false;
  PresencePass pass_ = PresencePass::as_found;
};

// The presence of one row with the shared context (which may cache the row's parent folders).
CopyPresence check_copy_presence(PresenceContext& context, const bdl_store::LibraryCopyRow& row);
// A fresh context for one row.
CopyPresence check_copy_presence_in_root(const std::filesystem::path& root,
                                         const bdl_store::LibraryCopyRow& row);
// The presence of each row by its position: a listing's copies are found by position, not by id.
std::vector<CopyPresence> presence_by_position(PresenceContext& context,
                                               std::span<const bdl_store::LibraryCopyRow> rows);
std::vector<CopyPresence> presence_by_position(PresenceContext& context,
                                               std::span<const bdl_store::LibraryCopyView> copies);

// The preview row of a planned file: copyId, entryId, fileName, role, artifactSha256,
// sizeBytes, presence, superseded.
json::Value copy_presence_row_json(const PlannedFile& file);

}  // namespace telvo::acquisition
