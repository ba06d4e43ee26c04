#include "acquisition/library_views/copy_presence.hpp"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <system_error>

#include "acquisition/common/artifact_inspection.hpp"
#include "acquisition/records/removal_records.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/folder_lookup.hpp"
#include "core/fs.hpp"
#include "core/path_compare.hpp"
#include "core/json_value.hpp"
#include "core/utf16.hpp"

namespace fs = std::filesystem;

namespace telvo::acquisition {
namespace {

// What separates a stored path's components on this system.
constexpr std::string_view kSeparators = fs::path::preferred_separator == '/' ? "/" : "/\\";

}  // namespace

std::string_view copy_presence_text(CopyPresence presence) {
  switch (presence) {
    case CopyPresence::present: return "present";
    case CopyPresence::changed: return "changed";
    case CopyPresence::missing: return "missing";
    case CopyPresence::unreadable: return "unreadable";
  }
  return "unreadable";
}

namespace {

using LinkStatus = Result<std::optional<core::FileStatus>, core::IoError>;

// Nothing is there, by the system's own word (a failure of another kind says nothing of it).
bool nothing_there(const LinkStatus& found) { return found ? !*found : found.error().os_code == ENOENT; }

Result<StoredFileStat, StatFailure> stored_stat_of(const LinkStatus& found) {
  if (!found || !*found) return unexpected(StatFailure{.not_found = nothing_there(found)});
  const core::FileStatus* st = &**found;
  StoredFileStat out;
  switch (st->type) {
    case core::EntryType::File: out.type = StoredFileStat::Type::regular; break;
    case core::EntryType::Directory: out.type = StoredFileStat::Type::directory; break;
    case core::EntryType::Symlink: out.type = StoredFileStat::Type::link; break;
    case core::EntryType::Other: break;
  }
  out.size = st->size;
  out.modified = core::file_time_from_timespec(st->modified.seconds, st->modified.nanoseconds);
  if (st->created) out.created = core::file_time_from_timespec(st->created->seconds, st->created->nanoseconds);
  return out;
}

bool is_separator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// Whether a component of the text is "." or "..": Windows takes those out of a path before
// looking any folder up, so a missing folder before them need not make the text missing.
bool has_dot_component(std::string_view text) {
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
    if (dot != 0 && !is_separator(text[dot - 1])) continue;
    // A component of dots alone ("...", too, which Windows shortens).
    std::size_t end = dot;
    while (end < text.size() && text[end] == '.') ++end;
    if (end == text.size() || is_separator(text[end])) return true;
    dot = end - 1;
  }
  return false;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool has_ascii_letter(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return core::is_alpha(c); });
}

// A server's name alone (\\server on Windows): its shares are not folders a stat could find missing.
bool network_root(std::string_view folder) {
  return folder.size() >= 2 && is_separator(folder[0]) && is_separator(folder[1]) &&
         folder.find_first_of(kSeparators, 2) == std::string_view::npos;
}

}  // namespace

Result<StoredFileStat, StatFailure> stat_stored_file(const fs::path& path) {
  // Missing copies are common (a whole library's presence is checked): no error text for them.
  return stored_stat_of(core::link_status_if_present(path));
}

PresenceContext::PresenceContext(const fs::path& root, PresencePass pass) : pass_(pass) {
  auto canonical = core::canonical_path(root);
  if (canonical) root_ = std::move(*canonical);
  if constexpr (fs::path::preferred_separator == '/') {
    if (root_) root_text_ = root_->string();
  }
}

const std::optional<fs::path>& PresenceContext::canonical_parent(const fs::path& parent) {
  const auto found = parents_.find(parent.native());
  if (found != parents_.end()) return found->second;
  std::optional<fs::path> entry;
  if (!canonical_from_folder_above(parent, entry)) {
    auto canonical = core::canonical_path(parent);
    if (canonical) entry = std::move(*canonical);
  }
  return parents_.emplace(parent.native(), std::move(entry)).first->second;
}

bool PresenceContext::canonical_from_folder_above(const fs::path& folder, std::optional<fs::path>& entry) {
  // A library's folders share their folders above: a folder that is itself no link is its
  // resolved parent with its name, for one look at the folder instead of a walk of every
  // component. Windows resolves each folder whole, as it always did.
  if constexpr (fs::path::preferred_separator != '/') return false;
  const fs::path name = folder.filename();
  const fs::path above = folder.parent_path();
  if (name.empty() || name == "." || name == ".." || above.empty() || above == folder) return false;
  const std::optional<fs::path>& resolved_above = canonical_parent(above);
  if (!resolved_above) return true;  // nothing below a folder that does not resolve resolves
  const auto status = core::link_status_if_present(folder);
  if (!status) return false;
  if (*status && (*status)->type == core::EntryType::Directory) entry = *resolved_above / name;
  // Missing: no canonical form; a link or anything else: resolved whole.
  return !*status || (*status)->type == core::EntryType::Directory;
}

const fs::path& PresenceContext::stored_path(std::string_view text) {
  const std::size_t cut = text.find_last_of(kSeparators);
  const std::size_t folder_size = cut == std::string_view::npos ? 0 : cut + 1;
  if (folder_size != 0 && text.substr(0, folder_size) == std::string_view(parsed_).substr(0, parsed_folder_size_) &&
      replace_name(text.substr(folder_size))) {
    return path_;
  }
  path_ = core::path_from_utf8(text);
  parsed_.assign(text);
  parsed_folder_size_ = folder_size;
  name_reusable_.reset();
  folder_inside_.reset();
  return path_;
}

bool PresenceContext::replace_name(std::string_view name_text) {
  if (!name_reusable_) {
    // Asked once per parse, while path_ is still the parsed text: its name is replaced only where
    // the parse ends in that very name, so a replaced name gives the text.
    const fs::path parsed_name(core::path_from_utf8(std::string_view(parsed_).substr(parsed_folder_size_)));
    name_reusable_ = !path_.empty() && std::prev(path_.end())->native() == parsed_name.native();
  }
  if (!*name_reusable_) return false;
  const fs::path name(core::path_from_utf8(name_text));
  // A name with a root of its own (a drive on Windows) would replace the whole path.
  if (name.empty() || name.has_root_path()) return false;
  path_.replace_filename(name);
  return true;
}

bool PresenceContext::folder_inside_root() {
  if (!folder_inside_) {
    const auto& parent = canonical_parent(path_.parent_path());
    folder_inside_ = parent && core::path_within_by_components(*parent, *root_);
  }
  return *folder_inside_;
}

bool PresenceContext::under_missing_folder(std::string_view text) {
  if (missing_folders_.empty()) return false;
  const auto under = [&](std::string_view folder) {
    return text.size() > folder.size() && is_separator(text[folder.size()]) && text.starts_with(folder);
  };
  // Copies of one missing place mostly come together: the last folder found is tried first.
  bool found = !last_missing_.empty() && under(last_missing_);
  for (std::size_t cut = text.find_first_of(kSeparators); !found && cut != std::string_view::npos;
       cut = text.find_first_of(kSeparators, cut + 1)) {
    const auto missing = missing_folders_.find(text.substr(0, cut));
    if (missing != missing_folders_.end()) {
      last_missing_ = *missing;
      found = true;
    }
  }
  return found && !has_dot_component(text);
}

void PresenceContext::note_missing_folders(std::string_view text) {
  if (has_dot_component(text)) return;
  std::string_view folder = text;
  for (;;) {
    const std::size_t cut = folder.find_last_of(kSeparators);
    // No folder left, or a root ("/", or a drive such as "C:"), which a stat cannot find missing.
    if (cut == std::string_view::npos || cut == 0) return;
    folder = folder.substr(0, cut);
    if (folder.back() == ':' || network_root(folder)) return;
    if (present_folders_.contains(folder) || missing_folders_.contains(folder)) return;
    std::string folder_text(folder);
    const LinkStatus found = core::link_status_if_present_utf8(folder_text);
    if (!nothing_there(found)) {
      if (found) present_folders_.insert(std::move(folder_text));
      return;
    }
    missing_folders_.insert(std::move(folder_text));
  }
}

namespace {

// A name that is a folder's or file's own: not empty, ".", nor "..".
bool plain_component(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// The length of the whole folders two relative folder texts start with alike ("a/b" of "a/b/c"
// and "a/b/d"; all of "a/b" and "a/b/c"); 0 when none.
std::size_t shared_folders_size(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t same = 0;
  while (same < n && a[same] == b[same]) ++same;
  const auto ends_there = [same](std::string_view text) { return same == text.size() || text[same] == '/'; };
  if (ends_there(a) && ends_there(b)) return same;
  const std::size_t cut = a.substr(0, same).rfind('/');
  return cut == std::string_view::npos ? 0 : cut;
}

}  // namespace

bool PresenceContext::folder_known_inside(std::string_view text) {
  // Windows resolves each folder whole, as it always did.
  if constexpr (fs::path::preferred_separator != '/') return false;
  if (root_text_.empty()) return false;
  const std::size_t cut = text.rfind('/');
  if (cut == std::string_view::npos || cut == 0 || !plain_component(text.substr(cut + 1))) return false;
  const std::string_view folder = text.substr(0, cut);
  if (folder == last_inside_ || folder == root_text_) return true;
  if (const auto known = inside_folders_.find(folder); known != inside_folders_.end()) {
    last_inside_ = *known;
    return true;
  }
  // A folder that is itself no link, below one inside the root, resolves inside the root too.
  const std::size_t up = folder.rfind('/');
  if (up == std::string_view::npos || !plain_component(folder.substr(up + 1))) return false;
  const std::string_view above = folder.substr(0, up);
  if (above != root_text_ && !inside_folders_.contains(above)) return false;
  const LinkStatus status = core::link_status_if_present_utf8(folder);
  if (!status || !*status || (*status)->type != core::EntryType::Directory) return false;
  last_inside_ = *inside_folders_.emplace(folder).first;
  return true;
}

PresenceContext::FolderKind PresenceContext::look_at_folder(std::string_view folder) {
  // A warehouse holds many folders straight below its root: past a few of them, one listing of
  // the root says what each entry is instead of a look at each.
  constexpr std::size_t kLookedAtBeforeListing = 64;
  const bool top = folder.find('/') == std::string_view::npos;
  if (top && !root_listed_ && ++top_folders_looked_at_ > kLookedAtBeforeListing) {
    root_listed_ = true;
    bool any_entry = false;
    bool every_type_told = true;
    bool ascii_names = true;
    std::string_view lettered;  // a listed name with a letter, to ask with its case turned
    const auto listed =
        core::for_each_entry_in(*root_folder_, [&](std::string_view name, std::optional<core::EntryType> type) {
          any_entry = true;
          ascii_names = ascii_names && is_ascii(name);
          // An entry whose type the file system does not tell is looked at when asked.
          if (!type) {
            every_type_told = false;
            return;
          }
          const std::string_view kept = folder_texts_.keep(name);
          folders_.try_emplace(kept, *type == core::EntryType::Directory ? FolderKind::real : FolderKind::other);
          if (lettered.empty() && has_ascii_letter(kept)) lettered = kept;
        });
    root_empty_ = listed && !any_entry;
    root_names_exact_ = pass_ == PresencePass::one_moment && listed && every_type_told && ascii_names &&
                        !lettered.empty() && !root_folds_case(lettered);
    if (const auto found = folders_.find(folder); listed && found != folders_.end()) return found->second;
  }
  // An emptied root holds no folder under any name (whatever the file system folds names to):
  // each folder straight below it is missing without a look of its own.
  if (top && root_empty_) return FolderKind::missing;
  // Nor, for one moment's pass, does a root whose listing names only ASCII names and which matches
  // names exactly hold an ASCII name it did not list: an ASCII name has no other spelling but its
  // case.
  if (top && root_names_exact_ && is_ascii(folder)) return FolderKind::missing;
  // Not listed (made since, or a file system that does not tell the kind): looked at.
  const auto status = core::link_status_in_if_present(*root_folder_, folder);
  if (!status) return FolderKind::other;
  if (!*status) return FolderKind::missing;
  return (*status)->type == core::EntryType::Directory ? FolderKind::real : FolderKind::other;
}

bool PresenceContext::unlisted_is_missing(std::string_view top) const {
  return root_listed_ && plain_component(top) && (root_empty_ || (root_names_exact_ && is_ascii(top)));
}

bool PresenceContext::root_folds_case(std::string_view listed_name) {
  std::string turned(listed_name);
  for (char& c : turned) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  // A root listing both spellings tells nothing; one that finds the turned name folds case.
  if (folders_.find(turned) != folders_.end()) return true;
  const auto status = core::link_status_in_if_present(*root_folder_, turned);
  return !status || status->has_value();
}

PresenceContext::FolderKind PresenceContext::folders_below_root(std::string_view folder) {
  if (folder == last_real_folder_) return FolderKind::real;
  const auto within = [&](std::string_view outer) {
    return !outer.empty() && folder.starts_with(outer) &&
           (folder.size() == outer.size() || folder[outer.size()] == '/');
  };
  // Every name below a missing folder is missing too (Linux looks each folder up in turn). Asked
  // first: the copies of one folder mostly come together.
  if (within(last_missing_folder_)) return FolderKind::missing;
  if (const auto known = folders_.find(folder); known != folders_.end()) {
    (known->second == FolderKind::real ? last_real_folder_
     : known->second == FolderKind::missing ? last_missing_folder_ : unreal_folder_).assign(folder);
    return known->second;
  }
  if (within(unreal_folder_)) return FolderKind::other;
  // The folders the last real one shares with this one are real: only those past them are asked.
  const std::size_t shared = shared_folders_size(folder, last_real_folder_);
  if (shared == folder.size()) return FolderKind::real;
  // From the outermost folder in, each found once per pass.
  for (std::size_t end = shared == 0 ? 0 : shared + 1;; ++end) {
    end = std::min(folder.find('/', end), folder.size());
    const std::string_view prefix = folder.substr(0, end);
    const std::size_t name_at = prefix.rfind('/');
    if (!plain_component(name_at == std::string_view::npos ? prefix : prefix.substr(name_at + 1))) {
      return FolderKind::other;
    }
    FolderKind kind;
    // The whole folder was not known above: only the folders it lies in are asked again.
    const auto known = end == folder.size() ? folders_.end() : folders_.find(prefix);
    if (known != folders_.end()) {
      kind = known->second;
    } else if (name_at == std::string_view::npos && unlisted_is_missing(prefix)) {
      // Straight below the root and not in its listing, which tells that it is missing: so is
      // every folder below it, and none of them is kept one by one.
      last_missing_folder_.assign(prefix);
      return FolderKind::missing;
    } else {
      kind = look_at_folder(prefix);
      folders_.try_emplace(folder_texts_.keep(prefix), kind);
    }
    if (kind == FolderKind::missing) {
      last_missing_folder_.assign(prefix);
      return kind;
    }
    if (kind == FolderKind::other) {
      unreal_folder_.assign(prefix);
      return kind;
    }
    if (end == folder.size()) break;
  }
  last_real_folder_.assign(folder);
  return FolderKind::real;
}

std::optional<CopyPresence> PresenceContext::check_below_root(std::string_view text, std::uint64_t size_bytes) {
  // Windows resolves each folder whole, as it always did.
  if constexpr (fs::path::preferred_separator != '/') return std::nullopt;
  if (root_text_.empty() || root_text_.back() == '/') return std::nullopt;
  if (text.size() <= root_text_.size() + 1 || !text.starts_with(root_text_) || text[root_text_.size()] != '/') {
    return std::nullopt;
  }
  const std::string_view below = text.substr(root_text_.size() + 1);
  const std::size_t cut = below.rfind('/');
  if (!plain_component(cut == std::string_view::npos ? below : below.substr(cut + 1))) return std::nullopt;
  if (!root_folder_) {
    auto opened = core::open_lookup_folder_if_present(root_text_);
    root_folder_ = opened && *opened ? std::move(**opened) : core::File();
  }
  if (!root_folder_->is_open()) return std::nullopt;
  if (cut != std::string_view::npos) {
    const FolderKind folders = folders_below_root(below.substr(0, cut));
    // A missing folder: the copy's own look would find nothing there either.
    if (folders == FolderKind::missing) return CopyPresence::missing;
    if (folders == FolderKind::other) return std::nullopt;
  }
  const auto stat = stored_stat_of(core::link_status_in_if_present(*root_folder_, below));
  if (!stat) return stat.error().not_found ? CopyPresence::missing : CopyPresence::unreadable;
  if (stat->type != StoredFileStat::Type::regular) return CopyPresence::unreadable;
  return stat->size == size_bytes ? CopyPresence::present : CopyPresence::changed;
}

CopyPresence PresenceContext::check(const bdl_store::LibraryCopyRow& row) {
  return check(row.copy.stored_path(), row.size_bytes);
}

CopyPresence PresenceContext::check(std::string_view stored_text, std::uint64_t size_bytes) {
  if (under_missing_folder(stored_text)) return CopyPresence::missing;
  if (const auto judged = check_below_root(stored_text, size_bytes)) return *judged;
  // The stored text is looked at before it is parsed: a missing copy's path is never parsed.
  const auto stat = stored_stat_of(core::link_status_if_present_utf8(stored_text));
  if (!stat) {
    if (!stat.error().not_found) return CopyPresence::unreadable;
    note_missing_folders(stored_text);
    return CopyPresence::missing;
  }
  // Folders, links and special files (a FIFO would hang whoever opens it) are never copies.
  if (stat->type != StoredFileStat::Type::regular) return CopyPresence::unreadable;
  if (!root_) return CopyPresence::unreadable;
  // Most copies lie in folders straight below the root: judged from the text, no path is built.
  if (!folder_known_inside(stored_text)) {
    const fs::path& path = stored_path(stored_text);
    if (!path.has_parent_path() || !path.has_filename()) return CopyPresence::unreadable;
    if (!folder_inside_root()) return CopyPresence::unreadable;
  }
  return stat->size == size_bytes ? CopyPresence::present : CopyPresence::changed;
}

CopyPresence check_copy_presence(PresenceContext& context, const bdl_store::LibraryCopyRow& row) {
  return context.check(row);
}

CopyPresence check_copy_presence_in_root(const fs::path& root,
                                         const bdl_store::LibraryCopyRow& row) {
  PresenceContext context(root);
  return check_copy_presence(context, row);
}

std::vector<CopyPresence> presence_by_position(PresenceContext& context,
                                               std::span<const bdl_store::LibraryCopyRow> rows) {
  std::vector<CopyPresence> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(check_copy_presence(context, row));
  return out;
}

std::vector<CopyPresence> presence_by_position(PresenceContext& context,
                                               std::span<const bdl_store::LibraryCopyView> copies) {
  std::vector<CopyPresence> out;
  out.reserve(copies.size());
  std::string path;
  for (const auto& copy : copies) out.push_back(context.check(copy.stored_path(path), copy.size_bytes));
  return out;
}

json::Value copy_presence_row_json(const PlannedFile& file) {
  json::Object object;
  object.set("copyId", file.copy_id);
  object.set("entryId", file.entry_id);
  object.set("fileName", file.file_name);
  object.set("role", file.role);
  object.set("artifactSha256", file.artifact_sha256);
  object.set("sizeBytes", file.size_bytes);
  object.set("presence", file.presence);
  object.set("superseded", file.superseded);
  return json::Value(std::move(object));
}

}  // namespace telvo::acquisition
