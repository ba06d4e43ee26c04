// What core/fs.hpp does the same way on every system, on top of core/file.hpp and the
// system's own operations (fs_posix.cpp, fs_win32.cpp).
#include "core/fs.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <utility>

#include "core/file_layer_detail.hpp"
#include "core/file_publish.hpp"
#include "core/utf16.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

using detail::folder_of;
using detail::path_text;

Result<fs::path, IoError> move_aside(const fs::path& path, std::string_view suffix) {
  fs::path aside = path;
  aside += path_from_utf8(suffix);
  TELVO_TRY_VOID(rename_path(path, aside));
  return aside;
}

Result<void, IoError> replace_file(const fs::path& staged, const fs::path& target) {
  if (auto renamed = rename_path(staged, target); !renamed) {
    return unexpected(detail::failed_step(std::move(renamed).error(), "rename " + path_text(staged) + " to", target));
  }
  if (auto synced = sync_directory(folder_of(target)); !synced) {
    return unexpected(detail::failed_step(std::move(synced).error(), "flush folder", folder_of(target)));
  }
  return {};
}

Result<void, IoError> write_file_atomic(const fs::path& target, std::string_view contents) {
  TELVO_TRY_VOID(write_durable_file(
      {target, contents, std::nullopt, TemporaryClaim::Exclusive, Publication::Replace, false, 0666}));
  return {};
}

Result<bool, IoError> regular_file_exists(const fs::path& path, LinkPolicy links) {
  auto file = open_regular_file(path, links);
  if (!file) {
    if (file.error().is_not_found()) return false;
    return unexpected(std::move(file).error());
  }
  return true;
}

Result<std::string, IoError> read_file(const fs::path& path, std::uint64_t max_bytes,
                                       LinkPolicy links) {
  TELVO_TRY(File file, open_regular_file(path, links));
  TELVO_TRY(const FileStatus status, file.status());
  auto too_large = [&] {
    return unexpected(IoError::of(IoErrc::TooLarge, "file " + path_text(path) + " is larger than " +
                                                        std::to_string(max_bytes) + " bytes"));
  };
  if (status.size > max_bytes) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(status.size));
  char buffer[65536];
  for (;;) {
    TELVO_TRY(const std::size_t n, file.read_some(buffer));
    if (n == 0) break;
    // The file may grow while it is read; the cap holds for what is actually read.
    if (out.size() + n > max_bytes) return too_large();
    out.append(buffer, n);
  }
  return out;
}

namespace {

// A file already at the name (a leftover, or a second name of another file planted there) is
// removed as a name, never written through: the file it reaches keeps its bytes. A link is
// refused as the open refused it before, and what is no regular file stays where it is.
Result<void, IoError> clear_claimed_name(const fs::path& path) {
  TELVO_TRY(const std::optional<FileStatus> there, link_status_if_present(path));
  if (there) {
    if (there->type == EntryType::Symlink) return unexpected(IoError::from_errno(ELOOP));
    if (there->type != EntryType::File) return unexpected(not_regular_file(path));
    TELVO_TRY_VOID(remove_file_if_exists(path));
  }
  return {};
}

}  // namespace

Result<void, IoError> write_file_flushed(const fs::path& path, std::string_view contents) {
  TELVO_TRY_VOID(write_durable_file(
      {path, contents, std::nullopt, TemporaryClaim::Renew, Publication::KeepTemporary, false, 0644}));
  return {};
}

Result<File, IoError> claim_new_file(const fs::path& path, std::uint32_t permissions) {
  TELVO_TRY_VOID(clear_claimed_name(path));
  return open_new_file(path, permissions);
}

Result<void, IoError> ensure_directories_flushed(const fs::path& folder) {
  // The missing folders, deepest first, found before any is made.
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && at.has_relative_path();) {
    TELVO_TRY(const std::optional<FileStatus> there, link_status_if_present(at));
    if (there) break;
    missing.push_back(at);
    at = at.parent_path();
  }
  TELVO_TRY_VOID(ensure_directories(folder));
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) TELVO_TRY_VOID(sync_directory(folder_of(*made)));
  return {};
}

Result<void, IoError> remove_file_flushed(const fs::path& path) {
  TELVO_TRY_VOID(remove_file(path));
  return sync_directory(folder_of(path));
}

Result<void, IoError> create_new_file(const fs::path& path) {
  TELVO_TRY(File file, open_new_file(path, 0644));
  return file.close();
}


bool path_exists(const fs::path& path) { return file_status(path).has_value(); }

Result<std::uint64_t, IoError> file_size(const fs::path& path) {
  TELVO_TRY(const FileStatus status, file_status(path));
  return status.size;
}

Result<fs::path, IoError> safe_join(const fs::path& base, std::string_view relative,
                                    LinkPolicy links) {
  auto unsafe = [&](const std::string& why) {
    return unexpected(IoError::of(IoErrc::UnsafePath, why + ": " + std::string(relative)));
  };
  if (relative.empty()) return unsafe("empty relative path");
  if (relative.find('\0') != std::string_view::npos) return unsafe("NUL byte in path");
  if (relative.front() == '/') return unsafe("absolute path");

  fs::path joined = base;
  bool checking = links == LinkPolicy::Refuse;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return unsafe("parent-folder component");
    if (auto refused = detail::refused_component(part)) return unsafe(std::string(*refused));
    joined /= path_from_utf8(part);
    if (!checking) continue;
    auto status = link_status(joined);
    if (!status) {
      if (status.error().os_code == ENOENT) {
        checking = false;  // nothing below a missing step can be a link yet
        continue;
      }
      return unexpected(std::move(status).error());
    }
    if (status->type == EntryType::Symlink) return unsafe("symbolic link on the way");
  }
  return joined;
}

Result<std::optional<std::string>, IoError> final_relative_path(const fs::path& base, std::string_view relative) {
  TELVO_TRY(const fs::path joined, safe_join(base, relative, LinkPolicy::Refuse));
  TELVO_TRY(const std::optional<FileStatus> there, link_status_if_present(joined));
  if (!there) return std::optional<std::string>();
  TELVO_TRY(const fs::path base_form, canonical_path(base));
  TELVO_TRY(const fs::path form, canonical_path(joined));
  auto skip_empty = [](fs::path::const_iterator it, fs::path::const_iterator end) {
    while (it != end && it->empty()) ++it;
    return it;
  };
  auto b = skip_empty(base_form.begin(), base_form.end());
  auto f = skip_empty(form.begin(), form.end());
  for (; b != base_form.end(); b = skip_empty(std::next(b), base_form.end()), f = skip_empty(std::next(f), form.end())) {
    if (f == form.end() || !detail::same_name(*b, *f)) return std::optional<std::string>();
  }
  std::string out;
  for (; f != form.end(); f = skip_empty(std::next(f), form.end())) {
    const std::string name = path_text(*f);
    if (path_from_utf8(name) != *f) return std::optional<std::string>();
    out += (out.empty() ? "" : "/") + name;
  }
  if (out.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

Result<void, IoError> check_store_folder(const fs::path& folder) {
  const fs::path named = folder.has_filename() ? folder : folder.parent_path();
  const fs::path root = named.parent_path();
  // The root's own name is checked with the folder's unless it is none, "." or "..".
  const fs::path root_name = root.filename();
  const bool named_root = !root_name.empty() && root_name != "." && root_name != "..";
  const fs::path base = named_root ? root.parent_path() : root;
  // Joined with '/' in the text: on Windows a path joins with a backslash, which safe_join refuses.
  const std::string relative = named_root ? detail::path_text(root_name) + "/" + detail::path_text(named.filename())
                                          : detail::path_text(named.filename());
  if (relative.empty()) return {};  // no folder named (an empty path): nothing to follow
  auto joined = safe_join(base, relative, LinkPolicy::Refuse);
  if (!joined) return unexpected(std::move(joined).error());
  return {};
}

namespace {

// The source of a copy: a regular file, opened without following a last link.
Result<File, IoError> open_copy_source(const fs::path& source) {
  auto opened = open_regular_file(source, LinkPolicy::Refuse);
  if (!opened) {
    if (opened.error().os_code == ELOOP) {
      return unexpected(IoError::of(IoErrc::NotRegular, "source is a link: " + path_text(source)));
    }
    if (opened.error().kind == IoErrc::NotRegular) {
      return unexpected(
          IoError::of(IoErrc::NotRegular, "source is not a regular file: " + path_text(source)));
    }
  }
  return opened;
}

}  // namespace

Result<std::uint64_t, IoError> copy_file_checked(const fs::path& source,
                                                 const fs::path& destination,
                                                 std::optional<std::uint64_t> expected_size) {
  TELVO_TRY(File in, open_copy_source(source));
  TELVO_TRY(const FileStatus status, in.status());
  const std::uint64_t source_size = status.size;
  if (expected_size && *expected_size != source_size) {
    return unexpected(IoError::of(IoErrc::SizeMismatch,
                                  "source " + path_text(source) + " has " +
                                      std::to_string(source_size) + " bytes, expected " +
                                      std::to_string(*expected_size)));
  }
  TELVO_TRY(File out, open_new_file(destination, status.permissions & 0777));

  auto copied = [&]() -> Result<std::uint64_t, IoError> {
    std::uint64_t total = 0;
    char buffer[65536];
    for (;;) {
      TELVO_TRY(const std::size_t n, in.read_some(buffer));
      if (n == 0) break;
      TELVO_TRY_VOID(out.write_all(std::string_view(buffer, n)));
      total += n;
    }
    TELVO_TRY_VOID(out.close());
    if (total != source_size) {
      return unexpected(IoError::of(IoErrc::SizeMismatch,
                                    "copied " + std::to_string(total) + " bytes of " +
                                        path_text(source) + ", expected " +
                                        std::to_string(source_size)));
    }
    return total;
  }();
  if (!copied) (void)remove_file_if_exists(destination);
  return copied;
}

Result<std::uint64_t, IoError> copy_file_replacing(const fs::path& source,
                                                   const fs::path& destination, FileTimes times) {
  TELVO_TRY(File in, open_copy_source(source));
  TELVO_TRY(const FileStatus st, in.status());
  // Most destinations are new (a fresh folder): an exclusive create needs no look at what was
  // there; anything else takes the replacing open, with its answers.
  auto created = open_new_file(destination, st.permissions);
  if (!created) created = open_truncated_file(destination, LinkPolicy::Refuse, st.permissions);
  TELVO_TRY(File out, std::move(created));
  TELVO_TRY(const std::uint64_t copied, copy_file_contents(in, out));
  // The creation's permissions passed through the umask; the source's bits are set as they are.
  TELVO_TRY_VOID(out.set_permissions(st.permissions));
  if (times == FileTimes::Kept) TELVO_TRY_VOID(out.set_times(st.accessed, st.modified));
  return copied;
}


namespace {

Result<void, IoError> walk_into(const fs::path& root, const fs::path& folder, const std::string& prefix,
                                std::vector<WalkEntry>& out) {
  TELVO_TRY(std::vector<DirectoryEntry> listed, list_directory(folder.empty() ? root : root / folder));
  // std::string compares bytes as unsigned char; two names shown alike keep one order.
  std::sort(listed.begin(), listed.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    return a.name != b.name ? a.name < b.name : a.file_name.native() < b.file_name.native();
  });

  for (const DirectoryEntry& listed_entry : listed) {
    WalkEntry entry;
    entry.relative_path = folder / listed_entry.file_name;
    TELVO_TRY(const FileStatus status, link_status(root / entry.relative_path));
    entry.relative = prefix.empty() ? listed_entry.name : prefix + "/" + listed_entry.name;
    // A link the listing tells is one, whatever its status says, is never entered.
    entry.type = listed_entry.type == EntryType::Symlink ? EntryType::Symlink : status.type;
    if (entry.type == EntryType::File) entry.size = status.size;
    const bool descend = entry.type == EntryType::Directory;
    const fs::path below = entry.relative_path;
    const std::string relative = entry.relative;
    out.push_back(std::move(entry));
    if (descend) TELVO_TRY_VOID(walk_into(root, below, relative, out));
  }
  return {};
}

}  // namespace

Result<std::vector<WalkEntry>, IoError> walk_directory(const fs::path& root) {
  std::vector<WalkEntry> out;
  TELVO_TRY_VOID(walk_into(root, fs::path(), "", out));
  return out;
}

}  // namespace telvo::core
